#pragma once

#include "runtime/Runtime.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QJsonObject;
class QObject;
class RemoteTurnProcess;

// The remote run of a runtime's turn, held the same way by the Ravev, Claude and OpenRouter
// runtimes: its JSON lines go, parsed off the main thread, to the runtime's handler (the agents'
// other lines carry nothing), its offsets and statuses become events, and its end goes to the
// runtime's own finish rules. Nothing reaches a runtime that is gone, and a released run reports
// nothing more. Main thread only.
class RemoteTurnLink {
public:
    using ObjectHandler = std::function<void(const QJsonObject&)>;
    using FinishHandler = std::function<void(int code, const std::optional<QString>& message)>;

    RemoteTurnLink();
    ~RemoteTurnLink();

    // A RemoteTurnProcess for the chat and message, wired for `owner` (the runtime this link
    // belongs to); throws what its constructor throws. The caller fills in its launch fields and
    // hands it to launch(). When the run ends it is let go before `onFinish` runs.
    std::unique_ptr<RemoteTurnProcess> prepare(QObject* owner, const QString& alias, const QString& threadID,
                                               const QString& messageID, RuntimeEmit emitEvent, ObjectHandler onObject,
                                               FinishHandler onFinish);
    // Launches the run and holds it; a launch that throws leaves nothing held.
    void launch(std::unique_ptr<RemoteTurnProcess> turn);
    // Whether a run is held: from launch() until it ends or is released.
    explicit operator bool() const { return m_turn != nullptr; }
    // Lets go of the run, which goes on remotely unless `cancelRun` asks the remote machine to end it.
    void release(bool cancelRun);

private:
    std::unique_ptr<RemoteTurnProcess> m_turn;
};
