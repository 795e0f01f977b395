/*
 * Checks the decisions taken after a turn is cut off: whether an error text calls for another
 * attempt, how long to wait first, whether the text means that the session is lost, and what to do
 * with a checkpoint found on restore. Most tests are tables of inputs and expected answers, and
 * the name or text of a row is printed when its check fails. The functions are called with plain
 * values, so no process or network connection is needed. Error texts are folded to one letter case
 * before they are searched, which is why one test changes the default locale.
 */
#include "state/turns/TurnRecovery.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace TurnRecovery;

namespace {
// One row of the retry table. A missing error and an empty one are distinct values here, and
// neither leads to a retry.
struct RetryCase {
    const char* name;
    std::optional<QString> error;
    TransportContext context;
    bool retried;
};

// Each context names only the facts that differ from the defaults, and `plain` keeps all the
// defaults: the rows that use it expect nothing to resume from and no tool action.
const TransportContext plain{};
const TransportContext withSession{.hasProviderSession = true};
const TransportContext withOffset{.hasRemoteOffset = true};
const TransportContext sessionAndOffset{.hasProviderSession = true, .hasRemoteOffset = true};
const TransportContext toolsOnly{.hadToolAction = true};
const TransportContext toolsWithSession{.hasProviderSession = true, .hadToolAction = true};
} // namespace

TEST(TurnRecoveryTest, TransportRetryDecision)
{
    // Some texts decide by themselves and others need the context. A lost connection is retried
    // even without a session, but a crash or a busy writer needs a session to resume, and a crash
    // that also has a remote offset is not retried. Once a tool has run, a session or an offset is
    // required, so that its actions are not simply played again from the start. A refused key or a
    // changed host key wins over the "code 255" or "connection" in the same text, since another
    // attempt would meet the same refusal.
    const RetryCase cases[] = {
        {"no text", std::nullopt, plain, false},
        {"empty text", QString(), plain, false},
        {"ssh exit", "ssh a quitté (code 255)", plain, true},
        {"capital Connection", "Connection reset by peer", plain, true},
        {"CONNEXION", "CONNEXION PERDUE", plain, true},
        {"Timed Out", "Operation Timed Out", plain, true},
        {"timeout", "read timeout", plain, true},
        {"broken pipe", "write: Broken pipe", plain, true},
        {"network down", "Network is unreachable", plain, true},
        {"french network", "Réseau indisponible", plain, true},
        {"eof", "Unexpected EOF while reading", plain, true},
        {"plain failure", "Le modèle a refusé la requête.", plain, false},
        {"crash without session", "Claude s’est arrêté (code 139)", plain, false},
        {"crash with session", "Claude s’est arrêté (code 139)", withSession, true},
        {"signal 11 with session", "killed by signal 11", withSession, true},
        {"code 137 with session", "Ravev s’est arrêté (code 137)", withSession, true},
        {"crash with session and offset", "Ravev s’est arrêté (code 139)", sessionAndOffset, false},
        {"writer with session", "another active writer holds the session", withSession, true},
        {"writer without session", "another active writer holds the session", plain, false},
        {"transport with offset", "Connexion au VPS interrompue", withOffset, true},
        {"other failure with offset", "Journal du tour distant introuvable.", withOffset, false},
        {"tools ran, nothing to resume", "connection reset", toolsOnly, false},
        {"tools ran, session kept", "connection reset", toolsWithSession, true},
        {"tools ran, offset kept", "connection reset", TransportContext{.hasRemoteOffset = true, .hadToolAction = true},
         true},
        {"wrong key", "zudev@host: Permission denied (publickey,password).\nssh (code 255)", plain, false},
        {"changed host key", "Host key verification failed. (code 255)", withOffset, false},
        {"identification changed", "@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @ connection", plain, false},
        {"unknown host", "ssh: Could not resolve hostname nowhere: Name or service not known (code 255)", plain,
         false},
        {"name server down", "ssh: Could not resolve hostname vps: Temporary failure in name resolution (code 255)",
         plain, true},
        {"ninth relaunch", "connection reset", TransportContext{.attempts = 9}, true},
        {"tenth relaunch made", "connection reset", TransportContext{.attempts = 10}, false},
    };
    // The last two rows of the table fix the limit: with 9 attempts made another is allowed, with
    // 10 it is not.
    for (const RetryCase& c : cases)
        EXPECT_EQ(shouldRetryTransportFailure(c.error, c.context), c.retried) << c.name;
}

