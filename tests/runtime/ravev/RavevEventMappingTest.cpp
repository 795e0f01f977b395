/*
 * Feeds agent events, written as JSON, to the mapping functions and compares the results with
 * expected values, mostly from tables of named cases. The same items are mapped for different
 * uses: a timeline row with title and detail, a one-line activity text, and a list of subagent
 * states. What comes out depends on the item's type together with the event type, and an empty
 * optional or list means the event shows nothing. Separate checks after the tables cover generated
 * ids, length limits and blank labels.
 */
#include "runtime/ravev/RavevEventMapping.h"

#include "support/ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
// Text that does not parse gives an empty object without an error. A typing mistake in a fixture
// therefore looks like an item without a type, which maps to nothing.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

using Kind = ActivityTimelineEvent::Kind;

// Left out, succeeded stays empty, meaning no outcome is known. In the tables it is set just for
// completed commands with a usable exit code.
ActivityTimelineEvent row(const QString& id, Kind kind, const QString& title, std::optional<QString> detail,
                          const QString& symbol, bool complete, std::optional<bool> succeeded = std::nullopt)
{
    return ActivityTimelineEvent{id, kind, title, detail, symbol, Date{1'800'000'000.0}, complete, succeeded};
}
} // namespace

TEST(RavevEventMapping, TimelineRowsByItemKind)
{
    ManualClock clock;
    // One character over the title limit, while line240 sits exactly on it. The short message fits
    // in the title and has no detail; the long one has its title cut to 240 characters and keeps
    // the full text as detail.
    const QString longLine(241, QLatin1Char('x'));
    const QString line240(240, QLatin1Char('y'));
    struct Case {
        const char* name;
        QJsonObject item;
        QString eventType;
        // Empty when the event must produce no row, as for an unknown or missing type, an updated
        // command, a blank message or a message that has merely started.
        std::optional<ActivityTimelineEvent> expected;
    };
    // A command's detail joins up to three parts with blank lines: the command after "$ ", the
    // exit code and the output. Parts without a value are left out, so "make" with code 2 and
    // "boom" gives all three, while a started "ls -la" gives one. A blank command becomes
    // "Commande", and an empty aggregated_output falls back to output. The code 1e300 fits no
    // integer, so both its line and the success flag are dropped. Reasoning takes its title from
    // the first non-blank line, and file changes skip entries without a path.
    const QList<Case> cases{
        {"command started", json(R"({"id":"c1","type":"command_execution","command":"ls -la"})"), "item.started",
         row("ravev:NS:c1", Kind::tool, "Exécute une commande", "$ ls -la", "terminal", false)},
        {"command failed",
         json(R"({"id":"c1","type":"command_execution","command":"make","exit_code":2,"aggregated_output":"boom\n"})"),
         "item.completed",
         row("ravev:NS:c1", Kind::tool, "Commande exécutée", "$ make\n\nCode de sortie : 2\n\nboom", "terminal", true,
             false)},
        {"command blank, output fallback",
         json(R"({"id":"c2","type":"command_execution","command":"  ","exit_code":0,"aggregated_output":"","output":"ok"})"),
         "item.completed",
         row("ravev:NS:c2", Kind::tool, "Commande exécutée", "Commande\n\nCode de sortie : 0\n\nok", "terminal", true,
             true)},
        {"exit code beyond any integer",
         json(R"({"id":"c3","type":"command_execution","command":"make","exit_code":1e300})"), "item.completed",
         row("ravev:NS:c3", Kind::tool, "Commande exécutée", "$ make", "terminal", true)},
        {"command updated", json(R"({"id":"c1","type":"command_execution","command":"ls"})"), "item.updated",
         std::nullopt},
        {"file change",
         json(R"({"id":"f1","type":"file_change","changes":[{"path":"/a/b.txt"},{"kind":"x"},{"path":"/c.txt"}]})"),
         "item.completed", row("ravev:NS:f1", Kind::tool, "Modifie des fichiers", "/a/b.txt\n/c.txt", "pencil", true)},
        {"file change without paths", json(R"({"id":"f1","type":"file_change","changes":[]})"), "item.started",
         row("ravev:NS:f1", Kind::tool, "Modifie des fichiers", std::nullopt, "pencil", false)},
        {"reasoning started", json(R"({"id":"r1","type":"reasoning","text":"x"})"), "item.started",
         row("ravev:NS:r1", Kind::reasoning, "Réfléchit", std::nullopt, "sparkle", false)},
        {"reasoning with text", json(R"({"id":"r1","type":"reasoning","text":"\n\nPremier\nSecond"})"),
         "item.completed",
         row("ravev:NS:r1", Kind::reasoning, "Premier", "Premier\nSecond", "sparkle", true)},
        {"reasoning blank", json(R"({"id":"r1","type":"reasoning","text":"  "})"), "item.completed",
         row("ravev:NS:r1", Kind::reasoning, "Réflexion terminée", std::nullopt, "sparkle", true)},
        {"message short", QJsonObject{{"id", "m1"}, {"type", "agent_message"}, {"text", line240}}, "item.completed",
         row("ravev:NS:m1", Kind::message, line240, std::nullopt, "text.bubble", true)},
        {"message long", QJsonObject{{"id", "m1"}, {"type", "agent_message"}, {"text", longLine}}, "item.completed",
         row("ravev:NS:m1", Kind::message, longLine.left(240), longLine, "text.bubble", true)},
        {"message started", json(R"({"id":"m1","type":"agent_message","text":"Salut"})"), "item.started",
         std::nullopt},
        {"message blank", json(R"({"id":"m1","type":"agent_message","text":" \n "})"), "item.completed",
         std::nullopt},
        {"web search", json(R"({"id":"w1","type":"web_search","query":" qt 6 "})"), "item.started",
         row("ravev:NS:w1", Kind::tool, "Recherche sur le Web", "qt 6", "magnifyingglass", false)},
        {"deskhand tool",
         json(R"({"id":"t1","type":"mcp_tool_call","server":"deskhand_server","tool":"capture_window","result":"","output":"fait"})"),
         "item.completed",
         row("ravev:NS:t1", Kind::tool, "Contrôle les fenêtres : capture_window", "fait", "square.stack.3d.up", true)},
        {"other tool without name", json(R"({"id":"t2","type":"mcp_tool_call","server":"s","tool":3})"),
         "item.started", row("ravev:NS:t2", Kind::tool, "Utilise un outil", std::nullopt, "square.stack.3d.up", false)},
        {"unknown type", json(R"({"id":"u","type":"todo_list"})"), "item.completed", std::nullopt},
        {"missing type", json(R"({"id":"u"})"), "item.completed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The namespace sits between the prefix and the item's id. Start and completion of one
        // item thus give the same row id, as both c1 rows show, so they can be recognised as one
        // row.
        EXPECT_EQ(ravevTimelineEvent(c.item, c.eventType, QStringLiteral("NS")), c.expected);
    }
}

TEST(RavevEventMapping, RowIdsAndDetailLimit)
{
    const QJsonObject item = json(R"({"id":"c1","type":"command_execution","command":"ls"})");
    // Without a namespace its part and its colon disappear together, leaving "ravev:c1" and not
    // "ravev::c1".
    EXPECT_EQ(ravevTimelineEvent(item, "item.started", std::nullopt)->id, "ravev:c1");

    // The id is a number here and not text, so it is not used; a generated id of 36 characters
    // takes its place. Its value is unpredictable, which is why only the prefix and the length are
    // checked.
    const auto generated = ravevTimelineEvent(json(R"({"id":7,"type":"web_search"})"), "item.started", "NS");
    ASSERT_TRUE(generated);
    EXPECT_TRUE(generated->id.startsWith("ravev:NS:"));
    EXPECT_EQ(generated->id.size(), QStringLiteral("ravev:NS:").size() + 36);

    // However much the agent printed, the detail stops at 12000 characters and the mark.
    const QString huge = QString(13000, QLatin1Char('z')) + QStringLiteral("\nfin");
    // The message has 13,004 characters, so the detail keeps 12,000 and the mark, 12,001 in all.
    // The mark is added on top of the limit and not counted in it. The title is cut to 240 without
    // a mark.
    const auto message = ravevTimelineEvent(QJsonObject{{"id", "m"}, {"type", "agent_message"}, {"text", huge}},
                                            "item.completed", "NS");
    ASSERT_TRUE(message && message->detail);
    EXPECT_EQ(*message->detail, QString(12000, QLatin1Char('z')) + QStringLiteral("…"));
    EXPECT_EQ(message->title, QString(240, QLatin1Char('z')));

    // Limits count user-perceived characters: a flag is one character of two code points each.
    QString flags;
    // Each flag takes four UTF-16 units, two for each code point, so 241 flags are 964 units.
    for (int i = 0; i < 241; ++i) flags += QStringLiteral("🇫🇷");
    const auto flagged = ravevTimelineEvent(QJsonObject{{"id", "m"}, {"type", "agent_message"}, {"text", flags}},
                                            "item.completed", "NS");
    // 240 flags are 960 units. A limit counted in units would stop after 60 flags, and one that
    // ignored pairs could split a flag in two.
    EXPECT_EQ(flagged->title, flags.left(240 * 4));
    // The text is too long for the title but far below the detail limit, so it is kept whole and
    // gets no mark.
    EXPECT_EQ(flagged->detail, flags);
}

TEST(RavevEventMapping, ActivityLines)
{
    // Longer than the 160 characters an activity line keeps of a command; the cut leaves no mark.
    const QString longCommand = QString(200, QLatin1Char('c'));
    struct Case {
        const char* name;
        // These items carry no id: an activity line is plain text and does not need one.
        QJsonObject item;
        QString eventType;
        std::optional<QString> expected;
    };
    // Commands, searches and tools speak when they start, reasoning when it completes, and file
    // changes at both moments. A completed change names at most three files by the last part of
    // their path and counts the others: five files give three names and "et 2 autre(s)", while
    // exactly three give no count. Missing text falls back to a general wording for commands and
    // searches, but blank reasoning and an empty list of completed changes give no line. Messages
    // give none either.
    const QList<Case> cases{
        {"command", json(R"({"type":"command_execution","command":"  git status \n"})"), "item.started",
         "Exécute : git status"},
        {"long command", QJsonObject{{"type", "command_execution"}, {"command", longCommand}}, "item.started",
         "Exécute : " + longCommand.left(160)},
        {"command without text", json(R"({"type":"command_execution"})"), "item.started", "Exécute : Commande"},
        {"command completed", json(R"({"type":"command_execution","command":"ls"})"), "item.completed",
         std::nullopt},
        {"files started", json(R"({"type":"file_change"})"), "item.started", "Modifie des fichiers"},
        {"five files",
         json(R"({"type":"file_change","changes":[{"path":"/a/one.txt"},{"path":"two.c"},{"path":"/x/three.h"},{"path":"/four"},{"path":"/five"}]})"),
         "item.completed", "Modifie : one.txt, two.c, three.h et 2 autre(s)"},
        {"three files", json(R"({"type":"file_change","changes":[{"path":"/a"},{"path":"/b"},{"path":"/c"}]})"),
         "item.completed", "Modifie : a, b, c"},
        {"no files", json(R"({"type":"file_change","changes":[]})"), "item.completed", std::nullopt},
        {"reasoning", json(R"({"type":"reasoning","text":" Je lis le code. "})"), "item.completed",
         "Réflexion : Je lis le code."},
        {"reasoning blank", json(R"({"type":"reasoning","text":"  "})"), "item.completed", std::nullopt},
        {"search", json(R"({"type":"web_search","query":" météo "})"), "item.started", "Recherche : météo"},
        {"search blank", json(R"({"type":"web_search","query":""})"), "item.started", "Recherche sur le Web"},
        {"deskhand tool", json(R"({"type":"mcp_tool_call","server":"deskhand_server","tool":"capture_window"})"),
         "item.started", "Contrôle les fenêtres : capture_window"},
        {"tool", json(R"({"type":"mcp_tool_call","server":"git","tool":"log"})"), "item.started", "Utilise log"},
        {"updated", json(R"({"type":"web_search","query":"x"})"), "item.updated", std::nullopt},
        {"message", json(R"({"type":"agent_message","text":"x"})"), "item.completed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ravevActivity(c.item, c.eventType), c.expected);
    }
    const auto reasoning = ravevActivity(QJsonObject{{"type", "reasoning"}, {"text", QString(5000, 'r')}},
                                         "item.completed");
    // The limit applies to the agent's text alone: 4096 of the 5000 characters remain, with the
    // prefix and the mark added around them.
    EXPECT_EQ(reasoning, "Réflexion : " + QString(4096, 'r') + "…");
}

TEST(RavevEventMapping, SubagentUpdates)
{
    // Longer than the 64 characters a subagent's name may take from the prompt.
    const QString prompt100 = QString(100, QLatin1Char('p'));
    struct Case {
        const char* name;
        QJsonObject event;
        QList<SubagentUpdate> expected;
    };
    const auto update = [](const QString& id, std::optional<QString> name, SubagentStatus status) {
        return SubagentUpdate{id, name, status, Provider::ravev};
    };
    // Ids come from the receiver list and from the keys of agents_states, merged without
    // duplicates: ["b","a"] with states for c and a gives a, b, c. An id without a state, such as
    // b, counts as running, and so does a status that is missing, not text or still pending.
    // "shutdown" counts as completed; "errored", "not_found" and "interrupted" count as failed.
    // The first non-blank line of the prompt, trimmed, names every agent of the call; without a
    // prompt the name stays empty.
    const QList<Case> cases{
        {"ids from both lists, sorted",
         json(R"({"type":"item.updated","item":{"type":"collab_tool_call","receiver_thread_ids":["b","a"],
              "agents_states":{"c":{"status":"shutdown"},"a":{"status":"errored"}},"prompt":"\n  Cherche les tests \nensuite"}})"),
         {update("a", "Cherche les tests", SubagentStatus::failed),
          update("b", "Cherche les tests", SubagentStatus::running),
          update("c", "Cherche les tests", SubagentStatus::completed)}},
        {"statuses",
         json(R"({"item":{"type":"collab_tool_call","agents_states":{"1":{"status":"completed"},"2":{"status":"not_found"},
              "3":{"status":"interrupted"},"4":{"status":"pending_init"},"5":{},"6":{"status":3}}}})"),
         {update("1", std::nullopt, SubagentStatus::completed), update("2", std::nullopt, SubagentStatus::failed),
          update("3", std::nullopt, SubagentStatus::failed), update("4", std::nullopt, SubagentStatus::running),
          update("5", std::nullopt, SubagentStatus::running), update("6", std::nullopt, SubagentStatus::running)}},
        {"long prompt",
         QJsonObject{{"item", QJsonObject{{"type", "collab_tool_call"},
                                          {"receiver_thread_ids", QJsonArray{"x"}},
                                          {"prompt", prompt100}}}},
         {update("x", prompt100.left(64), SubagentStatus::running)}},
        {"other item", json(R"({"item":{"type":"agent_message","receiver_thread_ids":["x"]}})"), {}},
        {"no item", json(R"({"type":"turn.completed"})"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The event's own type does not matter, as the statuses case has none. An event without a
        // collab_tool_call item gives an empty list.
        EXPECT_EQ(ravevSubagentUpdates(c.event), c.expected);
    }
    // No text and blank text both give no label, so a caller never receives an empty name.
    EXPECT_EQ(subagentLabel(std::nullopt), std::nullopt);
    EXPECT_EQ(subagentLabel(QStringLiteral(" \n ")), std::nullopt);
}
