/*
 * Builds session folders in the sandbox and checks that two scanners find the subagents of one
 * parent thread and their status. The local scanner reads the files directly; the remote one
 * produces a shell command whose printed JSON lines are parsed back into updates. One shared
 * fixture and one expected list serve both, so a rule changed in one scanner has to be changed in
 * the other. Files are dated relative to today, because the scan depends on the current date.
 */
#include "runtime/ravev/RavevRolloutScanner.h"
#include "runtime/ravev/RemoteRavevRolloutScanner.h"

#include "runtime/Utilities.h"
#include "support/Sandbox.h"

#include <QDateTime>
#include <QDir>
#include <gtest/gtest.h>

namespace {
const QString parent = QStringLiteral("P-1");

QString profile()
{
    return Sandbox::root() + QStringLiteral("/profile");
}

// A rollout file in the day folder `offset` days from today.
void rollout(int offset, const QString& name, const QByteArray& firstLine, const QByteArray& rest = {})
{
    const QString folder = profile() + QStringLiteral("/sessions/") +
                           QDate::currentDate().addDays(offset).toString(QStringLiteral("yyyy/MM/dd"));
    // The day folder has to exist before the file is written. Writing the same name on the same
    // day again replaces the earlier content, which later tests rely on.
    QDir().mkpath(folder);
    Sandbox::writeFile(folder + u'/' + name, firstLine + rest);
}

// extra is inserted right after the closing quote of the parent id, so it must begin with its own
// comma. The line feed at the end matters, since a first line without one counts as unfinished.
QByteArray meta(const char* id, const char* parentID, const char* extra = "")
{
    return QByteArray(R"({"type":"session_meta","payload":{"id":")") + id + R"(","parent_thread_id":")" + parentID +
           "\"" + extra + "}}\n";
}

QByteArray event(const char* type)
{
    return QByteArray(R"({"type":"event_msg","payload":{"type":")") + type + "\"}}\n";
}

SubagentUpdate update(const QString& id, std::optional<QString> name, SubagentStatus status)
{
    return SubagentUpdate{id, name, status, Provider::ravev};
}

// Three files count: b today, a yesterday and c tomorrow. In b the last end event wins over the
// earlier abort and the line that is not JSON is skipped; in a the empty path gives way to the
// nickname; c has no end event and is running. The others must be ignored for another parent, an
// unfinished first line, a wrong prefix or extension, or a day too far ahead.
void writeFixture()
{
    rollout(0, "rollout-b.jsonl", meta("b", "P-1", R"(,"agent_path":"/agents/relecteur.toml")"),
            event("turn_aborted") + event("task_complete") + "pas du JSON\n");
    rollout(-1, "rollout-a.jsonl", meta("a", "P-1", R"(,"agent_path":"","agent_nickname":"Ada")"), event("task_failed"));
    rollout(1, "rollout-c.jsonl", meta("c", "P-1"), event("agent_message"));
    rollout(0, "rollout-other.jsonl", meta("x", "P-2"));
    rollout(0, "rollout-partial.jsonl", R"({"type":"session_meta","payload":{"id":"p")");
    rollout(0, "notes.jsonl", meta("n", "P-1"));
    rollout(0, "rollout-d.json", meta("d", "P-1"));
    rollout(2, "rollout-far.jsonl", meta("far", "P-1"));
}

const QList<SubagentUpdate> expectedFixture{
    update("a", "Ada", SubagentStatus::failed),
    update("b", "relecteur.toml", SubagentStatus::completed),
    update("c", std::nullopt, SubagentStatus::running),
};
} // namespace

TEST(RavevRolloutScanner, FindsTheParentsSubagentsOverThreeDays)
{
    writeFixture();
    EXPECT_EQ(RavevRolloutScanner::scan(profile(), parent, Date::now()), expectedFixture);
    // A repeated scan of unchanged files has to give the same list again.
    EXPECT_EQ(RavevRolloutScanner::scan(profile(), parent, Date::now()), expectedFixture);

    // The first line completed later: found on the next scan.
    rollout(0, "rollout-partial.jsonl", meta("p", "P-1"), event("task_complete"));
    QList<SubagentUpdate> expected = expectedFixture;
    // p lies in today's folder but comes after c from tomorrow's, so the results follow the ids
    // and not the days.
    expected.append(update("p", std::nullopt, SubagentStatus::completed));
    EXPECT_EQ(RavevRolloutScanner::scan(profile(), parent, Date::now()), expected);

    // A profile without any folder gives an empty list and not an error.
    EXPECT_TRUE(RavevRolloutScanner::scan(profile() + "/missing", parent, Date::now()).isEmpty());
}

