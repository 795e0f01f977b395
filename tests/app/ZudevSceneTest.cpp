#include "app/ZudevApp.h"
#include "code/pane/WorkspaceTabs.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "state/AppModel.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "window/sidebar/SidebarRowsModel.h"
#include "window/transcript/TranscriptDateDivider.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sqlite3.h>

namespace {
// The program's own start-up (ZudevScene::start, as main() calls it) over a store that the test
// prepares first.
class ZudevSceneTest : public AppModelTest {
protected:
    std::unique_ptr<ZudevScene> startScene()
    {
        closeStore();
        QString error;
        std::unique_ptr<ZudevScene> scene = ZudevScene::start(&error);
        EXPECT_TRUE(scene) << qPrintable(error);
        if (scene) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(scene->window()));
            // The store opens on a thread of its own; a locked one takes SQLite's busy time-out.
            EXPECT_TRUE(waitUntil([&] { return scene->app().model() != nullptr; }, 30000));
        }
        return scene;
    }

    // The visible texts under `item`, delegates included.
    static QStringList texts(QQuickItem* item)
    {
        QStringList result;
        for (QQuickItem* child : item->childItems()) {
            const QVariant text = child->property("text");
            if (child->isVisible() && text.isValid() && !text.toString().isEmpty()) result.append(text.toString());
            result += texts(child);
        }
        return result;
    }

    // The items drawn in the window, popups included, depth first.
    static QList<QQuickItem*> items(QQuickItem* item)
    {
        QList<QQuickItem*> result;
        for (QQuickItem* child : item->childItems()) result += QList<QQuickItem*>{child} + items(child);
        return result;
    }

    static QQuickItem* sidebarList(ZudevScene& scene)
    {
        for (QQuickItem* item : items(scene.window()->contentItem())) {
            auto* rows = qobject_cast<SidebarRowsModel*>(qvariant_cast<QObject*>(item->property("model")));
            if (rows && rows->model() == &scene.model()) return item;
        }
        return nullptr;
    }

    static QObject* errorAlert(ZudevScene& scene)
    {
        return scene.window()->findChild<QObject*>(QStringLiteral("errorAlert"));
    }
};

