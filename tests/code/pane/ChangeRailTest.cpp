/*
 * Tests the rail beside a chat in four groups. Plain functions turn goals, change records,
 * subagents and measured heights into labels and numbers, mostly checked by tables of cases.
 * Sources are gathered from messages and attachments, first from lists in memory, then from a
 * store on disk. The lifecycle receives whole snapshots of its inputs and reacts to what changed
 * by calling services, here replaced by CallLog, so the tests check the calls and their order. The
 * capture watcher polls a real folder on a manual clock: a test advances the time, then waits for
 * the pass.
 */
#include "code/pane/ChangeRail.h"

#include "model/StoreFixture.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <utime.h>

namespace {
TurnFileChange change(const QString& path, const QString& status, std::optional<qint64> additions = 1,
                      std::optional<qint64> deletions = 0)
{
    return {path, status, additions, deletions};
}

TurnChanges record(const QString& messageID, QList<TurnFileChange> files = {}, bool trees = true)
{
    TurnChanges changes;
    changes.messageID = messageID;
    changes.threadID = QStringLiteral("T");
    changes.files = std::move(files);
    // Without trees the record still lists its files, but the lifecycle prefetches nothing for it.
    if (trees) {
        changes.beforeTree = QStringLiteral("b");
        changes.afterTree = QStringLiteral("a");
    }
    return changes;
}

TEST(ChangeRailRules, Cadence)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Seconds are cut to whole ones, so 60.9 is read as 60. Whole days are tried first, then whole
    // hours, then minutes: 172800 is 2 days, 90000 is 25 hours since it is no whole number of
    // days, and 5400 is 90 minutes. Minutes are cut too, with a minimum of 1, so 90 and 30 both
    // give 1. Values below one second, not finite or as large as 1e300 get the label for one
    // minute.
    const struct {
        double interval;
        const char* expected;
    } cases[] = {
        {60, "Toutes les minutes"},       {90, "Toutes les 1 minutes"},   {30, "Toutes les 1 minutes"},
        {120, "Toutes les 2 minutes"},    {5400, "Toutes les 90 minutes"}, {3600, "Toutes les heures"},
        {7200, "Toutes les 2 heures"},    {90000, "Toutes les 25 heures"}, {86400, "Tous les jours"},
        {172800, "Tous les 2 jours"},     {60.9, "Toutes les minutes"},   {0, "Toutes les minutes"},
        {0.5, "Toutes les minutes"},      {-5, "Toutes les minutes"},     {nan, "Toutes les minutes"},
        {infinity, "Toutes les minutes"}, {1e300, "Toutes les minutes"},  {-1e300, "Toutes les minutes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangeRail::scheduleCadence(c.interval), QString::fromUtf8(c.expected)) << c.interval;
}

TEST(ChangeRailRules, ScheduledGoalNeedsAnActiveContinuingGoalWithANextRun)
{
    // With only a text and a date set, the goal passes, so its defaults are active and continuing.
    // Each later copy breaks one condition.
    ThreadGoal goal;
    goal.text = QStringLiteral("Livrer");
    goal.nextRunAt = Date{1'800'000'000.0};
    EXPECT_TRUE(ChangeRail::scheduledGoal(goal));
    EXPECT_FALSE(ChangeRail::scheduledGoal(std::nullopt));
    for (GoalStatus status : {GoalStatus::paused, GoalStatus::completed, GoalStatus::cancelled}) {
        ThreadGoal other = goal;
        other.status = status;
        EXPECT_FALSE(ChangeRail::scheduledGoal(other));
    }
    ThreadGoal manual = goal;
    manual.autoContinueEnabled = false;
    EXPECT_FALSE(ChangeRail::scheduledGoal(manual));
    ThreadGoal unscheduled = goal;
    unscheduled.nextRunAt.reset();
    EXPECT_FALSE(ChangeRail::scheduledGoal(unscheduled));
}

TEST(ChangeRailRules, VisibleSummary)
{
    // Differs from the expected total of each record below, so a wrong fallback to the working
    // tree would show.
    const CodeChangeSummary tree{2, 5, 1, true};
    TurnChanges failed = record(QStringLiteral("M"), {change(QStringLiteral("a"), QStringLiteral("M"))});
    failed.error = QStringLiteral("git a échoué");
    // Being busy hides both the record and the tree. Otherwise a record without an error is
    // summed, even an empty one, and the tree is used only when there is no record. In the first
    // case 10 + 4 gives 14; the file without counts is still one of the 3 files but makes the
    // total inexact.
    const struct {
        const char* name;
        bool busy;
        std::optional<TurnChanges> turn;
        std::optional<CodeChangeSummary> expected;
    } cases[] = {
        {"record with an uncounted file",
         false,
         record(QStringLiteral("M"), {change(QStringLiteral("a"), QStringLiteral("A"), 10, 0),
                                      change(QStringLiteral("b"), QStringLiteral("M"), 4, 0),
                                      change(QStringLiteral("c"), QStringLiteral("M"), std::nullopt, std::nullopt)}),
         CodeChangeSummary{3, 14, 0, false}},
        {"exact record", false, record(QStringLiteral("M"), {change(QStringLiteral("a"), QStringLiteral("M"), 2, 3)}),
         CodeChangeSummary{1, 2, 3, true}},
        {"empty record", false, record(QStringLiteral("M")), CodeChangeSummary{0, 0, 0, true}},
        {"failed record ignores the tree", false, failed, std::nullopt},
        {"no record: the working tree", false, std::nullopt, tree},
        {"busy", true, record(QStringLiteral("M"), {change(QStringLiteral("a"), QStringLiteral("M"))}), std::nullopt},
        {"busy without record", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ChangeRail::visibleSummary(c.busy, c.turn, tree), c.expected) << c.name;
}

TEST(ChangeRailRules, OutputsKeepOnlyAddedAndUntrackedInOrder)
{
    EXPECT_TRUE(ChangeRail::outputFiles(std::nullopt).isEmpty());
    // Statuses are compared whole: "A " with its trailing space isn't taken for "A". The kept
    // files stay in the order of the record; sorted by path, sub/a.txt would come first.
    const TurnChanges mixed = record(
        QStringLiteral("M"),
        {change(QStringLiteral("u.txt"), QStringLiteral("??")), change(QStringLiteral("m.txt"), QStringLiteral("M")),
         change(QStringLiteral("d.txt"), QStringLiteral("D")), change(QStringLiteral("sp.txt"), QStringLiteral("A ")),
         change(QStringLiteral("sub/a.txt"), QStringLiteral("A")), change(QStringLiteral("r.txt"), QStringLiteral("R"))});
    QStringList paths;
    for (const TurnFileChange& file : ChangeRail::outputFiles(mixed)) paths << file.path;
    EXPECT_EQ(paths, (QStringList{QStringLiteral("u.txt"), QStringLiteral("sub/a.txt")}));
}

TEST(ChangeRailRules, Subagents)
{
    auto agent = [](SubagentStatus status, Provider provider = Provider::ravev) {
        SubagentRecord record;
        record.status = status;
        record.provider = provider;
        return record;
    };
    using S = SubagentStatus;
    // Counts come out as running, completed, failed, whatever the order of the list, and a count
    // of zero is left out. The word for completed takes an s at 2.
    const struct {
        QList<SubagentRecord> list;
        const char* expected;
    } summaries[] = {
        {{}, ""},
        {{agent(S::running), agent(S::running), agent(S::completed)}, "2 en cours · 1 terminé"},
        {{agent(S::failed), agent(S::completed), agent(S::completed)}, "2 terminés · 1 en échec"},
        {{agent(S::completed), agent(S::failed), agent(S::running)}, "1 en cours · 1 terminé · 1 en échec"},
    };
    for (const auto& c : summaries) EXPECT_EQ(ChangeRail::subagentSummary(c.list), QString::fromUtf8(c.expected));

    // claude has its own symbol, while for the other providers here the position picks it.
    // Position 4 starts over at 0, for the symbol as for the color.
    EXPECT_EQ(ChangeRail::subagentBadgeSymbol(1, Provider::claude), QStringLiteral("asterisk"));
    EXPECT_EQ(ChangeRail::subagentBadgeSymbol(1, Provider::ravev), QStringLiteral("sun.max.fill"));
    EXPECT_EQ(ChangeRail::subagentBadgeColor(1), QColor::fromRgbF(0.89f, 0.72f, 0.22f));
    EXPECT_EQ(ChangeRail::subagentBadgeSymbol(4, Provider::openrouter), ChangeRail::subagentBadgeSymbol(0, Provider::ravev));
    EXPECT_EQ(ChangeRail::subagentBadgeColor(4), ChangeRail::subagentBadgeColor(0));
}

TEST(ChangeRailRules, CompactHeight)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using H = ChangeRail::ContentHeight;
    // The numbers are the compact limit, the height known so far and the height just reported. A
    // known height of 0 means none yet, so the first one applies without animation. Later ones
    // need a change of more than 0.5: from 300, 300.4 is ignored and 300.6 accepted. 800 is
    // accepted although the limit is 500, because cardHeight applies the limit afterwards.
    const struct {
        const char* name;
        std::optional<double> max;
        double measured;
        double reported;
        std::optional<H> expected;
    } cases[] = {
        {"no compact height", std::nullopt, 0, 300, std::nullopt},
        {"first measurement at once", 500, 0, 300, H{300, false}},
        {"later ones animated", 500, 300, 800, H{800, true}},
        {"within half a point", 500, 300, 300.4, std::nullopt},
        {"just over half a point", 500, 300, 300.6, H{300.6, true}},
        {"zero", 500, 300, 0, std::nullopt},
        {"negative", 500, 300, -4, std::nullopt},
        {"not a number", 500, 300, nan, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto accepted = ChangeRail::acceptContentHeight(c.max, c.measured, c.reported);
        // Fatal, because the lines below read both optionals and need both to hold a value.
        ASSERT_EQ(accepted.has_value(), c.expected.has_value()) << c.name;
        if (!accepted) continue;
        EXPECT_EQ(accepted->measured, c.expected->measured) << c.name;
        EXPECT_EQ(accepted->animated, c.expected->animated) << c.name;
    }
    EXPECT_EQ(ChangeRail::cardHeight(std::nullopt, 300), std::nullopt);
    // The result is kept between 1 and the limit: 0 becomes 1, and 800 becomes 500.
    EXPECT_EQ(ChangeRail::cardHeight(500.0, 0), 1.0);
    EXPECT_EQ(ChangeRail::cardHeight(500.0, 300), 300.0);
    EXPECT_EQ(ChangeRail::cardHeight(500.0, 800), 500.0);
}

TEST(ChangeRailSources, LinksFromText)
{
    // Punctuation that closes the sentence is dropped, but a closing parenthesis stays when its
    // opening one is in the link, as in C_(langage). A bare www address gets http, other schemes
    // and mail addresses are skipped, and a scheme without a host is no link.
    const struct {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"voir https://example.org/a.", {"https://example.org/a"}},
        {"HTTPS://Example.org/x et http://b.fr", {"https://example.org/x", "http://b.fr"}},
        {"(https://en.wikipedia.org/wiki/C_(langage)), fin", {"https://en.wikipedia.org/wiki/C_(langage)"}},
        {"www.example.com/doc?", {"http://www.example.com/doc"}},
        {"mailto:a@b.fr a@b.fr ftp://f.org/x file:///etc/passwd javascript:alert(1)", {}},
        {"https:// rien https://", {}},
        {"«https://a.fr/ü»", {"https://a.fr/%C3%BC"}},
    };
    for (const auto& c : cases) {
        QStringList found;
        for (const QUrl& url : ChangeRail::webLinks(QString::fromUtf8(c.text))) found << url.toString(QUrl::FullyEncoded);
        EXPECT_EQ(found, c.expected) << c.text;
    }
}

TEST(ChangeRailSources, PullRequestsAndTitles)
{
    // A pull request needs the github.com host, in upper or lower case, and a path that ends with
    // the number or one slash after it; /files or another host makes it a plain link. The title is
    // the host and path without scheme, query or fragment.
    const struct {
        const char* link;
        bool pullRequest;
        const char* title;
    } cases[] = {
        {"https://github.com/o/r/pull/12", true, "github.com/o/r/pull/12"},
        {"https://GitHub.com/o/r/pull/12/", true, "github.com/o/r/pull/12/"},
        {"https://github.com/o/r/pull/12/files", false, "github.com/o/r/pull/12/files"},
        {"https://github.com/o/r/pulls", false, "github.com/o/r/pulls"},
        {"https://gitlab.com/o/r/pull/12", false, "gitlab.com/o/r/pull/12"},
        {"https://example.org/p/a?q=1#frag", false, "example.org/p/a"},
    };
    for (const auto& c : cases) {
        ChatMessage message{QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("user"),
                            QStringLiteral("lien : ") + QString::fromUtf8(c.link), Date{}};
        const QList<RailSource> sources = ChangeRail::collectSources({message}, {}, QStringLiteral("T"));
        ASSERT_EQ(sources.size(), 1) << c.link;
        EXPECT_EQ(sources[0].isPullRequest, c.pullRequest) << c.link;
        EXPECT_EQ(sources[0].symbol, c.pullRequest ? QStringLiteral("arrow.triangle.pull") : QStringLiteral("link"));
        EXPECT_EQ(sources[0].title, QString::fromUtf8(c.title)) << c.link;
        EXPECT_EQ(sources[0].target, sources[0].id);
        EXPECT_FALSE(sources[0].isFile);
    }
    // The title loses the query and fragment, but the target keeps them. value(0) gives a default
    // source for an empty list, so a miss fails the check without a crash.
    ChatMessage queried{QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("user"),
                        QStringLiteral("https://example.org/p/a?q=1#frag"), Date{}};
    EXPECT_EQ(ChangeRail::collectSources({queried}, {}, QStringLiteral("T")).value(0).target,
              QStringLiteral("https://example.org/p/a?q=1#frag"));
}

TEST(ChangeRailSources, DeduplicatedNewestFirstFilesBeforeLinks)
{
    auto message = [](const char* id, const char* role, const char* text, const char* thread = "T") {
        return ChatMessage{QString::fromLatin1(id), QString::fromLatin1(thread), QString::fromLatin1(role),
                           QString::fromUtf8(text), Date{}};
    };
    auto file = [](const char* id, const char* path, const char* mime) {
        return ChatAttachment{QString::fromLatin1(id), QString(), QStringLiteral("T"), QString::fromLatin1(id),
                              QString::fromLatin1(path), QString::fromLatin1(mime), 1};
    };
    // Read from the newest: M4 gives F3 and a.fr/x, M3 adds b.fr, M2 adds F2 but not its link
    // because it is an answer, and M1 adds nothing new. O belongs to another chat. Files come
    // before links within one message, not across the chat, so F2 ends up last.
    const QList<ChatMessage> messages{
        message("M1", "user", "https://a.fr/x"),
        message("M2", "assistant", "https://agent.fr/ignoré"),
        message("M3", "user", "encore https://a.fr/x et https://b.fr"),
        message("O", "user", "https://autre-chat.fr", "OTHER"),
        message("M4", "user", "https://a.fr/x"),
    };
    // F1 and F3 differ in ID but share a path, and the newer one stays. F4 carries thread T itself
    // but hangs on O, so the thread of the message decides. The hash has no order of its own; the
    // order comes from the list of messages.
    const QHash<QString, QList<ChatAttachment>> attachments{
        {QStringLiteral("M1"), {file("F1", "/f/plan.pdf", "application/pdf")}},
        {QStringLiteral("M2"), {file("F2", "/f/image.png", "image/png")}},
        {QStringLiteral("M4"), {file("F3", "/f/plan.pdf", "application/pdf")}},
        {QStringLiteral("O"), {file("F4", "/f/autre.png", "image/png")}},
    };
    QStringList ids, symbols;
    for (const RailSource& source : ChangeRail::collectSources(messages, attachments, QStringLiteral("T"))) {
        ids << source.id;
        symbols << source.symbol;
    }
    EXPECT_EQ(ids, (QStringList{"F3", "https://a.fr/x", "https://b.fr", "F2"}));
    EXPECT_EQ(symbols, (QStringList{"doc", "link", "link", "photo"}));
}

TEST(ChangeRailSources, ManyLinksInOneMessage)
{
    QString text;
    // Each host appears twice, 5,000 links apart, so half of the 10,000 links are duplicates.
    for (int i = 0; i < 10000; ++i) text += QStringLiteral("https://h%1.example.org/p ").arg(i % 5000);
    ChatMessage message{QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("user"), text, Date{}};
    EXPECT_EQ(ChangeRail::collectSources({message}, {}, QStringLiteral("T")).size(), 5000);
}

class ChangeRailStoreRead : public StoreTest {};

TEST_F(ChangeRailStoreRead, WholeChatFromTheStore)
{
    store->save(thread(QStringLiteral("T")));
    store->save(message(QStringLiteral("M1"), QStringLiteral("T"), 1'800'000'001.0));
    ChatMessage linked = message(QStringLiteral("M2"), QStringLiteral("T"), 1'800'000'002.0);
    linked.text = QStringLiteral("https://example.org/doc");
    store->save(linked);
    store->save(attachment(QStringLiteral("A1"), QStringLiteral("M1"), QStringLiteral("T")));
    // An answer: its file is a source, in the order of the messages; its link is not.
    ChatMessage answer = message(QStringLiteral("M3"), QStringLiteral("T"), 1'800'000'003.0, QStringLiteral("assistant"));
    answer.text = QStringLiteral("https://example.org/answer");
    store->save(answer);
    store->save(attachment(QStringLiteral("A3"), QStringLiteral("M3"), QStringLiteral("T")));
    // The store is read through the path of its file. Newest first, this gives M3's file, M2's
    // link and M1's file.
    const std::optional<QList<RailSource>> sources = ChangeRail::loadChatSources(path, QStringLiteral("T"));
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 3);
    EXPECT_EQ(sources->at(0).id, QStringLiteral("A3"));
    EXPECT_EQ(sources->at(1).id, QStringLiteral("https://example.org/doc"));
    EXPECT_EQ(sources->at(2).id, QStringLiteral("A1"));
    EXPECT_EQ(sources->at(2).symbol, QStringLiteral("photo"));

    // An unknown chat gives an empty list, while a file that is no database or can't be opened
    // gives no value, so a caller can tell an empty chat from a failed read.
    EXPECT_EQ(ChangeRail::loadChatSources(path, QStringLiteral("GONE")), QList<RailSource>{});
    Sandbox::writeFile(Sandbox::temp() + QStringLiteral("/broken.sqlite"), "pas une base");
    EXPECT_FALSE(ChangeRail::loadChatSources(Sandbox::temp() + QStringLiteral("/broken.sqlite"), QStringLiteral("T")));
    EXPECT_FALSE(ChangeRail::loadChatSources(Sandbox::temp() + QStringLiteral("/missing/none.sqlite"), QStringLiteral("T")));
}

// The lifecycle's calls on the store and caches, in order.
struct CallLog {
    QStringList calls;
    // The lambdas capture this, so the log must stay in place and outlive the lifecycle that holds
    // them. The tests declare it first, which means it is destroyed last.
    ChangeRailServices services()
    {
        ChangeRailServices s;
        // The key joins host ID and folder with a zero character, shown as | in the log. The copy
        // is needed because replace changes the string in place.
        s.beginViewing = [this](const QString& key) { calls << QStringLiteral("begin ") + QString(key).replace(QChar(0), u'|'); };
        s.endViewing = [this](const QString& key) { calls << QStringLiteral("end ") + QString(key).replace(QChar(0), u'|'); };
        s.requestSnapshot = [this](const ChatThread&, const Host&, bool force) {
            calls << (force ? QStringLiteral("request forced") : QStringLiteral("request"));
        };
        s.prefetchReviewIndex = [this](const TurnChanges& c) { calls << QStringLiteral("index ") + c.messageID; };
        s.prefetchTurn = [this](const Host&, const QString&, const TurnChanges& c) {
            calls << QStringLiteral("previews ") + c.messageID;
        };
        s.invalidateListing = [this](const Host&, const QString&) { calls << QStringLiteral("invalidate listing"); };
        s.invalidateCurrent = [this](const Host&, const QString&) { calls << QStringLiteral("invalidate current"); };
        return s;
    }
    // Empties the log as it returns it, so each check sees just the calls made since the last one.
    QStringList take() { return std::exchange(calls, {}); }
};

// The starting point of the lifecycle tests: an idle chat with a host and a folder but no record,
// for which appearing begins viewing and requests a snapshot.
ChangeRailInputs idleInputs()
{
    ChangeRailInputs inputs;
    ChatThread thread;
    thread.id = QStringLiteral("T");
    thread.hostID = QStringLiteral("H");
    thread.workDirectory = QStringLiteral("/p");
    inputs.thread = thread;
    inputs.host = Host{QStringLiteral("H"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/home")};
    return inputs;
}

TEST(ChangeRailLifecycle, ViewingFollowsTurnsAndTheKey)
{
    CallLog log;
    ChangeRailLifecycle lifecycle(log.services());
    ChangeRailInputs inputs = idleInputs();
    lifecycle.update(inputs); // before appearing: nothing
    EXPECT_TRUE(log.take().isEmpty());

    lifecycle.appeared(inputs);
    EXPECT_EQ(log.take(), (QStringList{"begin H|/p", "request"}));
    lifecycle.update(inputs);
    EXPECT_TRUE(log.take().isEmpty()) << "an unchanged key registers nothing more";

    // A changed folder or host ends the old key before beginning the new one, so the two aren't
    // registered at once. No new snapshot request goes with the change.
    inputs.thread->workDirectory = QStringLiteral("/q");
    lifecycle.update(inputs);
    EXPECT_EQ(log.take(), (QStringList{"end H|/p", "begin H|/q"}));
    inputs.thread->hostID = QStringLiteral("H2");
    lifecycle.update(inputs);
    EXPECT_EQ(log.take(), (QStringList{"end H|/q", "begin H2|/q"}));

    // A turn: busy, then idle with its record.
    inputs.busy = true;
    lifecycle.update(inputs);
    EXPECT_TRUE(log.take().isEmpty());
    inputs.busy = false;
    // A finished record ends the viewing before the prefetches start. The end of the turn then
    // invalidates the listing and the current state, and the previews are prefetched once more
    // after that.
    inputs.latestTurnChanges = record(QStringLiteral("M1"));
    lifecycle.update(inputs);
    EXPECT_EQ(log.take(), (QStringList{"end H2|/q", "index M1", "previews M1", "invalidate listing",
                                       "invalidate current", "previews M1"}));

    // The next turn starts: a busy chat shows no record, so viewing starts again.
    inputs.busy = true;
    lifecycle.update(inputs);
    EXPECT_EQ(log.take(), QStringList{"begin H2|/q"});
    // It ends without a new record yet: the forced request.
    inputs.busy = false;
    // Viewing began again when this turn started, so no begin is logged. With no record to
    // prefetch, a snapshot is requested with force, after both invalidations.
    inputs.latestTurnChanges.reset();
    lifecycle.update(inputs);
    EXPECT_EQ(log.take(), (QStringList{"invalidate listing", "invalidate current", "request forced"}));

    lifecycle.disappeared();
    EXPECT_EQ(log.take(), QStringList{"end H2|/q"});
    EXPECT_FALSE(lifecycle.viewedKey());
}

TEST(ChangeRailLifecycle, RecordsHostsAndAuthorization)
{
    // Each case changes the idle inputs and lists the calls made on appearing. A record prevents
    // viewing even without trees, but the prefetches need both its trees and a host. Viewing needs
    // no host, because the key takes the host ID from the thread; the snapshot request needs the
    // host and access to the folder.
    const struct {
        const char* name;
        std::function<void(ChangeRailInputs&)> arrange;
        QStringList onAppear;
    } cases[] = {
        {"finished record: no viewing, prefetches",
         [](ChangeRailInputs& i) { i.latestTurnChanges = record(QStringLiteral("M")); }, {"index M", "previews M"}},
        {"record without trees", [](ChangeRailInputs& i) { i.latestTurnChanges = record(QStringLiteral("M"), {}, false); },
         {}},
        {"no host: viewing only", [](ChangeRailInputs& i) { i.host.reset(); }, {"begin H|/p"}},
        {"no host with a record", [](ChangeRailInputs& i) {
             i.host.reset();
             i.latestTurnChanges = record(QStringLiteral("M"));
         }, {}},
        {"folder waiting for access", [](ChangeRailInputs& i) { i.needsLocalProjectAuthorization = true; },
         {"begin H|/p"}},
        {"busy at first sight", [](ChangeRailInputs& i) { i.busy = true; }, {}},
    };
    for (const auto& c : cases) {
        CallLog log;
        ChangeRailLifecycle lifecycle(log.services());
        ChangeRailInputs inputs = idleInputs();
        c.arrange(inputs);
        lifecycle.appeared(inputs);
        EXPECT_EQ(log.take(), c.onAppear) << c.name;
    }

    // No host: a turn's end invalidates and requests nothing (and a chat busy when first seen
    // registers no viewing when it becomes idle without a record).
    CallLog log;
    ChangeRailLifecycle lifecycle(log.services());
    ChangeRailInputs inputs = idleInputs();
    inputs.host.reset();
    inputs.busy = true;
    lifecycle.appeared(inputs);
    inputs.busy = false;
    lifecycle.update(inputs);
    EXPECT_TRUE(log.take().isEmpty());
}

// Capture files under the sandbox's data folder, watched on a manual clock.
class CaptureWatcherTest : public testing::Test {
protected:
    ManualClock clock;
    QString folder = Sandbox::dataHome() + QStringLiteral("/Zudev/ComputerCaptures/T");
    // Read through the lambda given to the watcher, so a test changes the polling rate by setting
    // it.
    bool busy = false;

    static QByteArray png(int width, int height, QColor color = Qt::red)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(color);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    // The date is set last, because writing the file would change it. It is given in seconds,
    // while the watcher reports milliseconds.
    void writeLatest(const QByteArray& bytes, qint64 mtimeSeconds)
    {
        const QString path = folder + QStringLiteral("/latest.png");
        QFile::remove(path);
        Sandbox::writeFile(path, bytes);
        struct utimbuf times{mtimeSeconds, mtimeSeconds};
        ::utime(QFile::encodeName(path).constData(), &times);
    }
    // Runs the pass due now and waits for its result.
    void pass(CaptureWatcher& watcher)
    {
        // Read before the wait, because the result arrives while waitUntil runs. The higher count
        // means the pictures and dates can be checked.
        const int before = watcher.passCount();
        ASSERT_TRUE(waitUntil([&] { return watcher.passCount() > before; }));
    }
    static QStringList names(const QStringList& paths)
    {
        QStringList result;
        for (const QString& path : paths) result << QFileInfo(path).fileName();
        return result;
    }
};

TEST_F(CaptureWatcherTest, RecentFilesAndTheLatestPicture)
{
    // The highest names come first and three stay: 5000, 4000, 3000. The upper-case suffix, the
    // other prefix and latest.png don't count as captures. The folder and the FIFO made below have
    // fitting names with higher numbers, so they would lead the list if entries that are no
    // regular files were let in.
    for (const char* name : {"capture-1000-a.png", "capture-3000-c.png", "capture-2000-b.png", "capture-5000-e.png",
                             "capture-4000-d.png", "capture-9000-z.PNG", "other-9999.png", "latest.png"})
        Sandbox::writeFile(folder + u'/' + QString::fromLatin1(name), "x");
    QDir().mkpath(folder + QStringLiteral("/capture-9999-folder.png"));
    ::mkfifo(QFile::encodeName(folder + QStringLiteral("/capture-9998-fifo.png")).constData(), 0644);
    writeLatest(png(40, 20), 1'700'000'000);

    CaptureWatcher watcher(folder, [this] { return busy; }, clock);
    watcher.start();
    pass(watcher);
    EXPECT_EQ(names(watcher.recentCaptures()),
              (QStringList{"capture-5000-e.png", "capture-4000-d.png", "capture-3000-c.png"}));
    EXPECT_EQ(watcher.latestImage().size(), QSize(40, 20));
    EXPECT_EQ(watcher.latestDate(), 1'700'000'000'000LL);

    // Removed: the picture goes on the next pass, 2 s later while idle.
    QFile::remove(folder + QStringLiteral("/latest.png"));
    // Just short of the 2 s interval. The real wait of 50 ms gives a pass that came too early time
    // to show itself.
    clock.advance(1.9);
    QTest::qWait(50);
    EXPECT_FALSE(watcher.latestImage().isNull());
    clock.advance(0.1);
    pass(watcher);
    EXPECT_TRUE(watcher.latestImage().isNull());
    EXPECT_FALSE(watcher.latestDate());

    // Busy: a pass every 0.25 s; the interval is read after each pass.
    busy = true;
    writeLatest(png(10, 10), 1'700'000'100);
    // This step still takes 2 s, because the pass before it ran while idle and set that wait. The
    // 0.25 s applies from this pass on.
    clock.advance(2);
    pass(watcher);
    EXPECT_EQ(watcher.latestImage().size(), QSize(10, 10));
    clock.advance(0.25);
    pass(watcher);
    // The wait of 0.25 s is already chosen at this point, so one more short step follows; the pass
    // at its end goes back to 2 s.
    busy = false;
    clock.advance(0.25);
    pass(watcher);
    const int passes = watcher.passCount();
    clock.advance(1.9);
    QTest::qWait(50);
    EXPECT_EQ(watcher.passCount(), passes);
    clock.advance(0.1);
    pass(watcher);
}

TEST_F(CaptureWatcherTest, BrokenPicturesAreTriedAgainOnlyAfterANewDate)
{
    QDir().mkpath(folder);
    const QByteArray good = png(30, 30);
    // Half a file can't be decoded, yet its date is kept, and that date is what later passes
    // compare with.
    writeLatest(good.left(good.size() / 2), 1'700'000'000);
    CaptureWatcher watcher(folder, [] { return false; }, clock);
    watcher.start();
    pass(watcher);
    EXPECT_TRUE(watcher.latestImage().isNull());
    EXPECT_EQ(watcher.latestDate(), 1'700'000'000'000LL);

    // Same date, now readable: not decoded again.
    writeLatest(good, 1'700'000'000);
    clock.advance(2);
    pass(watcher);
    EXPECT_TRUE(watcher.latestImage().isNull());

    // The same bytes as before: the date, one second later, is what makes the watcher decode them.
    writeLatest(good, 1'700'000'001);
    clock.advance(2);
    pass(watcher);
    EXPECT_EQ(watcher.latestImage().size(), QSize(30, 30));
}

TEST_F(CaptureWatcherTest, WhatIsNoPictureShowsNothing)
{
    // A PNG header that announces 100,000 × 100,000 pixels.
    QByteArray huge = png(1, 1);
    const QByteArray side = QByteArray::fromHex("000186a0");
    // A PNG starts with an 8-byte signature, 4 bytes of length and 4 of chunk type, so the width
    // sits at byte 16 and the height at byte 20, each as 4 big-endian bytes. Only the announced
    // size grows; the file stays as small as before.
    huge.replace(16, 4, side);
    huge.replace(20, 4, side);
    const QString latest = folder + QStringLiteral("/latest.png");
    QDir().mkpath(folder);
    writeLatest(huge, 1'700'000'000);
    EXPECT_TRUE(CaptureWatcher::decodeCapture(latest).isNull());

    QFile::remove(latest);
    ::mkfifo(QFile::encodeName(latest).constData(), 0644);
    // Opening a FIFO for reading normally waits for a writer, and none comes here. The watcher
    // below must finish its pass as well, with no date to show.
    EXPECT_FALSE(CaptureWatcher::regularFileDate(latest));
    EXPECT_TRUE(CaptureWatcher::decodeCapture(latest).isNull()) << "a FIFO must not block the read";
    CaptureWatcher watcher(folder, [] { return false; }, clock);
    watcher.start();
    pass(watcher);
    EXPECT_FALSE(watcher.latestDate());

    // A large capture is kept at the preview's size.
    QFile::remove(latest);
    writeLatest(png(3200, 2000), 1'700'000'000);
    // Both sides are halved, so the proportions stay the same.
    EXPECT_EQ(CaptureWatcher::decodeCapture(latest).size(), QSize(1600, 1000));
}

TEST(CaptureLabels, MillisecondsFromTheName)
{
    // Empty pieces between dashes are skipped, so a double dash doesn't make the number negative.
    // Twenty nines exceed the 64-bit range, which ends near 9.2 × 10^18, and give no value, just
    // like a word in that place or a name without a number.
    const struct {
        const char* name;
        std::optional<qint64> expected;
    } cases[] = {
        {"capture-1700000000123-ab12.png", 1700000000123LL},
        {"capture--1700000000123-ab12.png", 1700000000123LL},
        {"capture-maintenant-ab12.png", std::nullopt},
        {"capture.png", std::nullopt},
        {"capture-99999999999999999999-x.png", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ChangeRail::captureMillis(QString::fromLatin1(c.name)), c.expected) << c.name;
}
} // namespace
