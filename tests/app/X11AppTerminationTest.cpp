#include "code/browser/BrowserFixture.h"
#include "code/pane/WorkspaceTabs.h"
#include "model/database/Database.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/SshServer.h"
#include "support/X11App.h"

#include <QDir>
#include <QFile>
#include <csignal>

// A logout or a `kill` while the built program runs a terminal and a browser tunnel on an SSH
// machine: it quits as closing its window does. Nothing it started outlives it, and its tabs are
// stored as they last were.
namespace {
const QString chatID = QStringLiteral("CHAT-DISTANT");

// A process as /proc shows it; its start time tells it from a later one given the same number.
struct Process {
    pid_t pid = 0;
    QByteArray startTime;
    QString commandLine;
};

// The fields of /proc/<pid>/stat after the command name: state, parent, …
QList<QByteArray> statFields(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

QString commandLine(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(file.readAll().replace('\0', ' ').trimmed());
}

// Every process descended from `root`, at this moment.
QList<Process> descendantsOf(pid_t root)
{
    QHash<pid_t, QList<pid_t>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1) children[fields.at(1).toInt()].append(pid);
    }
    QList<Process> found;
    QList<pid_t> pending{root};
    while (!pending.isEmpty()) {
        for (const pid_t child : children.value(pending.takeFirst())) {
            // Field 22 of stat, the 20th after the command name.
            found.append({child, statFields(child).value(19), commandLine(child)});
            pending.append(child);
        }
    }
    return found;
}

// Still there and not a zombie waiting for a reaper.
bool alive(const Process& process)
{
    const QList<QByteArray> fields = statFields(process.pid);
    return fields.size() > 19 && fields.at(19) == process.startTime && fields.at(0) != "Z";
}

QString describe(const QList<Process>& processes)
{
    QString text;
    for (const Process& process : processes) text += QStringLiteral("%1 %2\n").arg(process.pid).arg(process.commandLine);
    return text;
}

QString storedSetting(const QString& key)
{
    return UserDefaults(configurationDirectory() + QStringLiteral("/Zudev.conf")).string(key).value_or(QString());
}

std::optional<WorkspaceTabSession> storedTabs()
{
    UserDefaults settings(configurationDirectory() + QStringLiteral("/Zudev.conf"));
    return decodeWorkspaceTabSession(settings.data(WorkspaceTabMemory::key(chatID)));
}

// The strip's "+" button, not a tab of that title: it is the narrow one.
bool newTabButton(const Element& element)
{
    return element.name == QStringLiteral("Nouvel onglet") && element.role == QStringLiteral("push button")
        && element.extents.width() <= 40;
}

qsizetype browserTabCount(const WorkspaceTabSession& session)
{
    return std::count_if(session.tabs.cbegin(), session.tabs.cend(),
                         [](const WorkspaceTab& tab) { return tab.mode == CodePaneMode::browser; });
}
} // namespace

