#include "code/GitFixture.h"
#include "model/Database.h"
#include "model/Utilities.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "runtime/ClaudeCredentialStore.h"
#include "support/AgentTurn.h"
#include "support/ClaudeToken.h"
#include "support/Sandbox.h"
#include "support/X11Display.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <functional>
#include <optional>

// The built program as a user meets it: its own window on the test desktop, the fake agents in
// ~/.local/bin, a store seeded beforehand, and only the pointer and the keyboard to drive it.
// Where things are on screen comes from the window's accessibility tree (on a private bus), what
// happened from the store and the settings file the program writes.

namespace {
// Start-up and turns on a loaded machine may be slow; this bounds a failure, it measures nothing.
constexpr int patienceMs = 60000;

bool eventually(const std::function<bool()>& condition, int timeoutMs = patienceMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(150);
    }
}

// One element of the window as assistive technologies see it.
struct Element {
    QString name;
    QString role;
    QString description;
    QRect extents; // on the screen
    bool editable = false;
    QPoint centre() const { return extents.center(); }
};

// The accessibility bus of a private session bus: the program publishes its tree there once
// asked to, and the walk below reads it the way a screen reader does.
class AccessibilityTree {
public:
    explicit AccessibilityTree(const QString& sessionAddress) : m_sessionAddress(sessionAddress) {}
    ~AccessibilityTree()
    {
        if (m_connected) QDBusConnection::disconnectFromBus(m_name);
    }

    // Every showing element of the program's windows, in tree order.
    QList<Element> elements()
    {
        QList<Element> found;
        if (!connect()) return found;
        const QDBusConnection bus = QDBusConnection(m_name);
        for (const auto& [service, path] : children(bus, QStringLiteral("org.a11y.atspi.Registry"),
                                                    QStringLiteral("/org/a11y/atspi/accessible/root")))
            walk(bus, service, path, 0, found);
        return found;
    }

    std::optional<Element> find(const std::function<bool(const Element&)>& matches)
    {
        for (const Element& element : elements())
            if (matches(element)) return element;
        return std::nullopt;
    }

private:
    using Reference = std::pair<QString, QString>;

    bool connect()
    {
        if (m_connected) return true;
        const QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, m_name + QStringLiteral("-session"));
        const QDBusMessage reply = session.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 5000);
        QDBusConnection::disconnectFromBus(m_name + QStringLiteral("-session"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
        m_connected = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), m_name).isConnected();
        return m_connected;
    }

    static QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                             const QString& interface, const QString& method, const QList<QVariant>& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, 5000);
    }

    static QList<Reference> children(const QDBusConnection& bus, const QString& service, const QString& path)
    {
        QList<Reference> references;
        const QDBusMessage reply =
            call(bus, service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return references;
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            argument.beginStructure();
            argument >> childService >> childPath;
            argument.endStructure();
            references.append({childService, childPath.path()});
        }
        argument.endArray();
        return references;
    }

    static QString property(const QDBusConnection& bus, const QString& service, const QString& path, const QString& name)
    {
        const QDBusMessage reply = call(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {QStringLiteral("org.a11y.atspi.Accessible"), name});
        return reply.arguments().isEmpty() ? QString()
                                           : reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    }

    void walk(const QDBusConnection& bus, const QString& service, const QString& path, int depth, QList<Element>& found)
    {
        if (depth > 80) return;
        const QDBusMessage state =
            call(bus, service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        const QList<uint> bits = state.arguments().isEmpty() ? QList<uint>()
                                                             : qdbus_cast<QList<uint>>(state.arguments().constFirst());
        // AT-SPI's SHOWING (25) and EDITABLE (7): an element hidden hides everything under it.
        const bool showing = !bits.isEmpty() && (bits.constFirst() & (1u << 25));
        if (depth > 0 && !showing) return;
        Element element;
        element.name = property(bus, service, path, QStringLiteral("Name"));
        element.description = property(bus, service, path, QStringLiteral("Description"));
        element.editable = !bits.isEmpty() && (bits.constFirst() & (1u << 7));
        const QDBusMessage role =
            call(bus, service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
        element.role = role.arguments().isEmpty() ? QString() : role.arguments().constFirst().toString();
        const QDBusMessage extents = call(bus, service, path, QStringLiteral("org.a11y.atspi.Component"),
                                          QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))});
        if (!extents.arguments().isEmpty()) {
            const QDBusArgument box = extents.arguments().constFirst().value<QDBusArgument>();
            int x = 0, y = 0, width = 0, height = 0;
            box.beginStructure();
            box >> x >> y >> width >> height;
            box.endStructure();
            element.extents = QRect(x, y, width, height);
        }
        if (showing && !element.extents.isEmpty()) found.append(element);
        for (const auto& [childService, childPath] : children(bus, service, path))
            walk(bus, childService, childPath, depth + 1, found);
    }

    QString m_sessionAddress;
    QString m_name = QStringLiteral("zudev-user-walk-a11y");
    bool m_connected = false;
};