TEST_F(ZudevSceneTest, TheWindowShowsTheModelThatTheProgramOpened)
{
    addThread(QStringLiteral("A"), 1'800'000'002.0);
    addThread(QStringLiteral("B"), 1'800'000'001.0);
    std::unique_ptr<ZudevScene> scene = startScene();
    ASSERT_TRUE(scene);

    EXPECT_EQ(ZudevApp::instance(), &scene->app()) << "one application object, the one QML sees";
    EXPECT_TRUE(scene->window()->isVisible());
    EXPECT_FALSE(scene->model().errorText()) << qPrintable(scene->model().errorText().value_or(QString()));
    QQuickItem* list = sidebarList(*scene);
    ASSERT_NE(list, nullptr) << "no list in the window shows the model's sidebar";
    ASSERT_TRUE(waitUntil([&] { return texts(list).contains(QStringLiteral("Chat B")); }))
        << qPrintable(texts(list).join(u'|'));
    EXPECT_TRUE(texts(list).contains(QStringLiteral("Chat A")));
    EXPECT_EQ(errorAlert(*scene), nullptr) << "the alert is made with the first error";
    EXPECT_TRUE(qmlEngine(scene->window())->urlInterceptors().isEmpty())
        << "the views' addresses are resolved without a file selector";

    // The chat's views are left out of the window's first types: a chat chosen then still opens.
    scene->model().selectThread(QStringLiteral("A"));
    EXPECT_TRUE(waitUntil([&] { return texts(scene->window()->contentItem()).contains(QStringLiteral("Travaillez avec Ravev")); }))
        << qPrintable(texts(scene->window()->contentItem()).join(u'|'));
}

// The day labels' formatter, slow to open, is open once the window is up, before any chat is.
TEST_F(ZudevSceneTest, TheDayLabelsFormatterOpensOnceTheWindowIsUp)
{
    const QString locale = TranscriptDateDivider::localeIdentifier(
        UserDefaults::shared().string(QStringLiteral("appLanguage")).value_or(QStringLiteral("system")),
        QLocale::system().name());
    if (TranscriptDateDivider::formatterIsOpen(locale, QTimeZone::systemTimeZone()))
        GTEST_SKIP() << "opened by an earlier test of this process";
    std::unique_ptr<ZudevScene> scene = startScene();
    ASSERT_TRUE(scene);
    EXPECT_TRUE(waitUntil([&] { return TranscriptDateDivider::formatterIsOpen(locale, QTimeZone::systemTimeZone()); }));
    EXPECT_EQ(scene->model().selectedThreadID(), std::nullopt);
}

// A store that cannot be opened: SQLite's own words in the "Erreur" alert and on standard error;
// "OK" clears the text and closes the alert.
TEST_F(ZudevSceneTest, AStoreThatCannotBeOpenedIsShownInTheErrorAlert)
{
    const QString path = Database::defaultPath();
    const struct {
        const char* name;
        std::function<void()> prepare;
        QString expected;
    } cases[] = {
        {"random bytes", [&] {
             QByteArray bytes;
             for (int i = 0; i < 8192; ++i) bytes.append(char((i * 7919 + 13) % 251));
             Sandbox::writeFile(path, bytes);
         }, QStringLiteral("file is not a database")},
        {"cut in half", [&] {
             store();
             addThread(QStringLiteral("A"));
             closeStore();
             QFile::remove(path + QStringLiteral("-wal"));
             QFile::remove(path + QStringLiteral("-shm"));
             QFile file(path);
             ASSERT_TRUE(file.resize(file.size() / 2));
         }, QStringLiteral("malformed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        c.prepare();
        testing::internal::CaptureStderr();
        std::unique_ptr<ZudevScene> scene = startScene();
        const std::string standardError = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(scene);
        ASSERT_TRUE(scene->model().errorText());
        EXPECT_TRUE(scene->model().errorText()->contains(c.expected)) << qPrintable(*scene->model().errorText());
        EXPECT_NE(standardError.find(c.expected.toStdString()), std::string::npos) << standardError;

        QObject* alert = errorAlert(*scene);
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); }));
        auto* content = qobject_cast<QQuickItem*>(alert->property("contentItem").value<QObject*>());
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(alert->property("title").toString(), QStringLiteral("Erreur"));
        EXPECT_TRUE(texts(content->parentItem()).join(u'\n').contains(c.expected));
        const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(scene->window()->grabWindow().save(folder + QStringLiteral("/error-alert.png")));

        // "OK" is the dialog's one button.
        QQuickItem* ok = nullptr;
        for (QQuickItem* item : items(scene->window()->contentItem())) {
            if (item->property("text").toString() == QStringLiteral("OK") && item->isVisible()) ok = item;
        }
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(scene->window(), Qt::LeftButton, {},
                          ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
        EXPECT_TRUE(waitUntil([&] { return !scene->model().errorText(); }));
        EXPECT_TRUE(waitUntil([&] { return !alert->property("visible").toBool(); }));

        // A later failure brings the alert back, and Escape dismisses it the same way.
        scene->model().setErrorText(QStringLiteral("Autre échec"));
        ASSERT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); }));
        QTest::keyClick(scene->window(), Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !scene->model().errorText(); }));
        scene.reset();
    }
}

// Another program holding the store locked: start-up waits out SQLite's busy time-out once, then
// says what SQLite says.
TEST_F(ZudevSceneTest, ALockedStoreIsReportedAsSQLiteSaysIt)
{
    store();
    closeStore();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Database::defaultPath().toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::unique_ptr<ZudevScene> scene = startScene();
    sqlite3_close(holder);
    ASSERT_TRUE(scene);
    ASSERT_TRUE(scene->model().errorText());
    EXPECT_TRUE(scene->model().errorText()->contains(QStringLiteral("database is locked")))
        << qPrintable(*scene->model().errorText());
    EXPECT_TRUE(waitUntil([&] { return errorAlert(*scene)->property("opened").toBool(); }));
}

