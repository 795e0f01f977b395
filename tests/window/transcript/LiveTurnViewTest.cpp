/*
 * Drives the real chat window through whole agent turns and checks what the user sees at each
 * stage. Each fake agent plays a script of JSON lines and stops at its "wait" line until a file
 * named after the agent's path plus ".release" exists, which lets the test inspect a running turn
 * at leisure. The fixture supplies a git repository, stored chats and screenshots. The single test
 * then runs in sequence, and later steps lean on earlier ones: undo and edit use the last turn of
 * the loop, and the goal steps use the chat that was retried.
 */
#include "code/workspace/GitFixture.h"
#include "runtime/RuntimeDisplay.h"
#include "support/AgentTurn.h"
#include "support/ClaudeToken.h"
#include "window/ChatWindowFixture.h"

#include <QDir>
#include <QThreadPool>

namespace {
// Spliced unescaped into the JSON of both scripts, so it must hold no double quote or backslash.
// The bytes are UTF-8, hence the QString::fromUtf8 wherever a message is compared with it.
const QByteArray answer = "J'ai modifié main.c pour afficher la version.";

// Text, two commands and a file read, then the streamed answer, held until "release".
const QList<QByteArray> claudeTurn = {
    R"({"type":"system","subtype":"init","session_id":"S-1"})",
    R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"Je regarde le dépôt."},)"
    R"({"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"git status"}},)"
    R"({"type":"tool_use","id":"tu2","name":"Bash","input":{"command":"ls src"}},)"
    R"({"type":"tool_use","id":"tu3","name":"Read","input":{"file_path":"src/main.c"}}]}})",
    R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":"On branch main"},)"
    R"({"type":"tool_result","tool_use_id":"tu2","content":"main.c"},)"
    R"({"type":"tool_result","tool_use_id":"tu3","content":"int main(void) { return 0; }"}]}})",
    R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m2"}}})",
    R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}})",
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + answer + R"("}}})",
    R"({"fake":"wait","file":"release"})",
    R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})",
    R"({"type":"result","subtype":"success","is_error":false,"result":")" + answer + R"(","session_id":"S-1"})",
};

// Text, two commands and a file edit, then the answer once released.
const QList<QByteArray> ravevTurn = {
    R"({"type":"thread.started","thread_id":"R-1"})",
    R"({"type":"turn.started"})",
    R"({"type":"item.completed","item":{"id":"i0","type":"agent_message","text":"Je regarde le dépôt."}})",
    R"({"type":"item.started","item":{"id":"i1","type":"command_execution","command":"git status"}})",
    R"({"type":"item.completed","item":{"id":"i1","type":"command_execution","command":"git status","exit_code":0,"aggregated_output":"On branch main"}})",
    R"({"type":"item.completed","item":{"id":"i2","type":"command_execution","command":"ls src","exit_code":0,"aggregated_output":"main.c"}})",
    R"({"type":"item.completed","item":{"id":"i3","type":"file_change","changes":[{"path":"src/main.c","kind":"update"}]}})",
    R"({"fake":"wait","file":"release"})",
    R"({"type":"item.completed","item":{"id":"i4","type":"agent_message","text":")" + answer + R"("}})",
    R"({"type":"turn.completed"})",
};

// Real turns of the fake agents through the real model and runtimes, in the real window, over a
// chat whose folder is a git repository.
class LiveTurnView : public ChatWindowTest {
protected:
    // Built in SetUp rather than as a plain member, because its path comes from Sandbox::home().
    std::unique_ptr<GitRepo> repo;
    QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");

