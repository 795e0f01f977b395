/*
 * Ties a RemoteTurnProcess to the runtime that owns it. prepare() builds the process and wraps its
 * callbacks, launch() starts it and takes ownership, and the run is let go either by its own end
 * or by release(). The wrapped callbacks check that the owner still exists before they touch
 * anything.
 */
#include "runtime/remote/RemoteTurnLink.h"

#include "runtime/remote/RemoteTurnProcess.h"

#include <QPointer>

// Defined here, where RemoteTurnProcess is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
RemoteTurnLink::RemoteTurnLink() = default;
RemoteTurnLink::~RemoteTurnLink() = default;

std::unique_ptr<RemoteTurnProcess> RemoteTurnLink::prepare(QObject* owner, const QString& alias,
                                                           const QString& threadID, const QString& messageID,
                                                           RuntimeEmit emitEvent, ObjectHandler onObject,
                                                           FinishHandler onFinish)
{
    auto turn = std::make_unique<RemoteTurnProcess>(alias, threadID, messageID);
    // The link belongs to the owner, so this one check also covers the captured `this` in
    // onFinish.
    const QPointer<QObject> alive(owner);
    RemoteTurnProcess* const raw = turn.get();
    turn->onObject = [alive, onObject = std::move(onObject)](const QJsonObject& object) {
        if (alive) onObject(object);
    };
    turn->onOffset = [alive, emitEvent](qint64 offset) {
        if (alive) emitEvent(RuntimeEvents::RemoteOffset{offset});
    };
    turn->onStatus = [alive, emitEvent](const QString& text) {
        if (alive) emitEvent(RuntimeEvents::Status{text});
    };
    // The raw pointer is only compared, to let go of the run if it is still the one held. Letting
    // go comes before onFinish, so the handler already sees the link as empty.
    turn->onFinish = [alive, this, raw, onFinish = std::move(onFinish)](int code, const std::optional<QString>& message) {
        if (!alive) return;
        // Deleted later: this callback runs inside the turn object.
        if (m_turn.get() == raw) m_turn.release()->deleteLater();
        onFinish(code, message);
    };
    return turn;
}

void RemoteTurnLink::launch(std::unique_ptr<RemoteTurnProcess> turn)
{
    // Ownership moves only after launch() returns, so if it throws, the local pointer destroys the
    // turn and m_turn is unchanged.
    turn->launch();
    m_turn = std::move(turn);
}

void RemoteTurnLink::release(bool cancelRun)
{
    // Both branches stop the local processes and silence the callbacks; cancel() also sends the
    // remote request. The turn is then deleted at once, not later, so a handler that calls this
    // destroys the turn that is calling it.
    if (!m_turn) return;
    if (cancelRun)
        m_turn->cancel();
    else
        m_turn->stop();
    m_turn.reset();
}
