/*
 * Runs the agent tree's layout functions as pure calls, with no model, store or view behind them.
 * Small builders fill the input structs; the node list then goes to worldPositions(), and its
 * points go on to bounds(), while fitScale() gets its rectangles by hand. The tests share no
 * state, so each can run alone. Teams built here are rooted at chat "R", which the expected ids
 * and parents rely on.
 */
#include "state/teams/AgentTreeLayout.h"

#include <gtest/gtest.h>

// The node list, its world layout, its bounds and the fitting scale, from plain inputs.
namespace {
AgentTeamMember member(const QString& id, const QString& parent, const QString& name = QString())
{
    return {"TEAM", id, parent, name.isEmpty() ? "Agent " + id : name, "Rôle " + id, Date{1'800'000'000.0}};
}
AgentTeam team(const QList<AgentTeamMember>& members)
{
    return {"TEAM", "R", "RM", "Équipe", "Raison", Date{1'800'000'000.0}, members};
}
ChatThread thread(const QString& id, const QString& title)
{
    ChatThread chat;
    chat.id = id;
    chat.title = title;
    return chat;
}
SubagentRecord native(const QString& id, SubagentStatus status = SubagentStatus::running,
                      Provider provider = Provider::claude)
{
    return {id, "Sous " + id, status, provider, Date{}};
}
ConversationCall call(const QString& target, const QString& status)
{
    // The id joins target and status, so two calls to one agent stay distinct as long as their
    // statuses differ. The dates are all the same default and cannot rank the calls.
    return {"C" + target + status, "R", "RM", target, "p", "team_task", status, std::nullopt, Date{}};
}
QStringList ids(const QList<AgentGraphNode>& nodes)
{
    QStringList list;
    for (const AgentGraphNode& node : nodes) list.append(node.id);
    return list;
}
} // namespace

TEST(AgentTreeLayout, StatusLabels)
{
    // Labels match the exact lowercase word: "RUNNING", an empty text, a null and "cancelled" all
    // end at "Prêt".
    const struct {
        std::optional<QString> status;
        QString label;
    } cases[] = {{std::nullopt, "Prêt"},          {"queued", "En attente"}, {"running", "En cours"},
                 {"complete", "Terminé"},         {"failed", "Échec"},      {"cancelled", "Prêt"},
                 {"", "Prêt"},                    {"RUNNING", "Prêt"}};
    // value_or lets a failure message tell a null status, printed as (none), from an empty one.
    for (const auto& c : cases) EXPECT_EQ(AgentTreeLayout::statusLabel(c.status), c.label) << c.status.value_or("(none)").toStdString();
}

TEST(AgentTreeLayout, NodeLists)
{
    // The inputs are filled by position: open chat id, its title, team, loaded chats, busy chat
    // ids, calls, native sub-agents. The expected order is root, members, natives. A member's
    // depth is 1 plus the number of member parents above it, capped at 3: M4 has three above it,
    // which would give 4, and stays at 3. The same cap ends the walk through a loop of parents.
    const struct {
        const char* name;
        AgentTreeInputs inputs;
        QStringList ids;
        QList<int> depths;
    } cases[] = {
        {"chat alone", {"A", "Seul", std::nullopt, {}, {}, {}, {}}, {"A"}, {0}},
        {"members then natives",
         {"R", "Racine", team({member("M1", "R"), member("M2", "R")}), {}, {}, {}, {native("n1"), native("n2")}},
         {"R", "M1", "M2", "native:n1", "native:n2"}, {0, 1, 1, 1, 1}},
        {"opened on a member: rooted at the team's root",
         {"M1", "Membre", team({member("M1", "R")}), {}, {}, {}, {}}, {"R", "M1"}, {0, 1}},
        {"chain of four: depths 1, 2, 3, 3",
         {"R", "", team({member("M1", "R"), member("M2", "M1"), member("M3", "M2"), member("M4", "M3")}), {}, {}, {}, {}},
         {"R", "M1", "M2", "M3", "M4"}, {0, 1, 2, 3, 3}},
        {"parent chat gone: depth 1", {"R", "", team({member("M1", "GONE")}), {}, {}, {}, {}}, {"R", "M1"}, {0, 1}},
        {"parents in a loop stop at 3",
         {"R", "", team({member("M1", "M2"), member("M2", "M1")}), {}, {}, {}, {}}, {"R", "M1", "M2"}, {0, 3, 3}},
        {"repeated sub-agent id keeps the first",
         {"A", "", std::nullopt, {}, {}, {}, {native("x"), native("y"), native("x", SubagentStatus::failed)}},
         {"A", "native:x", "native:y"}, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        const QList<AgentGraphNode> nodes = AgentTreeLayout::nodes(c.inputs);
        EXPECT_EQ(ids(nodes), c.ids) << c.name;
        QList<int> depths;
        for (const AgentGraphNode& node : nodes) depths.append(node.depth);
        EXPECT_EQ(depths, c.depths) << c.name;
    }
}

TEST(AgentTreeLayout, NodeTexts)
{
    // One member per rule: M1 has no call, M2 is busy although its call is finished, M3 has a
    // finished call then a running one, M4 has a status without a label.
    AgentTreeInputs inputs{"M1", "Titre du membre",
                           team({member("M1", "R", "Testeur"), member("M2", "R"), member("M3", "R"), member("M4", "R")}),
                           {thread("R", "Titre racine")},
                           {"M2"},
                           {call("M2", "complete"), call("M3", "complete"), call("M3", "running"), call("M4", "weird")},
                           {native("a", SubagentStatus::running, Provider::ravev),
                            native("b", SubagentStatus::completed, Provider::openrouter),
                            native("c", SubagentStatus::failed, Provider::claude)}};
    const QList<AgentGraphNode> nodes = AgentTreeLayout::nodes(inputs);
    // Root, four members and three sub-agents make 8; the assert ends the test before an index
    // could pass the end of a shorter list.
    ASSERT_EQ(nodes.size(), 8);
    EXPECT_EQ(nodes[0], (AgentGraphNode{"R", std::nullopt, "Agent principal", "Titre racine", "Prêt", false, 0, false}));
    EXPECT_EQ(nodes[1], (AgentGraphNode{"M1", "R", "Testeur", "Rôle M1", "Prêt", false, 1, false})) << "no call, idle";
    EXPECT_EQ(nodes[2].state, "En cours") << "busy chat wins over its finished call";
    EXPECT_TRUE(nodes[2].running);
    EXPECT_EQ(nodes[3].state, "En cours") << "latest call running";
    EXPECT_TRUE(nodes[3].running);
    EXPECT_EQ(nodes[4].state, "Prêt") << "unknown status";
    EXPECT_EQ(nodes[5], (AgentGraphNode{"native:a", "R", "Sous a", "Sous-agent Ravev", "En cours", true, 1, true}));
    EXPECT_EQ(nodes[6].role, "Sous-agent OpenRouter");
    EXPECT_EQ(nodes[6].state, "Terminé");
    EXPECT_FALSE(nodes[6].running);
    EXPECT_EQ(nodes[7].state, "Échec");

    // The root chat not loaded: the pane's own title; busy root runs.
    inputs.threads.clear();
    inputs.busyThreads = {"R"};
    const AgentGraphNode root = AgentTreeLayout::nodes(inputs).first();
    EXPECT_EQ(root.role, "Titre du membre");
    EXPECT_EQ(root.state, "En cours");
    EXPECT_TRUE(root.running);
}

TEST(AgentTreeLayout, WorldPositionsBoundsAndFit)
{
    // A card is 184 × 86, centred on its point; neighbours are 222 apart and levels 174. Four
    // cards sit at x = (i − 1.5) × 222, from −333 to 333. The bounds add half a card on each side:
    // left −333 − 92 = −425, width 666 + 184 = 850, height 174 + 86 = 260.
    const struct {
        const char* name;
        AgentTreeInputs inputs;
        QList<QPointF> points; // in node order
        QRectF bounds;
    } cases[] = {
        {"one node", {"A", "", std::nullopt, {}, {}, {}, {}}, {{0, 0}}, {-92, -43, 184, 86}},
        {"level of four, members first",
         {"R", "", team({member("M1", "R"), member("M2", "R")}), {}, {}, {}, {native("n1"), native("n2")}},
         {{0, 0}, {-333, 174}, {-111, 174}, {111, 174}, {333, 174}},
         {-425, -43, 850, 260}},
        {"chain of three",
         {"R", "", team({member("M1", "R"), member("M2", "M1"), member("M3", "M2")}), {}, {}, {}, {}},
         {{0, 0}, {0, 174}, {0, 348}, {0, 522}},
         {-92, -43, 184, 608}},
    };
    for (const auto& c : cases) {
        const QList<AgentGraphNode> nodes = AgentTreeLayout::nodes(c.inputs);
        const QHash<QString, QPointF> world = AgentTreeLayout::worldPositions(nodes);
        ASSERT_EQ(nodes.size(), c.points.size()) << c.name;
        // value() gives (0, 0) for an absent id, so a lost root would still pass the point check
        // below; comparing the sizes catches it.
        EXPECT_EQ(world.size(), nodes.size()) << c.name;
        for (qsizetype i = 0; i < nodes.size(); ++i) EXPECT_EQ(world.value(nodes[i].id), c.points[i]) << c.name << " " << i;
        // values() comes in hash order, so the bounds must not depend on the order of the points.
        EXPECT_EQ(AgentTreeViewport::bounds(world.values()), c.bounds) << c.name;
    }
    // Without points the bounds are those of one card at the origin, which keeps a usable size to
    // divide by.
    EXPECT_EQ(AgentTreeViewport::bounds({}), QRectF(-92, -43, 184, 86));

    // The expected scales are the smaller of (width − 72) ÷ bounds width and (height − 180) ÷
    // bounds height, capped at 1: 500 − 72 = 428 over 850, 484 − 180 = 304 over 608. At 60 × 100
    // both differences are negative, so 1 takes their place and 1 ÷ 184 wins over 1 ÷ 86.
    const struct {
        const char* name;
        QRectF bounds;
        QSizeF viewport;
        double scale;
    } fits[] = {
        {"never enlarged", {-92, -43, 184, 86}, {600, 500}, 1},
        {"60 × 100 pane: 1 ÷ the larger side", {-92, -43, 184, 86}, {60, 100}, 1.0 / 184},
        {"width decides", {-425, -43, 850, 260}, {500, 900}, 428.0 / 850},
        {"height decides", {-92, -43, 184, 608}, {900, 484}, 304.0 / 608},
    };
    for (const auto& f : fits) EXPECT_DOUBLE_EQ(AgentTreeViewport::fitScale(f.bounds, f.viewport), f.scale) << f.name;
}