// Another program holding the store locked for a while: the window shows and its event loop turns
// meanwhile, without a model; once the lock is released the store opens, with its chats.
TEST_F(ZudevSceneTest, TheWindowTurnsWhileAnotherProgramHoldsTheStore)
{
    addThread(QStringLiteral("A"));
    closeStore();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Database::defaultPath().toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto release = qScopeGuard([&] { sqlite3_close(std::exchange(holder, nullptr)); });

    QString error;
    std::unique_ptr<ZudevScene> scene = ZudevScene::start(&error);
    ASSERT_TRUE(scene) << qPrintable(error);
    EXPECT_FALSE(scene->app().model()) << "the model waited for the store on the main thread";
    // A watchdog on the main thread: its ticks only come while the event loop turns.
    int ticks = 0;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] { ++ticks; });
    watchdog.start(10);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene->window()));
    ASSERT_TRUE(waitUntil([&] { return ticks >= 5; }));
    EXPECT_FALSE(scene->app().model());

    release.dismiss();
    sqlite3_close(std::exchange(holder, nullptr));
    ASSERT_TRUE(waitUntil([&] { return scene->app().model() != nullptr; }, 10000));
    EXPECT_FALSE(scene->model().errorText()) << qPrintable(scene->model().errorText().value_or(QString()));
    QQuickItem* list = sidebarList(*scene);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(waitUntil([&] { return texts(list).contains(QStringLiteral("Chat A")); }))
        << qPrintable(texts(list).join(u'|'));
}

// A store that a newer version made: its format recorded as 99, with a table and a NOT NULL column
// this build does not know, closed or left open by a killed process, and holding a turn that a
// start would relaunch. The start changes none of its files, runs no agent, and says why in the
// "Erreur" alert.
TEST_F(ZudevSceneTest, AStoreOfANewerVersionIsLeftAsItWas)
{
    const FakeAgent fake(QStringLiteral("ravev"),
                         {R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"Fait."}})"});
    const QString folder = applicationSupportDirectory();
    const auto storeFiles = [&] {
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(folder).entryList({QStringLiteral("zudev.sqlite*")}, QDir::Files))
            files.insert(name, Sandbox::readFile(folder + u'/' + name));
        return files;
    };
    const char* const newerFormat = R"SQL(
        PRAGMA foreign_keys = OFF;
        PRAGMA legacy_alter_table = ON;
        BEGIN;
        CREATE TABLE messages_next (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL, role TEXT NOT NULL,
            text TEXT NOT NULL, created_at REAL NOT NULL, text_encoding TEXT NOT NULL DEFAULT 'plain',
            text_original_length INTEGER NOT NULL DEFAULT 0, device_id TEXT NOT NULL,
            FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE);
        INSERT INTO messages_next SELECT id, thread_id, role, text, created_at, text_encoding,
            text_original_length, 'POSTE' FROM messages;
        DROP TABLE messages;
        ALTER TABLE messages_next RENAME TO messages;
        CREATE TABLE devices (id TEXT PRIMARY KEY, name TEXT NOT NULL);
        INSERT INTO devices VALUES ('POSTE', 'Poste de travail');
        COMMIT;
        PRAGMA user_version = 99;
    )SQL";
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by a killed process" : "closed");
        for (const QString& name : storeFiles().keys()) QFile::remove(folder + u'/' + name);
        addInterruptedTurn(QStringLiteral("A"), QStringLiteral("M"), QStringLiteral("Relance-moi"));
        closeStore();
        sqlite3* newer = nullptr;
        ASSERT_EQ(sqlite3_open(Database::defaultPath().toUtf8().constData(), &newer), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(newer, newerFormat, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(newer);
        // A killed process folds nothing into the file: its log and the log's index stay.
        if (leftOpen) sqlite3_db_config(newer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close(newer);
        const QMap<QString, QByteArray> before = storeFiles();
        ASSERT_EQ(before.contains(QStringLiteral("zudev.sqlite-wal")), leftOpen);

        std::unique_ptr<ZudevScene> scene = startScene();
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->model().errorText().value_or(QString()).toStdString(),
                  ZudevError::storeFromNewerVersion().errorDescription().toStdString());
        QObject* alert = errorAlert(*scene);
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); }));
        scene.reset();
        EXPECT_FALSE(QFile::exists(fake.path + QStringLiteral(".record"))) << "the turn was relaunched";
        const QMap<QString, QByteArray> after = storeFiles();
        EXPECT_EQ(after.keys(), before.keys());
        for (const QString& name : before.keys()) EXPECT_TRUE(after.value(name) == before.value(name)) << qPrintable(name);
    }
}

