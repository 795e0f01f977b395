#pragma once

#include "model/Models.h"

#include <QString>
#include <optional>

// The rules that decide, from a failure's text and a few facts about the turn, whether a failed
// turn is relaunched, and what becomes of a checkpoint found at start-up. Pure functions.
namespace TurnRecovery {

// Relaunches after transport failures; the turn then fails with its last error text.
constexpr qint64 maximumAttempts = 10;

// Lower case by Unicode's own rules, whatever the user's language: a Turkish locale must not turn
// "CONNECTION" into a text without "connection".
QString folded(const QString& text);

// Each test takes a text already folded.
bool hasTransportPhrase(const QString& folded);
bool hasCrashPhrase(const QString& folded);
bool hasWriterPhrase(const QString& folded);
bool isLostSession(const QString& folded);
// ssh exits 255 for these too, but no wait makes them pass: wrong key, unknown host, changed host key.
bool isPermanentSSHFailure(const QString& folded);

struct TransportContext {
    bool hasProviderSession = false;
    bool hasRemoteOffset = false;
    bool hadToolAction = false;
    // Relaunches already made for the turn.
    qint64 attempts = 0;
};

// Whether a failed turn is worth a relaunch after a wait. A turn that ran tools with nothing to
// resume from would run them again, so it is not retried.
bool shouldRetryTransportFailure(const std::optional<QString>& error, const TransportContext& context);

// Seconds to wait before the nth relaunch (n from 1): 3, 6, 12, 24, then 48.
double retryDelay(qint64 attempt);

// What the start-up does with one stored checkpoint.
enum class RestoreOutcome {
    leave,            // chat gone or archived, account or machine gone, no readable message: next launch
    recordAnswered,   // the reply (or a later message) is stored: record the turn, drop the checkpoint
    finish,           // the provider had finished: finish the turn with its outcome
    showInterrupted,  // tools ran and nothing can be resumed: the user decides
    relaunch,         // resume the session, reattach the remote run, or send again
};

struct RestoreContext {
    bool chatAvailable = false;    // known and not archived
    bool accountAndHostKnown = false;
    // The chat's newest message; none when the chat is empty or the read failed.
    std::optional<MessageHead> newestMessage;
};

RestoreOutcome restoreOutcome(const TurnCheckpoint& checkpoint, const RestoreContext& context);

bool hasToolEvent(const QList<ActivityTimelineEvent>& events);

} // namespace TurnRecovery
