#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppModel;

// The agent tree's card at the foot of a chat's activity rail (AgentTreeRailCard.qml): the
// chat's team at a glance and how many of its agents are working. Derived anew on every change
// the model publishes.
class AgentTreeRailState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY changed)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY changed)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY changed)
    // 0 to 3 dots after the root's.
    Q_PROPERTY(int memberDotCount READ memberDotCount NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    // The team's title; without a team, a fixed text of the app (hasTeam false).
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool hasTeam READ hasTeam NOTIFY changed)

public:
    static constexpr int dotLimit = 3;

    explicit AgentTreeRailState(QObject* parent = nullptr);

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    void setModel(AppModel* model);
    QString threadID() const { return m_threadID; }
    void setThreadID(const QString& threadID);

    // The root (or the chat) and each member, counted once per entry that is busy.
    int activeCount() const;
    int memberDotCount() const;
    QString summary() const;
    QString title() const;
    bool hasTeam() const;

Q_SIGNALS:
    void changed();

private:
    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    QString m_threadID;
};
