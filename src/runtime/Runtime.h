#pragma once

#include "model/Models.h"
#include "model/GeneratedImageResult.h"
#include "model/AccountUsage.h"
#include "platform/ProcessIdentity.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

// What a runtime reports while it runs one turn. The cases keep their order in the variant:
// the variant's index is the case index.
namespace RuntimeEvents {
struct Delta {
    QString text;
    bool operator==(const Delta&) const = default;
};
struct FinalText {
    QString text;
    bool operator==(const FinalText&) const = default;
};
struct FinalCandidate {
    QString text;
    bool operator==(const FinalCandidate&) const = default;
};
struct Status {
    QString text;
    bool operator==(const Status&) const = default;
};
struct Activity {
    QString text;
    bool operator==(const Activity&) const = default;
};
struct Timeline {
    ActivityTimelineEvent event;
    bool operator==(const Timeline&) const = default;
};
struct Subagent {
    SubagentUpdate update;
    bool operator==(const Subagent&) const = default;
};
struct AccountUsage {
    AccountUsageBucket bucket;
    bool operator==(const AccountUsage&) const = default;
};
struct ProviderSession {
    QString id;
    bool operator==(const ProviderSession&) const = default;
};
struct RemoteOffset {
    qint64 offset = 0;
    bool operator==(const RemoteOffset&) const = default;
};
struct GeneratedImage {
    GeneratedImageResult result;
    bool operator==(const GeneratedImage&) const = default;
};
// `error` is the text to show for a failed turn; none when the user cancelled.
struct Completed {
    bool success = false;
    std::optional<QString> error;
    bool operator==(const Completed&) const = default;
};
// The agent's own process on this machine, once started: recorded with the turn, so that a later
// start of the application can end it before the turn runs again.
struct AgentProcess {
    ProcessIdentity process;
    bool operator==(const AgentProcess&) const = default;
};
} // namespace RuntimeEvents

using RuntimeEvent = std::variant<RuntimeEvents::Delta, RuntimeEvents::FinalText, RuntimeEvents::FinalCandidate,
                                  RuntimeEvents::Status, RuntimeEvents::Activity, RuntimeEvents::Timeline,
                                  RuntimeEvents::Subagent, RuntimeEvents::AccountUsage,
                                  RuntimeEvents::ProviderSession, RuntimeEvents::RemoteOffset,
                                  RuntimeEvents::GeneratedImage, RuntimeEvents::Completed,
                                  RuntimeEvents::AgentProcess>;

// Called from whatever thread produced the event; must not block. Events emitted from one
// thread must reach the consumer in emission order.
using RuntimeEmit = std::function<void(const RuntimeEvent&)>;

// Attachment id → the path under which the agent reads that attachment.
using AttachmentPaths = QHash<QString, QString>;

// One turn of one chat through an outside agent. Called on the main thread only.
// A start either throws ZudevError having emitted nothing and holding nothing, or is followed by
// exactly one `completed` unless stop() comes first. After cancel() or stop() the runtime is
// silent, except for the one `completed` that cancel() emits itself.
class ChatRuntime {
public:
    virtual ~ChatRuntime() = default;

    virtual void send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                      const AttachmentPaths& paths, const std::optional<QString>& memoryContext) = 0;
    // Ends the turn: `completed` with false and no text, at once; a remote run is asked to stop.
    virtual void cancel() = 0;
    // Lets go of the turn without a word; a remote run goes on and can be re-attached.
    virtual void stop() = 0;
};

class ResumableChatRuntime : public virtual ChatRuntime {
public:
    // Continues the agent's own session of an earlier run of this turn.
    virtual void resume(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                        const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                        const QString& providerSessionID) = 0;
};

class RemoteReattachableRuntime : public virtual ChatRuntime {
public:
    // Follows a remote run from `offset` bytes, with `finalCandidate` as the reply so far.
    virtual void reattach(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                          const AttachmentPaths& paths, const std::optional<QString>& memoryContext, qint64 offset,
                          const std::optional<QString>& finalCandidate,
                          const std::optional<QString>& providerSessionID) = 0;
};
