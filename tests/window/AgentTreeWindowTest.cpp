/*
 * Seeds a chat with a team in the store, opens the main window on it and drives the agent tree
 * with mouse and keyboard events. The tests reach the pane through the rail card, then compare
 * what the items show with the tree's state object and with the calls in the model. Seeding has to
 * come before the window opens on the chat, and the ids given there come back in the object names
 * the tests look for, such as agent-node-M1 and exchange-row-CM2. Each test ends by requiring that
 * the fixture collected no warnings.
 */
#include "state/teams/AgentNodeDialog.h"
#include "state/teams/AgentTreePane.h"
#include "support/AgentTurn.h"
#include "window/ChatWindowFixture.h"

#include <QAccessible>
#include <QDir>

// The agent tree as the user reaches it in the main window: the rail card, the pane in the code
// pane, its gestures and buttons, the exchanges, an agent's dialog and an instruction that the
// fake agent's turn answers.
namespace {
// Read as rich text, this would lose its tags and show just the bold word. A test that finds the
// literal "<img src=" in a plain text item knows the markup was left alone.
const QString markup = QStringLiteral("<img src=\"file:///nonexistent.png\"><b>gras</b>");

class AgentTreeWindowTest : public ChatWindowTest {
protected:
    // The root chat "S" with a team of two and a sub-agent of its last turn; the first call of
    // each member, one of them still queued, one prompt and one message holding markup.
    void seedTeam()
    {
        keepOnlyFixtureRows();
        QDir().mkpath(Sandbox::home() + "/project");
        ChatThread root = addThread("S", 1'800'000'100.0, hostID, Sandbox::home() + "/project");
        root.title = "Refonte de l’API";
        store().save(root);
        store().save(ChatMessage{"S-m1", "S", "user", "Monte une équipe", Date{1'700'000'000.0}});
        store().save(ChatMessage{"S-m2", "S", "assistant", "Équipe prête.", Date{1'700'000'001.0}});
        TurnChanges changes;
        changes.messageID = "S-m1";
        changes.threadID = "S";
        changes.capturedAt = Date{1'700'000'002.0};
        // Recorded on the turn that S-m1 began, this sub-agent is the fourth node of the tree,
        // beside the root and the two members.
        changes.subagents = QList<SubagentRecord>{{"sa1", "Revue", SubagentStatus::completed, Provider::claude, Date{}}};
        store().save(changes);

        AgentTeam team{"TEAM", "S", "S-m1", "Refonte API", "Deux pistes indépendantes à mener en parallèle",
                       Date{1'800'000'000.0}, {}};
        QList<ChatThread> threads;
        QList<ConversationCall> calls;
        const QStringList names{"Ada", "Linus"};
        // The first round makes M1, Ada the tech lead, with the finished call CM1 and its result.
        // The second makes M2, Linus, with the call CM2, still queued, without a result and with
        // the markup in its prompt.
        for (int i = 0; i < 2; ++i) {
            const QString id = QString("M%1").arg(i + 1);
            team.members.append({team.id, id, "S", names[i], i ? "Tests" : "Tech lead", Date{1'800'000'000.0}});
            ChatThread thread = addThread(id, 1'800'000'000.0 - i, hostID, Sandbox::home() + "/project");
            thread.title = names[i];
            threads.append(thread);
            calls.append({"C" + id, "S", "S-m1", id, i ? "Écris les tests " + markup : "Conçois le schéma", "team_task",
                          i ? "queued" : "complete", i ? std::nullopt : std::optional<QString>("Schéma prêt."),
                          Date{1'800'000'000.0 + i}});
        }
        // Team, member chats and calls go in together, and all refer to each other by the ids
        // built above. M1's two messages follow; the second is the one the dialog must show as
        // plain text.
        store().createAgentTeam(team, threads, calls);
        store().save(ChatMessage{"M1-m1", "M1", "user", "Conçois le schéma", Date{1'700'000'010.0}});
        store().save(ChatMessage{"M1-m2", "M1", "assistant", "Voici " + markup, Date{1'700'000'011.0}});
    }
    // Only the walk passes true, since it is the test in which an agent has to answer. The chat's
    // selection must have loaded before the window opens on it.
    void open(bool builtInRuntimes = false)
    {
        AppModel& app = makeModel(Options{.builtInRuntimes = builtInRuntimes});
        app.selectThread("S");
        ASSERT_TRUE(waitForSelectionLoad());
        openWindow(app);
    }
    // Null until the pane is in the window, so the same call serves as the condition to wait for
    // and as the way to the state.
    AgentTreeState* tree()
    {
        QQuickItem* pane = item("agent-tree-pane");
        return pane ? qobject_cast<AgentTreeState*>(pane->property("tree").value<QObject*>()) : nullptr;
    }
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 8; ++i) {
            // Eight even moves, with time for events between them. Multiplying before dividing
            // keeps the rounding from adding up: for a drag of -30 the last move lands on -30,
            // while eight steps already rounded to -4 would end at -32.
            QTest::mouseMove(window, from + (to - from) * i / 8);
            QTest::qWait(5);
        }
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
    }
    // The rail card, then the code pane on the tree.
    void openTree()
    {
        QQuickItem* card = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (card = item("agent-tree-rail-card")) != nullptr; }));
        click(card);
        ASSERT_TRUE(waitUntil([&] { return tree() != nullptr; }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }
    static QRectF sceneRect(QQuickItem* shown)
    {
        // A missing item gives an empty rectangle, so the geometry checks never go through a null
        // pointer.
        return shown ? shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height())) : QRectF();
    }
    static bool plainAndShown(QQuickItem* text, const QString& part)
    {
        // The text property holds the tags even when the item renders them, so the words alone
        // prove nothing; the format has to be plain text too.
        return text && text->property("textFormat").toInt() == Qt::PlainText
               && text->property("text").toString().contains(part);
    }
};
} // namespace

TEST_F(AgentTreeWindowTest, TheUsersWalkThroughTheTree)
{
    // Made before the model, and alive until the test ends. The first event opens the agent's
    // thread and the second carries the answer, whose text the instruction's result must equal at
    // the end.
    const FakeAgent agent("ravev", {R"({"type":"thread.started","thread_id":"R-1"})",
                                    R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"C’est fait."}})"});
    seedTeam();
    open(true);

    QQuickItem* card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = item("agent-tree-rail-card")) != nullptr; }));
    // The rail counts the two members as roles and leaves out the sub-agent, while the pane's
    // header below says 3 agents: two members and the sub-agent, without the root. None is
    // running, as CM2 is only queued.
    EXPECT_EQ(item("agent-rail-summary")->property("text").toString(), "2 rôles · 0 en cours");
    EXPECT_EQ(item("agent-rail-title")->property("text").toString(), "Refonte API");
    openTree();
    EXPECT_TRUE(view()->showCode());
    AgentTreeState* state = tree();
    EXPECT_EQ(state->nodes().size(), 4) << "root, two members, the root's sub-agent";
    EXPECT_EQ(item("agent-tree-title")->property("text").toString(), "Refonte API");
    EXPECT_EQ(item("agent-tree-count")->property("text").toString(), "3 agents");
    // A card's accessibility label: its name, role and state as they stand, then the fixed text
    // in the interface's language.
    QAccessibleInterface* cardElement = QAccessible::queryAccessibleInterface(item("agent-node-M1"));
    ASSERT_NE(cardElement, nullptr);
    // Only the two ends of the label are compared, so the state between them may read as it likes.
    EXPECT_TRUE(cardElement->text(QAccessible::Name).startsWith("Ada, Tech lead, "));
    EXPECT_TRUE(cardElement->text(QAccessible::Name).endsWith(". Ouvrir le chat"));
    app->setAppLanguage("en");
    // The same interface is read again after the switch, so a card that is already shown has to
    // follow the new language without being opened anew.
    EXPECT_TRUE(waitUntil([&] { return cardElement->text(QAccessible::Name).endsWith(". Open the chat"); }))
        << qPrintable(cardElement->text(QAccessible::Name));
    EXPECT_TRUE(cardElement->text(QAccessible::Name).startsWith("Ada, Tech lead, "));
    app->setAppLanguage("fr");

    // A drag on the empty surface pans; one from a card pans too and opens nothing.
    QQuickItem* pane = item("agent-tree-pane");
    // Forty points from the left edge at half height there is no card. The point is mapped to the
    // scene because the mouse events take window coordinates.
    const QPoint empty = pane->mapToScene(QPointF(40, pane->height() / 2)).toPoint();
    drag(empty, empty + QPoint(60, 20));
    EXPECT_EQ(state->pan(), QPointF(60, 20));
    const QPoint onCard = centre(item("agent-node-M1")).toPoint();
    drag(onCard, onCard + QPoint(-30, 0));
    // Pans add up: (60, 20) from the first drag and (-30, 0) from this one make (30, 20).
    EXPECT_EQ(state->pan(), QPointF(30, 20));
    EXPECT_FALSE(state->dialogOpen());

    click(item("agent-tree-zoom-in"));
    // One press multiplies the zoom by 1.2. The comparison is fuzzy because the factor is a
    // floating-point number.
    EXPECT_TRUE(waitUntil([&] { return qFuzzyCompare(state->zoomFactor(), 1.2); }));
    click(item("agent-tree-show-all"));
    // Showing everything has to undo both changes, the pan back to (0, 0) and the zoom back to 1.
    EXPECT_TRUE(waitUntil([&] { return state->pan() == QPointF() && qFuzzyCompare(state->zoomFactor(), 1.0); }));

    // The header keeps 28 points between its titles and the toggle.
    const QRectF titles = sceneRect(item("agent-tree-titles"));
    EXPECT_GE(sceneRect(item("agent-tree-exchanges")).left() - titles.right(), 28);

    // The exchanges: the toggle fades the panel in; agents' prompts stay plain text; the close
    // button, 14 points in from the card's edge, hides the panel at once.
    click(item("agent-tree-exchanges"));
    EXPECT_TRUE(state->exchangesAnimated());
    QQuickItem* panel = nullptr;
    // The panel exists from the start of its fade, so the wait is for full opacity, not just for
    // the item.
    ASSERT_TRUE(waitUntil([&] { return (panel = item("exchange-panel")) != nullptr && panel->opacity() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return item("exchange-row-CM2") != nullptr; }));
    // CM2 is the call whose prompt holds the markup. The search stays inside its row, as other
    // rows have an item of the same name.
    QQuickItem* prompt = findItem(item("exchange-row-CM2"), [](QQuickItem* i) { return i->objectName() == "exchange-prompt"; });
    EXPECT_TRUE(plainAndShown(prompt, "<img src=")) << "shown as written, never as an image";
    EXPECT_DOUBLE_EQ(sceneRect(panel).right() - sceneRect(item("exchange-panel-close")).right(), 14);
    click(item("exchange-panel-close"));
    // Checked without a wait on purpose: a panel still fading out would be found here. The toggle
    // further down does fade, so there the test waits for the panel to go.
    EXPECT_EQ(item("exchange-panel"), nullptr) << "closed without the fade";
    EXPECT_FALSE(state->exchangesAnimated());
    click(item("agent-tree-exchanges"));
    ASSERT_TRUE(waitUntil([&] { return item("exchange-panel") != nullptr; }));
    click(item("agent-tree-exchanges"));
    EXPECT_TRUE(waitUntil([&] { return item("exchange-panel") == nullptr; }));

    // A member's dialog with its messages; an instruction waits, then the agent's turn ends it.
    click(item("agent-node-M1"));
    ASSERT_TRUE(waitUntil([&] { return item("agent-dialog") != nullptr; }));
    QQuickItem* message = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (message = item("agent-message-M1-m2")) != nullptr; }));
    QQuickItem* body = findItem(message, [](QQuickItem* i) { return i->objectName() == "agent-card-body"; });
    EXPECT_TRUE(plainAndShown(body, "<img src="));
    click(item("agent-dialog-field"));
    // Typed key by key as a user would, which works byte by byte because the text is plain ASCII.
    for (const char key : QByteArrayLiteral("Ajoute un test")) QTest::keyClick(window, key);
    // A click on a disabled button would be lost, so the test waits until the typed text has
    // enabled it.
    ASSERT_TRUE(waitUntil([&] { return item("agent-dialog-send")->isEnabled(); }));
    click(item("agent-dialog-send"));
    // Reads the newest instruction from the model on every call, because its status and result
    // change while the test waits. The result is empty when nothing was sent, and the assertion
    // below rules that out before anything dereferences it.
    const auto instruction = [&]() -> std::optional<ConversationCall> {
        const QList<ConversationCall> sent = model().userInstructions("M1");
        return sent.isEmpty() ? std::nullopt : std::optional(sent.last());
    };
    ASSERT_TRUE(instruction()) << qPrintable(model().errorText().value_or(""));
    // The waiting row is named after the instruction's id, so this finds the row of this very
    // instruction, and the same name must be gone once it is complete.
    ASSERT_TRUE(waitUntil([&] { return item("agent-waiting-" + instruction()->id) != nullptr; }));
    EXPECT_TRUE(item("agent-dialog-field")->property("text").toString().isEmpty()) << "a queued instruction clears the field";
    // A whole agent turn has to run here, hence the limit of 30 seconds.
    ASSERT_TRUE(waitWithClock([&] { return instruction()->status == "complete"; }, 30000))
        << qPrintable(instruction()->status);
    EXPECT_EQ(instruction()->result, "C’est fait.");
    EXPECT_TRUE(waitUntil([&] { return item("agent-waiting-" + instruction()->id) == nullptr; }))
        << "a finished instruction waits no more";

    // A click on the dimmed backdrop closes the dialog.
    QQuickItem* backdrop = item("agent-dialog-backdrop");
    ASSERT_NE(backdrop, nullptr);
    // Five points in from the backdrop's corner, the click misses the dialog that lies over its
    // middle.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, backdrop->mapToScene(QPointF(5, 5)).toPoint());
    EXPECT_TRUE(waitUntil([&] { return item("agent-dialog") == nullptr; }));
    EXPECT_FALSE(state->dialogOpen());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// The hint at the bottom left never runs under the zoom bar and is never cut: in a narrower pane
// it takes two lines in the room left of the bar, or stands aside.
TEST_F(AgentTreeWindowTest, TheHintKeepsLeftOfTheZoomBar)
{
    seedTeam();
    open();
    openTree();
    // The window only gets narrower, so the hint goes from having room to having to wrap or give
    // way.
    for (const int width : {1440, 1200, 1000, 800}) {
        SCOPED_TRACE(width);
        window->resize(width, 900);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        // The polish settles the layout once; the short pause lets changes that follow from it
        // arrive before anything is measured.
        QTest::qWait(50);
        QQuickItem* hint = item("agent-tree-hint");
        QQuickItem* bar = item("agent-tree-controls");
        // Only the widest window must show the hint. In the others a missing hint is a right
        // outcome, and the next line goes on to the following width.
        if (width == 1440) ASSERT_NE(hint, nullptr) << "shown where there is room";
        if (!hint || !bar) continue;
        const QRectF shown = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->height()));
        const QRectF zoom = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        EXPECT_LE(shown.right(), zoom.left()) << "hint up to " << shown.right() << ", bar from " << zoom.left();
        // Without a least width, a hint squeezed to a sliver would pass the check against the bar.
        EXPECT_GE(shown.width(), 60);
        EXPECT_FALSE(hint->property("truncated").toBool())
            << "in a pane " << item("agent-tree-pane")->width() << " wide, " << shown.width() << " for the hint";
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// build/screenshots/agent-tree-{light,dark}.png with the exchanges open, agent-dialog.png.
TEST_F(AgentTreeWindowTest, Screenshots)
{
    seedTeam();
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString appearance : {"light", "dark"}) {
        app->setAppearance(appearance);
        // The first round makes the model and opens the window; the second opens a new window on
        // the same model, so the team is seeded just once. The appearance is set before either
        // window is built.
        if (!hasModel()) open();
        else openWindow(model());
        openTree();
        click(item("agent-tree-exchanges"));
        ASSERT_TRUE(waitUntil([&] { return item("exchange-row-CM2") != nullptr; }));
        // Waiting for full opacity keeps a half-faded panel out of the picture.
        ASSERT_TRUE(waitUntil([&] { return item("exchange-panel")->opacity() == 1; }));
        EXPECT_TRUE(picture().save(folder + "/agent-tree-" + appearance + ".png"));
        if (appearance == "light") {
            // The exchanges are put away first, so that the dialog is pictured without them. This
            // shot is taken in the light round alone.
            click(item("agent-tree-exchanges"));
            ASSERT_TRUE(waitUntil([&] { return item("exchange-panel") == nullptr; }));
            click(item("agent-node-M1"));
            ASSERT_TRUE(waitUntil([&] { return item("agent-message-M1-m2") != nullptr; }));
            EXPECT_TRUE(picture().save(folder + "/agent-dialog.png"));
        }
        closeWindow();
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}