    void SetUp() override
    {
        ChatWindowTest::SetUp();
        repo = std::make_unique<GitRepo>(Sandbox::home() + "/project");
        repo->write("README.md", "# Projet\n");
        repo->write("src/main.c", "int main(void) { return 0; }\n");
        repo->commitAll();
        // mkpath also succeeds when the folder is already there. A fatal failure in SetUp makes
        // gtest skip the test body but still run TearDown.
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    void TearDown() override
    {
        // The order matters: the window goes before the model it shows, and the wait lets jobs
        // already queued in the global pool finish before the base class tears down.
        closeWindow();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        ChatWindowTest::TearDown();
    }

    void addChat(const QString& id, const QString& account)
    {
        // addThread gives a chat without the wanted account and title, so both are set on the
        // returned copy and saved again. For id "R" the title becomes "Version dans main.c (R)".
        ChatThread thread = addThread(id, 1'800'000'000.0, hostID, repo->path());
        thread.accountID = account;
        thread.title = QStringLiteral("Version dans main.c (%1)").arg(id);
        store().save(thread);
    }
    // Writes one picture per appearance: "live-turn" gives live-turn-light.png and
    // live-turn-dark.png. Nothing compares the pixels; the checks are only that a picture exists
    // and can be saved.
    void shoot(const QString& name)
    {
        for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
            app->setAppearance(appearance);
            const QImage image = picture();
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(image.save(folder + QStringLiteral("/%1-%2.png").arg(name, appearance)));
        }
        // Later steps and pictures start again from the light appearance.
        app->setAppearance(QStringLiteral("light"));
    }
    // For items whose object name ends in an id the test does not know, such as
    // "activity-row:activity-group:" followed by a group's id. Hidden items are passed over.
    QQuickItem* named(const QString& prefix)
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->objectName().startsWith(prefix);
        });
    }
    // A missing item reads as an empty text, so a comparison fails with a message instead of
    // dereferencing null.
    QString textOf(const QString& name)
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    void hover(QQuickItem* target)
    {
        // An ASSERT in a helper only leaves the helper: the failure is recorded, the null item is
        // not used, and the caller carries on.
        ASSERT_NE(target, nullptr);
        QTest::mouseMove(window, centre(target).toPoint());
    }
    // ASCII text typed into the focused field.
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
    }
    // The user's message of the chat's latest turn.
    QString userMessageID()
    {
        // Searches from the end, so for user, assistant, user it returns the id at index 2. The
        // signed index lets an empty list start at -1 and fall through to the empty string.
        for (qsizetype i = model().messages().size() - 1; i >= 0; --i)
            if (model().messages()[i].role == QLatin1String("user")) return model().messages()[i].id;
        return QString();
    }
};

