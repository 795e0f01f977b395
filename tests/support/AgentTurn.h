#pragma once

#include "platform/ProcessIdentity.h"
#include "runtime/Runtime.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// A fake command-line agent from tests/fixtures/agents, installed in ~/.local/bin under its name,
// where the executable lookup finds it; `scenario` is what it plays (see the script's header).
struct FakeAgent {
    FakeAgent(const QString& name, const QList<QByteArray>& scenario);
    QString path;
    // Its arguments ("argv"), environment ("env"), folder ("cwd") and standard input ("input").
    QJsonObject record() const;

    // The steps the app-server of the fake ravev at `agent` plays (see the script's header).
    static void playAppServer(const QString& agent, const QList<QByteArray>& steps);
    // Reads "initialize" and answers `initializeAnswer`, reads "initialized" and the request,
    // answers `reply` (a whole line, its id 2 included).
    static QList<QByteArray> appServerExchange(const QByteArray& reply,
                                               const QByteArray& initializeAnswer = R"({"id":1,"result":{}})");
    // The turns of the fake at `agent` running now ("exec" processes that are not zombies).
    static QList<ProcessIdentity> runningTurns(const QString& agent);
    // What the app-server of the fake at `agent` received, byte for byte.
    static QByteArray appServerReceived(const QString& agent);
    // The account commands the fake at `agent` ran (arguments "argv", environment "env", "pid"),
    // recorded beside it.
    static QList<QJsonObject> calls(const QString& agent);
};

// The events one turn emitted, in order.
struct TurnEvents {
    QList<RuntimeEvent> events;

    RuntimeEmit emitter()
    {
        return [this](const RuntimeEvent& event) { events.append(event); };
    }
    int completedCount() const;
    bool waitForCompleted(int ms = 10000) const;
    // The `finalText` and `completed` events.
    QList<RuntimeEvent> ending() const;
    template <class Event> QList<RuntimeEvent> only() const
    {
        QList<RuntimeEvent> kept;
        for (const RuntimeEvent& event : events)
            if (std::holds_alternative<Event>(event)) kept.append(event);
        return kept;
    }
};
