/*
 * Drives the memory, SSH and skill cards with real mouse and key events while the page state
 * behind them works against a loopback server. SetUp prepares the server, the stored account, the
 * model and the page; fillAccount then signs up and fills the account, and open builds the QML
 * window around that same page. The test calls them in that order, because the clicks rely on rows
 * already being there. Results are read from both sides: item sizes in the scene, and rows and
 * hosts in the page and the model.
 */
#include "app/ZudevApp.h"
#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "platform/UserDefaults.h"
#include "settings/cloud/CloudSettingsView.h"
#include "state/AppModelFixture.h"
#include "support/CloudServer.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

namespace {

// Gives the middle in scene coordinates, which is what a click on the window takes. An item of 100
// by 20 whose corner sits at (24, 24) in the scene yields (74, 34).
QPoint centre(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The memory, SSH and skill cards in a real window over a page signed in to the loopback server,
// with an application model.
class CloudSettingsCardsView : public AppModelTest {
protected:
    ZudevApp app{nullptr};
    CloudServer server;
    std::unique_ptr<CloudSettingsViewState> page;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    // Points into the object that root owns, so it dangles once root is reset.
    QQuickWindow* window = nullptr;
    QStringList warnings;

    void SetUp() override
    {
        AppModelTest::SetUp();
        // A fatal assertion leaves only the function it stands in; the wrapper makes SetUp stop
        // too when the server fails to start.
        ASSERT_NO_FATAL_FAILURE(server.start());
        // The fixture's clock reads a later year than the server's: sessions must outlast it.
        server.configure(QJsonObject{{"tokenLifetime", 400'000'000}});
        UserDefaults::shared().set(QString::fromLatin1(CloudAPIEndpoint::settingsKey), server.baseURL().toString());
        // The skill installer only takes part for accounts with UUID ids: one such Ravev account
        // in place of the harness's.
        for (const Account& existing : store().accounts()) store().deleteAccount(existing.id);
        store().save(Account{QStringLiteral("0B6F3A52-7C1D-4E8F-9A2B-3C4D5E6F7A81"), QStringLiteral("Ravev"),
                             Provider::ravev, Sandbox::home(), true});
        makeModel(Options{.injectStore = true});
        app.setModel(&model());
        page = std::make_unique<CloudSettingsViewState>();
        page->setModel(&model());
    }
    // Teardown runs from user to used: the QML objects bind to the page and need their engine, so
    // root goes first, then the engine, then the page. The thread pool is drained before the model
    // is destroyed, so no pool task is still running at that point.
    void TearDown() override
    {
        root.reset();
        engine.reset();
        page.reset();
        QThreadPool::globalInstance()->waitForDone();
        destroyModel();
        AppModelTest::TearDown();
    }

    // The spy exists before the operation starts, so a signal emitted during the call is counted.
    // The count has to be tested first, because wait() returns true only for a further emission
    // and would otherwise sit out its 20 seconds.
    void run(const std::function<void()>& operation)
    {
        QSignalSpy finished(page.get(), &CloudSettingsViewState::cardOperationFinished);
        operation();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    }
    // A signed-in page with two SSH configurations, three skills (one long) and two proposed
    // memories, as the account would hold them.
    void fillAccount()
    {
        page->initialize();
        page->setCreateAccount(true);
        page->setEmail(QStringLiteral("ana@example.org"));
        page->setPassword(QStringLiteral("mot de passe"));
        QSignalSpy refreshed(page.get(), &CloudSettingsViewState::refreshFinished);
        page->authenticate();
        ASSERT_TRUE(refreshed.count() > 0 || refreshed.wait(20000));
        ASSERT_TRUE(page->signedIn());
        // With the poller stopped, no background poll changes the rows while they are being filled
        // and counted.
        page->stopPoller();

        const struct {
            const char* label;
            const char* host;
        } machines[] = {{"Serveur de build", "build.example.org"}, {"GPU partagé", "gpu-01.lab.example.org"}};
        // Each configuration goes through the page's single set of form fields, so run() has to
        // finish before the next pass overwrites them. The order matters as well: the test
        // switches on row 0 and expects "Serveur de build".
        for (const auto& machine : machines) {
            page->setSSHLabel(QString::fromUtf8(machine.label));
            page->setSSHHost(QString::fromUtf8(machine.host));
            page->setSSHUsername(QStringLiteral("ana"));
            ASSERT_NO_FATAL_FAILURE(run([&] { page->addSSH(); }));
        }
        // Forty lines exceed the 180 point limit of the content box as soon as a line is taller
        // than 4.5 points.
        QString longContent;
        for (int line = 1; line <= 40; ++line)
            longContent += QStringLiteral("%1. Vérifier les migrations avant chaque déploiement.\n").arg(line);
        // The test opens these by index: 0 is the long one that fills the box, 2 has two lines and
        // must stay below the limit.
        const struct {
            const char* name;
            const char* description;
            QString content;
        } skills[] = {
            {"Revue de code", "Relire les diffs avant l’envoi", longContent},
            {"Tests Python", "", QStringLiteral("Lancer pytest -q")},
            {"Notes de version", "Rédiger le changelog", QStringLiteral("# Notes\nRésumer les changements.")},
        };
        for (const auto& skill : skills) {
            page->setSkillName(QString::fromUtf8(skill.name));
            page->setSkillDescription(QString::fromUtf8(skill.description));
            page->setSkillContent(skill.content);
            ASSERT_NO_FATAL_FAILURE(run([&] { page->addSkill(); }));
        }
        // A client separate from the page sends the events, so the page learns of them through the
        // refresh below.
        CloudSyncAPIClient agent(server.baseURL());
        // The body doubles as the source event id, which keeps the two events distinct. Only
        // completion is awaited here; an append that failed would show up in the count of two
        // memory rows.
        for (const char* body : {"Le projet utilise pytest et non unittest.", "Les branches de fonctionnalité sont courtes."}) {
            CloudMemoryEventRequest event{.provider = QStringLiteral("ravev"), .sourceEventId = QString::fromUtf8(body),
                                          .kind = QStringLiteral("turn"), .scope = QStringLiteral("workspace"),
                                          .scopeId = QStringLiteral("zudev"), .body = QString::fromUtf8(body)};
            QFuture<CloudMemoryWriteResult> sent = agent.appendMemoryEvent(event);
            ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); }, 20000));
        }
        ASSERT_NO_FATAL_FAILURE(run([&] { page->refreshProposedMemories(); }));
        ASSERT_EQ(page->sshRows().size(), 2);
        ASSERT_EQ(page->skillRows().size(), 3);
        ASSERT_EQ(page->memoryRows().size(), 2);
    }

    void open()
    {
        engine = std::make_unique<QQmlEngine>();
        collectQmlWarnings(*engine, warnings);
        QQmlComponent component(engine.get());
        // The column is 712 wide, the window's 760 less a margin of 24 on both sides. The cards
        // are stacked in one tall window, as a click has to land inside it.
        component.setData("import QtQuick\nimport Zudev\n"
                          "Window { id: window; width: 760; height: 1500; color: ZudevPalette.dark ? '#1e1e1e' : '#f4f4f4'\n"
                          "  required property CloudSettingsViewState cloud\n"
                          "  Column { x: 24; y: 24; width: 712; spacing: 24\n"
                          "    CloudMemoryCard { width: parent.width; cloud: window.cloud }\n"
                          "    CloudSSHCard { width: parent.width; cloud: window.cloud }\n"
                          "    CloudSkillsCard { width: parent.width; cloud: window.cloud } } }\n",
                          QUrl(QStringLiteral("qrc:/test/Cards.qml")));
        // A required property must have its value at creation; setting it afterwards would be too
        // late and the component would yield no object.
        root.reset(component.createWithInitialProperties({{QStringLiteral("cloud"), QVariant::fromValue(page.get())}}));
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        // Null when creation failed or the root is not a window. The component's errors are
        // already in warnings by then, so the assertion prints them.
        window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Typing needs an active window, since an item in an inactive one never has active focus.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::qWait(50);
    }
    // Searches anew on each call, and null means the item does not exist yet; the test polls on
    // that for parts that appear after a click.
    QQuickItem* item(const QString& name) { return byName(window->contentItem(), name); }
    // Checks for a disabled item first, because it would swallow the click silently and the
    // failure would only surface later as a timeout.
    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << qPrintable(name);
        ASSERT_TRUE(target->isEnabled()) << qPrintable(name);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(target));
    }
};