TEST_F(LiveTurnView, ARunningTurnThenItsSummaryUndoEditRetryAndGoal)
{
    const FakeAgent ravev(QStringLiteral("ravev"), ravevTurn);
    const FakeAgent claude(QStringLiteral("claude"), claudeTurn);
    addChat("R", accountID);
    // A connected Claude account: its token file is kept under its id, which must be a UUID.
    const Account claudeAccount{QStringLiteral("6f1d3c52-8a0e-4b7d-9c21-5e4f0a9b7d13"), QStringLiteral("Claude"),
                                Provider::claude, Sandbox::home(), false};
    store().save(claudeAccount);
    ClaudeCredentialStore::save(validClaudeToken(), claudeAccount);
    addChat("C", claudeAccount.id);
    // This chat gets one user message and no answer, which is what the recovery banner further
    // down needs. Its date is older than that of the two other chats.
    addThread("U", 1'700'000'000.0, hostID, repo->path());
    store().save(ChatMessage{"U-1", "U", "user", "Relance-moi", Date{1'700'000'000.0}});
    AppModel& model = makeModel(Options{false, true});
    openWindow(model);

    // Only Claude's script sends a piece of its answer before the hold; the other sends the whole
    // answer after the release. The streamed text can therefore be expected in the second pass
    // alone.
    const struct {
        const char* chat;
        const FakeAgent* agent;
        bool streams;
    } agents[] = {{"R", &ravev, false}, {"C", &claude, true}};
    // Declared outside the loop because the undo and edit steps need it afterwards, when it holds
    // the user message of chat "C".
    QString turnID;
    for (const auto& a : agents) {
        SCOPED_TRACE(a.chat);
        const QString chat = QString::fromUtf8(a.chat);
        // Both chats share one repository, and the first pass leaves the "v2" text in this file.
        // Without the reset, the second pass would write the same text again and its turn would
        // have no change to show.
        repo->write("src/main.c", "int main(void) { return 0; }\n");
        model.selectThread(chat);
        ASSERT_TRUE(waitForSelectionLoad());
        ASSERT_TRUE(model.sendMessage(QStringLiteral("Affiche la version au démarrage."), chat, false));
        turnID = userMessageID();
        ASSERT_FALSE(turnID.isEmpty());

        // The agent held: its steps shown, then the test edits a file of the repository.
        ASSERT_TRUE(settles([&] {
            // The display may not exist yet just after sending, so it is tested first. Both
            // scripts send four items before their hold: a text, two commands and a file step.
            const auto display = model.chatState(chat).runtimeDisplay;
            return display && display->timelineEvents().size() >= 4;
        }, 30000));
        repo->write("src/main.c", "#include <stdio.h>\nint main(void) { puts(\"v2\"); return 0; }\n");
        // Waits for the count in the model and for the badge in the window, as the second can
        // follow the first with a delay.
        ASSERT_TRUE(settles([&] {
            const auto& metrics = model.chatState(chat).liveTurnMetrics;
            return metrics && metrics->fileCount >= 1 && item("live-turn-changes");
        }, 30000));
        ASSERT_TRUE(settles([&] { return named("activity-row:activity-group:") && item("working-progress"); }));
        EXPECT_TRUE(textOf("running-line").startsWith("En cours depuis ")) << qPrintable(textOf("running-line"));
        EXPECT_TRUE(row("activity-header:" + turnID));
        if (a.streams) EXPECT_TRUE(settles([&] { return item("streamed-text"); }));

        if (a.streams) {
            shoot(QStringLiteral("live-turn"));
            // Half a second over the badge opens its card.
            hover(item("live-turn-changes"));
            ASSERT_TRUE(settles([&] { return item("live-turn-changes-card"); }));
            // Moving the pointer to the corner takes it off the badge, which must close the card.
            QTest::mouseMove(window, QPoint(5, 5));
            ASSERT_TRUE(settles([&] { return !item("live-turn-changes-card"); }));
        }

        // Released: the same row becomes the turn's summary, the answer and the card show.
        Sandbox::writeFile(a.agent->path + ".release", "");
        ASSERT_TRUE(settles([&] { return !model.isBusy(chat); }, 30000));
        // The header is looked up under the same turn id as while running, so its presence alone
        // proves nothing new. The file card and the missing progress line tell a finished turn
        // from a running one.
        ASSERT_TRUE(settles([&] {
            return row("activity-header:" + turnID) && item("turn-file:src/main.c") && !item("working-progress");
        }));
        EXPECT_EQ(model.messages().last().text, QString::fromUtf8(answer));
        EXPECT_TRUE(row("message:" + model.messages().last().id));
        // With the file gone, a later turn of this agent would hold again. The steps below that
        // start a turn write the file back first.
        QFile::remove(a.agent->path + ".release");
    }
    shoot(QStringLiteral("finished-turn"));

    // Open the activity, a group and one of its actions.
    click(row("activity-header:" + turnID));
    ASSERT_TRUE(settles([&] { return named("activity-row:activity-group:"); }));
    click(named("activity-row:activity-group:"));
    ASSERT_TRUE(settles([&] { return item("activity-group-list"); }));
    // The search starts inside the list: from the window's root, the prefix "activity-row:" would
    // also match the group's own row.
    click(findItem(item("activity-group-list"), [](QQuickItem* candidate) {
        return candidate->isVisible() && candidate->objectName().startsWith("activity-row:");
    }));
    ASSERT_TRUE(settles([&] { return item("activity-detail"); }));

    // A file changed since the turn: the alert says so, "OK" closes it, nothing is restored.
    const QString afterTurn = repo->read("src/main.c");
    repo->write("src/main.c", "changé ensuite\n");
    // An alert's button may exist while it is hidden, so finding the item is not enough to say
    // that it shows.
    const auto showing = [&](const char* name) {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    };
    click(item("undo-turn-changes"));
    ASSERT_TRUE(settles([&] { return showing("undo-alert-ok"); }, 20000));
    click(item("undo-alert-ok"));
    ASSERT_TRUE(settles([&] { return !showing("undo-alert-ok"); }));
    EXPECT_EQ(repo->read("src/main.c"), "changé ensuite\n");
    repo->write("src/main.c", afterTurn.toUtf8());

    // Undo through the confirmation restores the file.
    click(item("undo-turn-changes"));
    ASSERT_TRUE(settles([&] { return showing("undo-confirm"); }, 20000));
    shoot(QStringLiteral("undo-confirm"));
    click(item("undo-confirm"));
    // The expected text is the one written at the start of the pass, before the message was sent,
    // and not the "v2" text written during the turn.
    ASSERT_TRUE(settles([&] { return repo->read("src/main.c") == "int main(void) { return 0; }\n"; }, 20000));

    // The user's message edited: a branch chat runs its turn.
    Sandbox::writeFile(claude.path + ".release", "");
    const QString edited = turnID;
    hover(row("message:" + edited));
    // The edit button can exist while still transparent. Waiting for full opacity makes the click
    // land after the hover has revealed it.
    ASSERT_TRUE(settles([&] {
        QQuickItem* edit = item("message-edit-" + edited);
        return edit && edit->opacity() == 1;
    }));
    click(item("message-edit-" + edited));
    ASSERT_TRUE(settles([&] { return item("inline-message-editor-" + edited); }));
    // Selects the old text so that typing replaces it; Ctrl+Return then submits the edit.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    type("Affiche aussi la date.");
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    // The fallback "C" makes an empty selection count as still being on the old chat, so only a
    // move to another chat ends the wait.
    ASSERT_TRUE(settles([&] { return model.selectedThreadID().value_or("C") != QStringLiteral("C"); }));
    const QString branch = model.selectedThreadID().value_or(QString());
    // Exactly two messages: the edited one and its answer. The original message and its answer
    // must not appear in the branch.
    ASSERT_TRUE(settles([&] { return !model.isBusy(branch) && model.messages().size() == 2; }, 30000));
    EXPECT_EQ(model.messages().first().text, "Affiche aussi la date.");
    EXPECT_EQ(model.messages().last().text, QString::fromUtf8(answer));

    // "Réessayer ce tour" on the unanswered chat starts its turn.
    Sandbox::writeFile(ravev.path + ".release", "");
    model.selectThread("U");
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(settles([&] { return item("retry-interrupted-turn"); }));
    shoot(QStringLiteral("recovery-banner"));
    EXPECT_EQ(textOf("recovery-title"), "Tour interrompu");
    click(item("retry-interrupted-turn"));
    // With the release file in place, the turn may start and finish between two polls. The second
    // condition catches that case: the chat had one message, so two means the answer has arrived.
    ASSERT_TRUE(settles([&] { return model.isBusy("U") || model.messages().size() == 2; }));
    // Being idle only means finished because the wait above has already seen the turn begin.
    ASSERT_TRUE(settles([&] { return !model.isBusy("U") && !item("retry-interrupted-turn"); }, 30000));

    // The goal bar: pause, resume, edit and delete change the stored goal.
    ASSERT_TRUE(model.createGoal(QStringLiteral("Livrer la version 2 avec son journal des changements"), QString("U")));
    ASSERT_TRUE(settles([&] { return item("goal-bar"); }));
    clock.advance(93);
    shoot(QStringLiteral("goal-bar"));
    // Its detail popover opens above the bar, as wide as its content.
    click(item("goal-expand"));
    ASSERT_TRUE(settles([&] { return named("goal-popover"); }));
    QQuickItem* popover = named("goal-popover");
    // Popover and bar have different parents, so both rectangles are mapped to the scene before
    // they are compared. There y grows downwards, so "above" means that the popover's bottom is
    // not greater than the bar's top.
    const QRectF shown = popover->mapRectToScene(QRectF(0, 0, popover->width(), popover->height()));
    const QRectF bar = item("goal-bar")->mapRectToScene(QRectF(0, 0, item("goal-bar")->width(), item("goal-bar")->height()));
    EXPECT_EQ(shown.width(), 420);
    EXPECT_LE(shown.bottom(), bar.top()) << "above the bar, not over it";
    EXPECT_NEAR(shown.center().x(), bar.center().x(), 1);
    QQuickItem* close = named("goal-popover-close");
    ASSERT_NE(close, nullptr);
    // Compares the button's right edge with the popover's: if the popover ended at x = 700, the
    // button would have to end at 682, give or take 1.
    EXPECT_NEAR(close->mapToScene(QPointF(close->width(), 0)).x(), shown.right() - 18, 1) << "at the trailing edge";
    shoot(QStringLiteral("goal-popover"));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(settles([&] { return !named("goal-popover"); }));
    click(item("goal-pause"));
    // Read straight after the click, without waiting: the status must change within the click
    // itself. Only the button that replaces this one is waited for.
    ASSERT_EQ(model.chatState("U").goal->status, GoalStatus::paused);
    ASSERT_TRUE(settles([&] { return item("goal-resume"); }));
    click(item("goal-resume"));
    ASSERT_EQ(model.chatState("U").goal->status, GoalStatus::active);
    click(item("goal-text"));
    ASSERT_TRUE(settles([&] { return item("goal-editor-text"); }));
    shoot(QStringLiteral("goal-editor"));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    // The blanks at both ends are typed on purpose: the stored goal must be "Livrer la v3" without
    // them.
    type("  Livrer la v3  ");
    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settles([&] { return model.chatState("U").goal->text == "Livrer la v3"; }));
    ASSERT_TRUE(settles([&] { return !item("goal-editor-text"); }));
    click(item("goal-delete"));
    ASSERT_TRUE(settles([&] { return item("goal-delete-confirm"); }));
    shoot(QStringLiteral("goal-delete"));
    click(item("goal-delete-confirm"));
    ASSERT_TRUE(settles([&] { return !model.chatState("U").goal; }));
    ASSERT_TRUE(settles([&] { return !item("goal-bar"); }));
    // Checked last, so that a warning gathered during any earlier step fails the test.
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
} // namespace