TEST(TurnRecoveryTest, FoldingIgnoresTheUserLocale)
{
    // A default-constructed QLocale copies the current default, which is put back at the end
    // because the setting is shared by the whole process and would reach later tests.
    const QLocale previous;
    // Turkish rules lower "I" to a dotless "ı", so folding by locale would turn "CONNECTION" into
    // a word that no longer matches "connection".
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    EXPECT_EQ(folded("CONNECTION TIMED OUT"), "connection timed out");
    EXPECT_TRUE(shouldRetryTransportFailure(QString("CONNECTION LOST"), plain));
    EXPECT_TRUE(isLostSession(folded("SESSION NOT FOUND")));
    QLocale::setDefault(previous);
}

TEST(TurnRecoveryTest, LostSessionTexts)
{
    // "not found" counts only together with a session or a conversation: "conversation 12 not
    // found" is a lost session, "file not found" is not. "session expired" is not one either.
    const struct {
        const char* text;
        bool lost;
    } cases[] = {
        {"Error: no rollout found for thread", true},
        {"Unknown Session abc", true},
        {"No session found with id", true},
        {"no conversation found", true},
        {"Session Not Found", true},
        {"conversation 12 not found", true},
        {"file not found", false},
        {"session expired", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLostSession(folded(c.text)), c.lost) << c.text;
}

TEST(TurnRecoveryTest, DelaysDoubleUpToFortyEightSeconds)
{
    // The delay is 3 seconds doubled for each further attempt: the fifth gives 3 × 16 = 48, and
    // the sixth stays there instead of reaching 96.
    const double expected[] = {3, 6, 12, 24, 48, 48, 48};
    // Attempts are numbered from 1, hence the shift by one into the array.
    for (qint64 n = 1; n <= 7; ++n) EXPECT_EQ(retryDelay(n), expected[n - 1]) << n;
}

namespace {
MessageHead message(const QString& id, const QString& role)
{
    return MessageHead{id, role};
}

// The rows may all share one id because these cases differ only in the kinds of row they hold.
ActivityTimelineEvent row(ActivityTimelineEvent::Kind kind)
{
    ActivityTimelineEvent event;
    event.id = "r";
    event.kind = kind;
    return event;
}
} // namespace

TEST(TurnRecoveryTest, RestoreOutcomeOfACheckpoint)
{
    using Kind = ActivityTimelineEvent::Kind;
    TurnCheckpoint base;
    base.messageID = "M";
    base.threadID = "T";
    // Each checkpoint copies an earlier one and adds one fact, so a different outcome can be
    // traced to that fact.
    TurnCheckpoint finished = base;
    finished.providerCompletedAt = Date{20};
    TurnCheckpoint toolRan = base;
    // The tool row comes second, so a check of the first row alone would miss it.
    toolRan.timelineEvents = {row(Kind::reasoning), row(Kind::tool)};
    TurnCheckpoint toolRanWithSession = toolRan;
    toolRanWithSession.providerSessionID = "S";
    TurnCheckpoint toolRanRemote = toolRan;
    toolRanRemote.remoteOffset = 120;
    TurnCheckpoint talkedOnly = base;
    talkedOnly.timelineEvents = {row(Kind::message)};

    // The latest message is the user's own "M", the one the checkpoint belongs to, so nothing has
    // answered or followed it yet.
    const RestoreContext ready{true, true, message("M", "user")};
    // The rows also fix which rule wins. "reply stored" uses a checkpoint whose provider finished,
    // yet the stored answer is recorded and `finish` is not chosen; that outcome needs the turn's
    // own message to be still the latest.
    const struct {
        const char* name;
        TurnCheckpoint checkpoint;
        RestoreContext context;
        RestoreOutcome outcome;
    } cases[] = {
        {"chat gone or archived", base, {false, true, message("M", "user")}, RestoreOutcome::leave},
        {"account or machine gone", base, {true, false, message("M", "user")}, RestoreOutcome::leave},
        {"no message read", base, {true, true, std::nullopt}, RestoreOutcome::leave},
        {"reply stored", finished, {true, true, message("A", "assistant")}, RestoreOutcome::recordAnswered},
        {"later user message", base, {true, true, message("N", "user")}, RestoreOutcome::recordAnswered},
        {"provider finished", finished, ready, RestoreOutcome::finish},
        {"tools ran, nothing to resume", toolRan, ready, RestoreOutcome::showInterrupted},
        {"tools ran, session", toolRanWithSession, ready, RestoreOutcome::relaunch},
        {"tools ran, remote offset", toolRanRemote, ready, RestoreOutcome::relaunch},
        {"no tool ran", talkedOnly, ready, RestoreOutcome::relaunch},
    };
    for (const auto& c : cases) EXPECT_EQ(restoreOutcome(c.checkpoint, c.context), c.outcome) << c.name;
}