TEST(RavevRolloutScanner, ReadsOnlyTheTailForTheStatus)
{
    // An end event followed by more than 64 KiB of other lines no longer decides.
    QByteArray filler;
    while (filler.size() < 70000) filler += R"({"type":"event_msg","payload":{"type":"token_count"}})" "\n";
    // The subagent is still reported, because its identity comes from the first line, however far
    // that lies from the tail. Without an end event in reach its status falls back to running.
    rollout(0, "rollout-long.jsonl", meta("l", "P-1"), event("task_complete") + filler);
    EXPECT_EQ(RavevRolloutScanner::scan(profile(), parent, Date::now()),
              QList<SubagentUpdate>{update("l", std::nullopt, SubagentStatus::running)});
}

TEST(RavevRolloutScanner, AWindowStartingInsideACharacterStillReadsTheEnd)
{
    // A long message of two-byte characters, then the end event, at each parity of the window's
    // start: one of them falls between the two bytes of a character.
    for (const QByteArray& padding : {QByteArray(), QByteArray(" ")}) {
        // 40,000 characters of two bytes make 80,000 bytes, more than the 64 KiB window, so the
        // window starts inside this message.
        const QByteArray message =
            R"({"type":"event_msg","payload":{"type":"agent_message","message":")" + QByteArray("\xc3\xa9").repeated(40000) + "\"}}\n";
        // One byte of padding at the end moves the window's start by one byte. The file name is
        // the same in both rounds, so a single subagent is found each time.
        rollout(0, "rollout-accents.jsonl", meta("e", "P-1"), message + event("task_complete") + padding);
        EXPECT_EQ(RavevRolloutScanner::scan(profile(), parent, Date::now()),
                  QList<SubagentUpdate>{update("e", std::nullopt, SubagentStatus::completed)})
            << "padding " << padding.size();
    }
}

TEST(RemoteRavevRolloutScanner, ProgramReportsLikeTheLocalScan)
{
    writeFixture();
    // With false the program makes one pass and ends by itself, so its whole output can be
    // compared.
    const ShortRunResult run =
        runShort("/bin/sh", {"-c", RemoteRavevRolloutScanner::command(profile(), parent, false)}, {}, 20);
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    QList<SubagentUpdate> updates;
    for (const QString& line : run.output.split('\n', Qt::SkipEmptyParts)) {
        const auto parsed = RemoteRavevRolloutScanner::update(line);
        ASSERT_TRUE(parsed) << line.toStdString();
        updates.append(*parsed);
    }
    EXPECT_EQ(updates, expectedFixture);
}

TEST(RemoteRavevRolloutScanner, WatchPrintsChangesUntilInputEnds)
{
    rollout(0, "rollout-w.jsonl", meta("w", "P-1"));
    // Standard input stays open for 2 s, then the watch must end by itself.
    const QString script = QStringLiteral("(sleep 2) | ") + RemoteRavevRolloutScanner::command(profile(), parent, true);
    const ShortRunResult run = runShort("/bin/sh", {"-c", script}, {}, 20);
    EXPECT_EQ(run.status, 0);
    // The state does not change during those two seconds, so one line is expected however often
    // the watch looks.
    EXPECT_EQ(run.output, R"({"id": "w", "name": null, "status": "running"})");
}

TEST(RemoteRavevRolloutScanner, CommandAndUpdateLines)
{
    // The apostrophe checks the quoting: the shell text closes the quote, adds an escaped
    // apostrophe and opens it again. The last argument appends "watch", and -u keeps Python from
    // holding back lines written to a pipe.
    const QString command = RemoteRavevRolloutScanner::command("~/.zudev/profiles/A/ravev", "it's", true);
    EXPECT_TRUE(command.startsWith("python3 -u -c '"));
    EXPECT_TRUE(command.endsWith(" " + remotePathExpression("~/.zudev/profiles/A/ravev") + " 'it'\\''s' watch"));

    struct Case {
        const char* name;
        QString line;
        std::optional<SubagentUpdate> expected;
    };
    // The id must be non-empty and the status one of the known words, or the line is rejected. A
    // null name is accepted and stays empty.
    const QList<Case> cases{
        {"named", R"({"id":"a","name":"Ada","status":"completed"})", update("a", "Ada", SubagentStatus::completed)},
        {"null name", R"({"id":"a","name":null,"status":"failed"})", update("a", std::nullopt, SubagentStatus::failed)},
        {"other status", R"({"id":"a","status":"paused"})", std::nullopt},
        {"no id", R"({"status":"running"})", std::nullopt},
        {"empty id", R"({"id":"","status":"running"})", std::nullopt},
        {"not JSON", "running", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoteRavevRolloutScanner::update(c.line), c.expected);
    }
}