TEST_F(CloudSettingsCardsView, TheCardsShowTheAccountAndActivatingAConfigurationAddsAMachine)
{
    ASSERT_NO_FATAL_FAILURE(fillAccount());
    ASSERT_NO_FATAL_FAILURE(open());

    // The long skill opens in a box that stops growing at 180 points and scrolls.
    ASSERT_NO_FATAL_FAILURE(click(QStringLiteral("cloudSkillTitle-0")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("cloudSkillContentBox")) != nullptr; }));
    EXPECT_EQ(item(QStringLiteral("cloudSkillContentBox"))->height(), 180);
    // Another one closes the first.
    ASSERT_NO_FATAL_FAILURE(click(QStringLiteral("cloudSkillTitle-2")));
    // The page's state can change before the scene is laid out again, hence the short wait before
    // the height is read.
    ASSERT_TRUE(waitUntil([&] { return page->skillIsOpen(2) && !page->skillIsOpen(0); }));
    QTest::qWait(50);
    EXPECT_LT(item(QStringLiteral("cloudSkillContentBox"))->height(), 180) << "a short content keeps its own height";

    // Taken before the click, so the check does not depend on how many hosts the model starts
    // with.
    const qsizetype machines = model().hosts().size();
    ASSERT_NO_FATAL_FAILURE(click(QStringLiteral("cloudSSHSwitch-0")));
    ASSERT_TRUE(waitUntil([&] { return model().hosts().size() == machines + 1 && !page->busy(); }, 20000));
    EXPECT_EQ(model().hosts().last().name, "Serveur de build");
    EXPECT_EQ(model().hosts().last().workDirectory, "/home/ana");
    // Waited for separately, as the row's flag may follow the new host rather than arrive with it.
    ASSERT_TRUE(waitUntil([&] { return page->sshRows().at(0).toMap()["enabled"].toBool(); }));

    // The add form, opened from the header, adds through its fields.
    ASSERT_NO_FATAL_FAILURE(click(QStringLiteral("cloudSSHFormButton")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("cloudSSHLabelField")) != nullptr; }));
    // Keys go to whichever item has focus, so each field is clicked and its focus awaited before
    // typing. The texts are sent char by char, which suits plain ASCII only.
    for (const auto& [field, text] : {std::pair{"cloudSSHLabelField", "Staging"}, std::pair{"cloudSSHHostField", "staging.example"}}) {
        QQuickItem* input = item(QString::fromLatin1(field));
        ASSERT_NE(input, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(input));
        ASSERT_TRUE(waitUntil([&] { return input->hasActiveFocus(); }));
        for (const char* key = text; *key; ++key) QTest::keyClick(window, *key);
        QTest::keyClick(window, Qt::Key_Return); // hands the text over at once
    }
    ASSERT_NO_FATAL_FAILURE(click(QStringLiteral("cloudSSHSubmitButton")));
    ASSERT_TRUE(waitUntil([&] { return page->sshRows().size() == 3 && !page->busy(); }, 20000));
    EXPECT_FALSE(page->showSSHForm());
    // Rows 0 and 1 come from fillAccount, so the new configuration is the third, at index 2.
    EXPECT_EQ(page->sshRows().at(2).toMap()["title"], "Staging");

    // Skill 0 was closed when skill 2 opened, so this click opens it again and the screenshot
    // shows the full-height box.
    ASSERT_NO_FATAL_FAILURE(click(QStringLiteral("cloudSkillTitle-0")));
    QTest::qWait(100);
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    // Saving does not create directories, so the folder has to exist first.
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grabWindow().save(folder + QStringLiteral("/cloud-cards.png")));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

} // namespace
