/*
 * Starts real shells through the sessions the model keeps for each chat, types into them and reads
 * the answers from the emulated screen. Output and process ends arrive later than the call that
 * causes them, so checks poll the screen or the pid until a deadline. The local fixture gives chat
 * T a folder of its own, while the remote one needs the test SSH server. Both destroy the model
 * before the base fixture is torn down.
 */
#include "platform/Identifiers.h"
#include "runtime/terminal/TerminalSession.h"
#include "runtime/Utilities.h"
#include "state/AppModelFixture.h"
#include "support/Checks.h"
#include "support/SshServer.h"

#include <QDir>
#include <QSignalSpy>
#include <vterm_keycodes.h>

namespace {

// The text is built inside the callback, so nothing of the emulator is used after withScreen
// returns. Joining with line breaks lets a caller ask for text at the start of a line by searching
// for a line break followed by the text.
QString screenText(TerminalSession* session)
{
    return session->withScreen([](const TerminalEmulator& e) {
        QStringList lines;
        for (int i = 0; i < e.lineCount(); ++i) lines << e.line(i).text();
        return lines.join(u'\n');
    });
}

// Typed key by key, as the view does, then Return.
void type(TerminalSession* session, const QString& text)
{
    // toUcs4 yields whole code points, so a character outside the basic plane is sent once and not
    // as two surrogates.
    for (const char32_t ch : text.toUcs4()) session->sendCharacter(ch, 0);
    session->sendKey(VTERM_KEY_ENTER, 0);
}

// Searches the typed commands as well as their output, since the shell echoes what it is sent. The
// expected text must therefore differ from the command, or be tied to the start of a line.
bool shows(TerminalSession* session, const QString& text, int timeoutMs = 15000)
{
    return waitUntil([&] { return screenText(session).contains(text); }, timeoutMs);
}

// The screen's lines end to end: a message longer than the screen is wide wraps.
QString flatText(TerminalSession* session)
{
    return session->withScreen([](const TerminalEmulator& e) {
        QString text;
        for (int i = 0; i < e.lineCount(); ++i) text += e.line(i).text();
        return text;
    });
}

class TerminalsTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // The space and the apostrophe make a path that is not quoted properly end up as a
        // different folder.
        folder = Sandbox::temp() + "/projet d'essai";
        QDir().mkpath(folder);
        addThread("T", 1'800'000'000.0, hostID, folder);
    }
    void TearDown() override
    {
        destroyModel();
        AppModelTest::TearDown();
    }
    TerminalSession* terminal(const QString& threadID = "T") { return model().terminalSessionFor(threadID); }

    QString folder;
};

} // namespace

TEST_F(TerminalsTest, ALoginShellRunsInTheChatsFolderAndIsKeptForTheChat)
{
    makeModel();
    TerminalSession* session = terminal();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(terminal(), session) << "asked twice, one terminal";
    const qint64 pid = session->pid();
    ASSERT_GT(pid, 0);
    // The grid follows the view; the shell sees it.
    session->resize(30, 200);
    type(session, "stty size");
    // stty prints rows, then columns, in the same order as resize takes them.
    EXPECT_TRUE(shows(session, "\n30 200")) << qPrintable(screenText(session));
    // The echoed command still contains the variable names, so only the expanded output can match.
    // The width of 200 columns leaves room for the path on one line; a wrapped one would not be
    // found.
    type(session, "echo \"[$PWD] $TERM $COLORTERM\"");
    EXPECT_TRUE(shows(session, "[" + folder + "] xterm-256color truecolor")) << qPrintable(screenText(session));
    EXPECT_EQ(terminal()->pid(), pid);
}

TEST_F(TerminalsTest, RestartEndsTheShellAndMovesTheEpochOn)
{
    makeModel();
    TerminalSession* first = terminal();
    const qint64 oldPid = first->pid();
    ASSERT_GT(oldPid, 0);
    EXPECT_EQ(model().terminalEpoch("T"), 0);
    QSignalSpy epochs(&model(), &AppModel::terminalEpochChanged);
    model().restartTerminal("T");
    // Checked without a wait: the epoch and its signal must both have changed by the time
    // restartTerminal returns.
    EXPECT_EQ(model().terminalEpoch("T"), 1);
    ASSERT_EQ(epochs.size(), 1);
    EXPECT_EQ(epochs.at(0).at(0).toString(), "T");
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(oldPid); }));
    TerminalSession* second = terminal();
    ASSERT_NE(second, nullptr);
    EXPECT_GT(second->pid(), 0);
    EXPECT_NE(second->pid(), oldPid);
    type(second, "echo again");
    // The echoed command has a space before the word, so only the output, at the start of a line,
    // matches.
    EXPECT_TRUE(shows(second, "\nagain"));
}