QString describe(const QList<Element>& elements)
{
    QString text;
    for (const Element& element : elements)
        text += QStringLiteral("%1 \"%2\" (%3) %4,%5 %6x%7\n")
                    .arg(element.role, element.name, element.description)
                    .arg(element.extents.x())
                    .arg(element.extents.y())
                    .arg(element.extents.width())
                    .arg(element.extents.height());
    return text;
}

// A fake agent's whole turn: its answer depends on a word of the prompt, so each chat gets its own.
QByteArray ravevTurn(const QByteArray& word, const QByteArray& answer)
{
    return R"({"fake":"if","prompt_contains":")" + word + R"(","then":[{"type":"thread.started","thread_id":"R-1"},)"
           R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":")" + answer + R"("}}]})";
}
} // namespace

class X11UserWalk : public X11Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(X11Test::SetUp());
        ASSERT_NO_FATAL_FAILURE(startSessionBus());
        ASSERT_NO_FATAL_FAILURE(seed());
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(20000)) {
                app.kill();
                app.waitForFinished();
            }
        }
        tree.reset();
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            if (!bus.waitForFinished(10000)) {
                bus.kill();
                bus.waitForFinished();
            }
        }
    }

    // A session bus of the test's own, where the accessibility bus is started on demand.
    void startSessionBus()
    {
        bus.setProcessChannelMode(QProcess::SeparateChannels);
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted(10000)) << "dbus-daemon is missing (scripts/install-deps installs dbus-daemon)";
        ASSERT_TRUE(eventually([&] {
            bus.waitForReadyRead(100);
            return bus.canReadLine();
        }, 10000)) << bus.readAllStandardError().constData();
        busAddress = QString::fromUtf8(bus.readLine()).trimmed();
        tree = std::make_unique<AccessibilityTree>(busAddress);
    }

    // The store as a returning user left it: the first opening's accounts and machine, a project
    // that is a git repository, and two chats with a little history.
    void seed()
    {
        Database store;
        for (const Account& account : store.accounts()) {
            if (account.provider == Provider::ravev) ravev = account;
            if (account.provider == Provider::claude) claude = account;
        }
        ASSERT_FALSE(ravev.id.isEmpty());
        ASSERT_FALSE(claude.id.isEmpty());
        ASSERT_FALSE(store.hosts().isEmpty());
        const Host host = store.hosts().constFirst();

        repository = std::make_unique<GitRepo>(Sandbox::temp() + QStringLiteral("/atelier"));
        repository->write(QStringLiteral("README"), "Atelier\n");
        repository->commitAll();
        store.save(ProjectConfiguration{host.id, repository->path(), QStringLiteral("Atelier"), {}, false,
                                        QStringLiteral("Projets"), false});
        const QString notes = Sandbox::home() + QStringLiteral("/notes");
        QDir().mkpath(notes);

        const struct {
            QString id;
            QString title;
            QString folder;
            double age;
        } chats[] = {{QStringLiteral("CHAT-LEXIQUE"), QStringLiteral("Revue du lexique"), notes, 2 * 86400.0},
                     {QStringLiteral("CHAT-JOURNAUX"), QStringLiteral("Nettoyage des journaux"), repository->path(),
                      86400.0}};
        // Days ago, so that what the walk sends comes after them.
        const double now = double(QDateTime::currentSecsSinceEpoch());
        for (const auto& chat : chats) {
            ChatThread thread;
            thread.id = chat.id;
            thread.title = chat.title;
            thread.accountID = ravev.id;
            thread.hostID = host.id;
            thread.workDirectory = chat.folder;
            thread.createdAt = Date{now - chat.age - 50};
            thread.updatedAt = Date{now - chat.age};
            store.save(thread);
            store.save(ChatMessage{chat.id + QStringLiteral("-1"), chat.id, QStringLiteral("user"),
                                   QStringLiteral("Commence par lire le code."), Date{now - chat.age - 40}});
            store.save(ChatMessage{chat.id + QStringLiteral("-2"), chat.id, QStringLiteral("assistant"),
                                   QStringLiteral("C’est lu."), Date{now - chat.age - 30}});
            seeded.append(chat.id);
        }

        // The agents, signed in: Ravev by its profile's file, Claude by the app's stored token.
        const FakeAgent ravevAgent(QStringLiteral("ravev"),
                                   {ravevTurn("accents du lexique", "Les accents sont justes.")});
        FakeAgent::playAppServer(ravevAgent.path,
                                 FakeAgent::appServerExchange(R"({"id":2,"result":{"data":[{"model":"ravev-swift",)"
                                                              R"("displayName":"Ravev Swift","isDefault":true,)"
                                                              R"("supportedReasoningEfforts":[]}]}})"));
        Sandbox::writeFile(ravev.configDirectory + QStringLiteral("/auth.json"), R"({"fake":"auth"})");
        const FakeAgent claudeAgent(QStringLiteral("claude"),
                                    {R"({"type":"system","subtype":"init","session_id":"S-1"})",
                                     R"({"type":"result","subtype":"success","is_error":false,)"
                                     R"("result":"Le test est ajouté.","session_id":"S-1"})"});
        ClaudeCredentialStore::save(validClaudeToken(), claude);
    }

    void startApp()
    {
        QProcessEnvironment environment = X11Display::environment(display);
        // As on a desktop: the X server, not the offscreen platform the rest of the suite uses.
        for (const char* name : {"QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setStandardOutputFile(Sandbox::root() + QStringLiteral("/zudev.log"));
        app.setStandardInputFile(QProcess::nullDevice());
        app.start(QStringLiteral(ZUDEV_BINARY_DIR "/Zudev"), {});
        ASSERT_TRUE(app.waitForStarted(10000)) << qPrintable(app.errorString());
        ASSERT_TRUE(eventually([&] {
            windowID = tool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(app.processId()), QStringLiteral("--name"), QStringLiteral("^Zudev$")})
                           .split(u'\n', Qt::SkipEmptyParts)
                           .value(0);
            return !windowID.isEmpty() || app.state() == QProcess::NotRunning;
        })) << "no main window; " << qPrintable(log());
        ASSERT_EQ(app.state(), QProcess::Running) << qPrintable(log());
        ASSERT_TRUE(eventually([&] { return !tree->elements().isEmpty(); }))
            << "the window publishes no accessibility tree (scripts/install-deps installs at-spi2-core)";
        ASSERT_NO_FATAL_FAILURE(activate());
    }

    void activate()
    {
        ASSERT_TRUE(eventually([&] {
            if (tool({QStringLiteral("getactivewindow")}).trimmed() == windowID) return true;
            tool({QStringLiteral("windowactivate"), windowID});
            return false;
        })) << "the window does not become active";
    }

    // xdotool's standard output; it acts on the test desktop.
    QString tool(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(X11Display::environment(display));
        process.start(QStringLiteral("xdotool"), arguments);
        if (!process.waitForFinished(15000)) {
            process.kill();
            process.waitForFinished();
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    void click(const Element& element)
    {
        tool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(element.centre().x()),
              QString::number(element.centre().y())});
        tool({QStringLiteral("click"), QStringLiteral("1")});
    }
    void type(const QString& text) { tool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text}); }
    void key(const QString& keys) { tool({QStringLiteral("key"), keys}); }

    // The first showing element that matches, once it is there.
    std::optional<Element> waitFor(const std::function<bool(const Element&)>& matches)
    {
        std::optional<Element> found;
        eventually([&] { return (found = tree->find(matches)).has_value(); });
        return found;
    }
    static std::function<bool(const Element&)> named(const QString& name, const QString& role = QString())
    {
        return [=](const Element& element) {
            return element.name == name && (role.isEmpty() || element.role == role);
        };
    }
    QString screen() { return describe(tree->elements()); }

    QString log() const { return QString::fromUtf8(Sandbox::readFile(Sandbox::root() + QStringLiteral("/zudev.log"))); }

    // What the program remembers as the selected chat.
    static QString rememberedSelection()
    {
        UserDefaults settings(configurationDirectory() + QStringLiteral("/Zudev.conf"));
        return settings.string(QStringLiteral("lastSelectedThreadID")).value_or(QString());
    }

    // A chat's messages once its turn has ended: the answer stored and no turn left running.
    static QList<ChatMessage> settledMessages(const QString& threadID, int count)
    {
        QList<ChatMessage> messages;
        eventually([&] {
            Database store(Database::defaultPath(), true);
            messages = store.messages(threadID);
            return messages.size() >= count && messages.last().role == QStringLiteral("assistant") &&
                   store.activeTurnCheckpoints().isEmpty();
        });
        return messages;
    }

    QProcess bus;
    QString busAddress;
    std::unique_ptr<AccessibilityTree> tree;
    QProcess app;
    QString windowID;
    Account ravev;
    Account claude;
    std::unique_ptr<GitRepo> repository;
    QStringList seeded;
};