// A later start of the program over the same data folder brings this window forward, out of the
// task bar, and ends at once with success.
TEST_F(ZudevSceneTest, ALaterStartBringsTheWindowForward)
{
    std::unique_ptr<ZudevScene> scene = startScene();
    ASSERT_TRUE(scene);
    QWindow other;
    other.resize(200, 200);
    other.show();
    other.requestActivate();
    scene->window()->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &other; }));

    QProcess later;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    later.setProcessEnvironment(environment);
    later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    later.start(QStringLiteral(ZUDEV_BINARY_DIR "/Zudev"), {});
    ASSERT_TRUE(later.waitForStarted(10000));
    const auto end = qScopeGuard([&] {
        later.kill();
        later.waitForFinished(10000);
    });
    // This process answers it, so its events run meanwhile.
    ASSERT_TRUE(waitUntil([&] { return later.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == scene->window(); }));
    EXPECT_FALSE(scene->window()->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(scene->window()->isVisible());
}

// Quitting while a tab change still waits in the writer's 60 ms batch: when the shutdown work
// returns, the change is in the settings file, where the next start reads it.
TEST_F(ZudevSceneTest, QuittingWritesATabChangeStillWaitingForItsBatch)
{
    addThread(QStringLiteral("A"));
    std::unique_ptr<ZudevScene> scene = startScene();
    ASSERT_TRUE(scene);
    const WorkspaceTab terminal{QUuid::createUuid(), CodePaneMode::terminal, std::nullopt};
    WorkspaceTabMemory::shared().save({terminal}, terminal.id, QStringLiteral("A"));
    scene->app().applicationWillTerminate();

    // The file's bytes, not a QSettings of this process, which would share the writer's memory.
    QFile file(UserDefaults::shared().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(workspaceTabIDText(terminal.id).toLatin1()))
        << "the change waited for its batch, after the shutdown";
}
} // namespace

// A logout or a `kill` that comes while the program still starts quits it once the start-up has
// returned, at each point of the start-up; before, one that the start-up's own wait read only
// ended that wait, and the program ran on.
TEST_F(ZudevSceneTest, ATerminationSignalDuringTheStartUpQuitsOnceItHasReturned)
{
    addThread(QStringLiteral("A"));
    closeStore();
    const struct {
        const char* point;
        int signal;
    } cases[] = {
        {"signals", SIGTERM}, {"waiting", SIGTERM}, {"waiting", SIGHUP},
        {"store", SIGTERM},   {"window", SIGHUP},   {"shown", SIGTERM},
    };
    const auto cleanup = qScopeGuard([] { ZudevScene::startupPoint = nullptr; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        SCOPED_TRACE(c.signal);
        QStringList reached;
        ZudevScene::startupPoint = [&](const QString& point) {
            reached.append(point);
            if (point == QLatin1String(c.point)) ::raise(c.signal);
        };
        bool quitting = false;
        const auto connection =
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitting = true; });
        // Long enough for any start-up here; a signal that was lost leaves the loop to this.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(20000);
        const int code = ZudevScene::run();
        QObject::disconnect(connection);
        EXPECT_EQ(code, 0) << "the signal was lost";
        EXPECT_TRUE(quitting) << "quit as closing the window does, with the shutdown work";
        EXPECT_TRUE(reached.contains(QLatin1String(c.point))) << qPrintable(reached.join(u' '));
    }
}