TEST_F(TerminalsTest, AShellThatIgnoresTheHangUpIsKilled)
{
    makeModel();
    TerminalSession* session = terminal();
    const qint64 pid = session->pid();
    // The stop must not come before the trap is set. The shell runs the two commands in order, so
    // the word on a line of its own proves that the hang-up is now ignored.
    type(session, "trap '' HUP; echo armed");
    ASSERT_TRUE(shows(session, "\narmed"));
    model().stopTerminalProcess("T");
    // Looked at right after the call, which therefore has to return without waiting for the
    // process to end.
    EXPECT_TRUE(processIsAlive(pid)) << "the hang-up alone does not end it";
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(pid); }, 4000)) << "killed about 2 s later";
    model().stopTerminalProcess("T"); // twice: nothing
    // An id without a chat or terminal must be accepted quietly as well.
    model().stopTerminalProcess("nobody");
}

TEST_F(TerminalsTest, ArchivingOrDeletingTheChatEndsItsShell)
{
    addThread("U", 1'800'000'000.0, hostID, folder);
    makeModel();
    // Each removal has a chat of its own and runs only when the loop calls it, after that chat's
    // shell has started and its pid is known.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"T", [&] { model().archiveThread("T", true); }},
        {"U", [&] { model().deleteThread("U"); }},
    };
    for (const auto& [id, remove] : cases) {
        SCOPED_TRACE(id);
        const qint64 pid = terminal(id)->pid();
        ASSERT_GT(pid, 0);
        remove();
        EXPECT_TRUE(waitUntil([&] { return !processIsAlive(pid); }));
        EXPECT_TRUE(model().chatState(id).terminalSession.isNull());
    }
}

TEST_F(TerminalsTest, AStartThatCannotHappenLeavesItsReasonOnTheScreen)
{
    const QString missing = Sandbox::temp() + "/absent";
    const QString file = Sandbox::temp() + "/fichier";
    Sandbox::writeFile(file, "x");
    const QString badAlias = newIdentifier();
    const QString blankAlias = newIdentifier();
    store().save(Host{badAlias, "Piège", QStringLiteral("-oProxyCommand=x"), "/"});
    store().save(Host{blankAlias, "Vide", QStringLiteral(" "), "/"});
    struct Case {
        QString id;
        QString host;
        QString folder;
        QString message;
    };
    // A plain file is refused like a missing folder. In the newline case the part before the line
    // break is an existing folder, so a path cut off there would start a shell; the message is
    // compared only up to that break.
    const Case cases[] = {
        {"missing", hostID, missing, "Dossier introuvable : " + missing},
        {"file", hostID, file, "Dossier introuvable : " + file},
        {"newline", hostID, folder + "\nx", "Dossier introuvable : " + folder},
        {"option alias", badAlias, "/tmp", "Alias SSH invalide."},
        {"blank alias", blankAlias, "/tmp", "Alias SSH invalide."},
    };
    for (const Case& c : cases) addThread(c.id, 1'800'000'000.0, c.host, c.folder);
    makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.id));
        TerminalSession* session = terminal(c.id);
        ASSERT_NE(session, nullptr);
        // The session object exists even though no process does, so the view has a screen on which
        // to show the reason.
        EXPECT_EQ(session->pid(), -1);
        // flatText is needed because the message carries a full path and may wrap.
        EXPECT_TRUE(waitUntil([&] { return flatText(session).contains(c.message); }, 2000))
            << qPrintable(screenText(session));
        // A line feed alone would leave the cursor in the column where the message stopped; column
        // 0 shows that a carriage return came with it.
        EXPECT_EQ(session->withScreen([](const TerminalEmulator& e) { return e.cursor().column; }), 0) << "CR LF";
    }
    // Once the folder exists, a restart starts the shell.
    QDir().mkpath(missing);
    model().restartTerminal("missing");
    EXPECT_GT(terminal("missing")->pid(), 0);
}

namespace {
class RemoteTerminalsTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // A fatal failure inside require would leave only that function; the macro ends SetUp as
        // well, and GoogleTest then skips the test body but still runs TearDown.
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
    }
    void TearDown() override
    {
        // The sessions go before the shared connections they may be running over are closed.
        destroyModel();
        SshServer::closeMasterConnections();
        AppModelTest::TearDown();
    }
};
} // namespace

TEST_F(RemoteTerminalsTest, TheRemoteShellStartsInTheChatsFolderEvenWithAQuoteInItsName)
{
    const QString remoteFolder = SshServer::home() + "/l'atelier " + newIdentifier().left(8);
    ASSERT_EQ(SshServer::runAsUser("mkdir -p " + shellQuoted(remoteFolder)).status, 0);
    addThread("R", 1'800'000'000.0, remoteHostID, remoteFolder);
    makeModel();
    TerminalSession* session = model().terminalSessionFor("R");
    ASSERT_NE(session, nullptr);
    ASSERT_GT(session->pid(), 0);
    type(session, "pwd");
    // Typed before the remote shell was ready, the command comes back after its first prompt.
    EXPECT_TRUE(shows(session, remoteFolder, 20000)) << qPrintable(screenText(session));
    const qint64 pid = session->pid();
    model().stopTerminalProcess("R");
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(pid); }));
    // Removed only after the shell that was started in it has ended.
    SshServer::runAsUser("rm -rf " + shellQuoted(remoteFolder));
}