class X11AppTermination : public X11AppTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(X11AppTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
        // A chat on the test sshd, in the remote user's home.
        Database store;
        ASSERT_FALSE(store.accounts().isEmpty());
        store.save(Host{QStringLiteral("HOST-DISTANT"), QStringLiteral("Distant"), SshServer::alias(), SshServer::home()});
        ChatThread thread;
        thread.id = chatID;
        thread.title = QStringLiteral("Serveur distant");
        thread.accountID = store.accounts().constFirst().id;
        thread.hostID = QStringLiteral("HOST-DISTANT");
        thread.workDirectory = SshServer::home();
        thread.createdAt = Date{1'800'000'000.0};
        thread.updatedAt = Date{1'800'000'000.0};
        store.save(thread);
    }

    void TearDown() override
    {
        X11AppTest::TearDown();
        SshServer::closeMasterConnections();
    }

    // The program's ssh children whose command line holds `option`.
    QList<Process> sshWith(const QString& option)
    {
        QList<Process> found;
        for (const Process& process : descendantsOf(pid_t(app.processId())))
            if (process.commandLine.startsWith(QStringLiteral("/usr/bin/ssh ")) && process.commandLine.contains(option))
                found.append(process);
        return found;
    }
};

TEST_F(X11AppTermination, SigtermEndsTerminalAndTunnelAndStoresTheLastTabChange)
{
    PageServer page(QStringLiteral("Page du tunnel"));
    ASSERT_NO_FATAL_FAILURE(startApp());

    // The chat, then "Navigateur" and its "Terminal" tool: a login shell over ssh -tt.
    const std::optional<Element> row = waitFor(named(QStringLiteral("Serveur distant"), QStringLiteral("push button")));
    ASSERT_TRUE(row) << qPrintable(screen()) << qPrintable(log());
    click(*row);
    ASSERT_TRUE(eventually([] { return storedSetting(QStringLiteral("lastSelectedThreadID")) == chatID; }))
        << qPrintable(screen());
    const std::optional<Element> browser = waitFor(named(QStringLiteral("Navigateur"), QStringLiteral("push button")));
    ASSERT_TRUE(browser) << qPrintable(screen());
    click(*browser);
    const std::optional<Element> terminal = waitFor(named(QStringLiteral("Terminal"), QStringLiteral("push button")));
    ASSERT_TRUE(terminal) << qPrintable(screen());
    click(*terminal);
    ASSERT_TRUE(eventually([&] { return !sshWith(QStringLiteral("-tt")).isEmpty(); }))
        << qPrintable(describe(descendantsOf(pid_t(app.processId())))) << qPrintable(log());

    // A new tab, the remote server's page: an ssh -L forward, and the real engine shows the page.
    std::optional<Element> newTab = waitFor(newTabButton);
    ASSERT_TRUE(newTab) << qPrintable(screen());
    click(*newTab);
    const std::optional<Element> field = waitFor([](const Element& element) {
        return element.name == QStringLiteral("Adresse ou recherche") && element.editable;
    });
    ASSERT_TRUE(field) << qPrintable(screen());
    click(*field);
    type(QStringLiteral("localhost:%1").arg(page.port()));
    key(QStringLiteral("Return"));
    ASSERT_TRUE(waitFor(named(page.title()))) << qPrintable(screen()) << qPrintable(log());
    ASSERT_FALSE(sshWith(QStringLiteral("-L")).isEmpty()) << qPrintable(describe(descendantsOf(pid_t(app.processId()))));

    // The tabs as stored so far, then one more tab and the signal at once.
    std::optional<WorkspaceTabSession> before;
    ASSERT_TRUE(eventually([&] {
        before = storedTabs();
        return before && before->tabs.size() >= 2 && before->tabs.last().mode == CodePaneMode::browser;
    })) << "the tabs were never stored";
    newTab = waitFor(newTabButton);
    ASSERT_TRUE(newTab) << qPrintable(screen());
    const QList<Process> started = descendantsOf(pid_t(app.processId()));
    const auto newTabTitles = [&] {
        const QList<Element> shown = tree->elements();
        return std::count_if(shown.cbegin(), shown.cend(), named(QStringLiteral("Nouvel onglet")));
    };
    const qsizetype titlesBefore = newTabTitles();
    click(*newTab);
    // The signal follows the new tab's showing at once: the write of its change may still wait.
    ASSERT_TRUE(eventually([&] { return newTabTitles() > titlesBefore; })) << qPrintable(screen());
    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);

    ASSERT_TRUE(app.waitForFinished(patienceMs)) << qPrintable(log());
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "ended by the signal instead of quitting";
    EXPECT_EQ(app.exitCode(), 0) << qPrintable(log());
    // The shared ssh connection of the chat's machine stays for the next start, as by design.
    const auto survivors = [&] {
        QList<Process> left;
        for (const Process& process : started)
            if (alive(process) && !process.commandLine.contains(QStringLiteral("[mux]"))) left.append(process);
        return left;
    };
    EXPECT_TRUE(eventually([&] { return survivors().isEmpty(); }, 30000)) << qPrintable(describe(survivors()));

    const std::optional<WorkspaceTabSession> after = storedTabs();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->tabs.size(), before->tabs.size() + 1);
    EXPECT_EQ(browserTabCount(*after), browserTabCount(*before) + 1);
    EXPECT_EQ(after->activeID, after->tabs.last().id) << "the tab opened last is the active one";
}
