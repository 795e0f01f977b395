/*
 * Sorts a failure by searching its text for fixed phrases, then weighs the match against what the
 * turn can still resume from. shouldRetryTransportFailure folds the raw error itself and passes
 * the result to the phrase tests, which compare case-sensitively. restoreOutcome takes no error
 * text: it works from a stored checkpoint and the chat's newest message. Nothing here holds state
 * or waits, so counting attempts and sleeping for retryDelay are left to the caller.
 */
#include "state/turns/TurnRecovery.h"

#include <algorithm>
#include <array>

namespace TurnRecovery {
namespace {
template <std::size_t N>
bool containsAny(const QString& text, const std::array<QLatin1StringView, N>& phrases)
{
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](QLatin1StringView phrase) { return text.contains(phrase); });
}

// Entries here and in the tables below must be lower case, since they are searched for in folded
// text; a capital letter would never match.
constexpr std::array transportPhrases{
    QLatin1StringView("code 255"),      QLatin1StringView("connection"),
    QLatin1StringView("connexion"),     QLatin1StringView("broken pipe"),
    QLatin1StringView("timed out"),     QLatin1StringView("timeout"),
    QLatin1StringView("network is unreachable"), QLatin1StringView("unexpected eof"),
};

// The closing parenthesis ends the number, so "code 9)" does not match "code 97)". Codes 134, 137
// and 139 are 128 plus signals 6, 9 and 11, as a shell reports them.
constexpr std::array crashPhrases{
    QLatin1StringView("code 9)"),   QLatin1StringView("code 11)"),  QLatin1StringView("code 134)"),
    QLatin1StringView("code 137)"), QLatin1StringView("code 139)"), QLatin1StringView("signal 9"),
    QLatin1StringView("signal 11"), QLatin1StringView("segmentation fault"),
};

constexpr std::array lostSessionPhrases{
    QLatin1StringView("no rollout found"),
    QLatin1StringView("unknown session"),
    QLatin1StringView("no session found"),
    QLatin1StringView("no conversation found"),
};

// What OpenSSH prints when the connection itself can never succeed as configured.
constexpr std::array permanentSSHPhrases{
    QLatin1StringView("permission denied"),
    QLatin1StringView("host key verification failed"),
    QLatin1StringView("remote host identification has changed"),
    QLatin1StringView("could not resolve hostname"),
    QLatin1StringView("bad configuration option"),
    QLatin1StringView("too many authentication failures"),
    QLatin1StringView("no more authentication methods"),
};
} // namespace

QString folded(const QString& text)
{
    // QString::toLower uses the Unicode case tables, never the current locale.
    return text.toLower();
}

bool hasTransportPhrase(const QString& folded)
{
    // "réseau indisponible" holds a non-Latin-1 letter; kept apart from the Latin-1 table.
    return containsAny(folded, transportPhrases) || folded.contains(QStringLiteral("réseau indisponible"));
}

bool hasCrashPhrase(const QString& folded) { return containsAny(folded, crashPhrases); }

bool hasWriterPhrase(const QString& folded) { return folded.contains(QLatin1StringView("active writer")); }

bool isLostSession(const QString& folded)
{
    if (containsAny(folded, lostSessionPhrases)) return true;
    // "not found" alone could concern a file or a command, so a second word must tie it to a
    // session: "session abc not found" passes here though no table phrase matches.
    return folded.contains(QLatin1StringView("not found"))
        && (folded.contains(QLatin1StringView("session")) || folded.contains(QLatin1StringView("conversation")));
}

bool isPermanentSSHFailure(const QString& folded)
{
    if (!containsAny(folded, permanentSSHPhrases)) return false;
    // A name server that does not answer yet is a passing outage, not an unknown host.
    return !folded.contains(QLatin1StringView("temporary failure in name resolution"));
}

bool shouldRetryTransportFailure(const std::optional<QString>& error, const TransportContext& context)
{
    if (!error) return false;
    const QString text = folded(*error);
    // Must come before the transport test: such a message may also hold "connection" or "code 255"
    // and would otherwise be retried.
    if (isPermanentSSHFailure(text)) return false;
    const bool transport = hasTransportPhrase(text);
    const bool crash = context.hasProviderSession && hasCrashPhrase(text);
    const bool writer = context.hasProviderSession && hasWriterPhrase(text);
    // A crash or writer phrase counts only with a provider session and no remote offset. "code
    // 137)" is retried for a local turn with a session, but not once a remote offset exists, where
    // only a transport phrase will do.
    if (!transport && (context.hasRemoteOffset || !(crash || writer))) return false;
    if (!context.hasRemoteOffset && !context.hasProviderSession && context.hadToolAction) return false;
    // With 9 relaunches made a tenth is allowed; with 10 the answer is no.
    return context.attempts < maximumAttempts;
}

double retryDelay(qint64 attempt)
{
    // Zero and negative numbers count as the first attempt. The cap below also keeps the shift
    // small: attempt 5 gives 3 * 16 = 48, and later ones stay there.
    if (attempt < 1) attempt = 1;
    if (attempt > 5) return 48;
    return 3.0 * double(qint64(1) << (attempt - 1));
}

bool hasToolEvent(const QList<ActivityTimelineEvent>& events)
{
    return std::any_of(events.begin(), events.end(),
                       [](const ActivityTimelineEvent& event) { return event.kind == ActivityTimelineEvent::Kind::tool; });
}

RestoreOutcome restoreOutcome(const TurnCheckpoint& checkpoint, const RestoreContext& context)
{
    if (!context.chatAvailable || !context.accountAndHostKnown || !context.newestMessage) return RestoreOutcome::leave;
    const MessageHead& newest = *context.newestMessage;
    // The checkpoint is still open only while the user message it names is the newest one.
    if (newest.id != checkpoint.messageID || newest.role != QLatin1StringView("user"))
        return RestoreOutcome::recordAnswered;
    // Tested before the tool check, so a completed turn that ran tools is finished and not shown
    // as interrupted.
    if (checkpoint.providerCompletedAt) return RestoreOutcome::finish;
    // Either a remote offset or a session id is enough to relaunch, even after tools ran.
    if (!checkpoint.remoteOffset && !checkpoint.providerSessionID && hasToolEvent(checkpoint.timelineEvents))
        return RestoreOutcome::showInterrupted;
    return RestoreOutcome::relaunch;
}

} // namespace TurnRecovery