// Select a chat in the sidebar and send it a message; open a new chat on the project with the
// other account; find the seeded project chat with the search palette.
TEST_F(X11UserWalk, SendsInAChatStartsANewOneAndFindsAChatAgain)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto editor = [](const Element& element) { return element.role == "text" && element.editable; };

    // 1. The sidebar row, the composer, Return: the answer is stored once, after the message.
    const std::optional<Element> row = waitFor(named("Revue du lexique", "push button"));
    ASSERT_TRUE(row) << qPrintable(screen()) << qPrintable(log());
    click(*row);
    ASSERT_TRUE(eventually([] { return rememberedSelection() == "CHAT-LEXIQUE"; })) << qPrintable(screen());
    const std::optional<Element> composer = waitFor(editor);
    ASSERT_TRUE(composer) << qPrintable(screen());
    click(*composer);
    type("Verifie les accents du lexique");
    key("Return");
    const QList<ChatMessage> first = settledMessages("CHAT-LEXIQUE", 4);
    ASSERT_EQ(first.size(), 4) << qPrintable(screen()) << qPrintable(log());
    EXPECT_EQ(first[2].role, "user");
    EXPECT_EQ(first[2].text, "Verifie les accents du lexique");
    EXPECT_EQ(first[3].role, "assistant");
    EXPECT_EQ(first[3].text, "Les accents sont justes.");

    // 2. Ctrl+N: the sheet starts from the selected chat (its folder, the Ravev account); the
    // project and the Claude account are chosen in their menus, then the message is sent.
    key("ctrl+n");
    const auto accountButton = [](const Element& element) {
        return element.role == "push button" && element.name.startsWith("Compte : ");
    };
    const std::optional<Element> account = waitFor(accountButton);
    ASSERT_TRUE(account) << qPrintable(screen());
    // The project button opens the context bar, on the account button's row.
    const auto projectButton = [&](const QString& name) {
        return [=](const Element& element) {
            return element.role == "push button" && element.name == name &&
                   qAbs(element.centre().y() - account->centre().y()) < account->extents.height() &&
                   element.centre().x() < account->centre().x();
        };
    };
    const std::optional<Element> project = waitFor(projectButton("notes"));
    ASSERT_TRUE(project) << qPrintable(screen());
    click(*project);
    const std::optional<Element> atelier = waitFor([](const Element& element) {
        return element.role == "push button" && element.name.startsWith("atelier, ");
    });
    ASSERT_TRUE(atelier) << qPrintable(screen());
    click(*atelier);
    ASSERT_TRUE(waitFor(projectButton("atelier"))) << qPrintable(screen());
    // A chosen project closes its menu.
    ASSERT_TRUE(eventually([&] {
        return !tree->find([](const Element& element) { return element.name.startsWith("atelier, "); });
    })) << qPrintable(screen());
    click(*account);
    const std::optional<Element> claudeRow = waitFor(named("Claude · Claude Zudev", "push button"));
    ASSERT_TRUE(claudeRow) << qPrintable(screen());
    click(*claudeRow);
    ASSERT_TRUE(waitFor(named("Compte : Claude · Claude Zudev", "push button"))) << qPrintable(screen());
    const std::optional<Element> prompt = waitFor(editor);
    ASSERT_TRUE(prompt) << qPrintable(screen());
    click(*prompt);
    type("Ajoute un test du parseur");
    key("Return");
    ChatThread created;
    ASSERT_TRUE(eventually([&] {
        for (const ChatThread& thread : Database(Database::defaultPath(), true).threads())
            if (!seeded.contains(thread.id)) created = thread;
        return !created.id.isEmpty();
    })) << qPrintable(screen()) << qPrintable(log());
    EXPECT_EQ(created.accountID, claude.id);
    EXPECT_EQ(created.workDirectory, repository->path());
    const QList<ChatMessage> second = settledMessages(created.id, 2);
    ASSERT_EQ(second.size(), 2) << qPrintable(screen()) << qPrintable(log());
    EXPECT_EQ(second[0].role, "user");
    EXPECT_EQ(second[0].text, "Ajoute un test du parseur");
    EXPECT_EQ(second[1].role, "assistant");
    EXPECT_EQ(second[1].text, "Le test est ajouté.");
    EXPECT_TRUE(eventually([&] { return rememberedSelection() == created.id; })) << "the new chat is selected";

    // 3. Ctrl+K, a word of a title, Return: that chat is selected.
    key("ctrl+k");
    ASSERT_TRUE(waitFor(named("Fermer", "push button"))) << qPrintable(screen());
    type("Nettoyage");
    ASSERT_TRUE(waitFor([](const Element& element) {
        return element.name == "Nettoyage des journaux" && element.description == "Sélectionné";
    })) << qPrintable(screen());
    key("Return");
    EXPECT_TRUE(eventually([] { return rememberedSelection() == "CHAT-JOURNAUX"; })) << qPrintable(screen());

    // Nothing was sent twice along the way.
    Database store(Database::defaultPath(), true);
    EXPECT_EQ(store.messages("CHAT-LEXIQUE").size(), 4);
    EXPECT_EQ(store.messages("CHAT-JOURNAUX").size(), 2);
    EXPECT_EQ(store.messages(created.id).size(), 2);
}
