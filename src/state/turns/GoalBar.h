#pragma once

#include "model/Goal.h"
#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AppModel;

// The goal bar above the composer (GoalBar.qml) and its two sheets: the chat's goal as the bar
// shows it, its time redrawn every second while active and every minute otherwise, and the
// operations its buttons call.
class GoalBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY goalChanged)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY goalChanged)
    Q_PROPERTY(bool hasGoal READ hasGoal NOTIFY goalChanged)
    // "active", "paused", "completed" or "cancelled".
    Q_PROPERTY(QString status READ status NOTIFY goalChanged)
    Q_PROPERTY(QString label READ label NOTIFY goalChanged)
    Q_PROPERTY(QString text READ text NOTIFY goalChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationTextChanged)
    // Seconds between two redraws of the time.
    Q_PROPERTY(double refreshInterval READ refreshInterval NOTIFY goalChanged)

public:
    explicit GoalBarState(QObject* parent = nullptr);
    ~GoalBarState() override;

    QObject* model() const;
    void setModel(QObject* model);
    QString threadID() const { return m_threadID; }
    void setThreadID(const QString& threadID);
    const std::optional<ThreadGoal>& goal() const { return m_goal; }
    bool hasGoal() const { return m_goal.has_value(); }
    QString status() const;
    // "Objectif en cours", "Objectif en pause" or "Objectif terminé" (a key for qsTr).
    QString label() const;
    QString text() const { return m_goal ? m_goal->text : QString(); }
    QString durationText() const { return m_durationText; }
    double refreshInterval() const;

    // "59m 59s", "1h 0m 0s"; negative or NaN reads as 0.
    static QString duration(double seconds);

    Q_INVOKABLE void edit(const QString& text);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void remove();

Q_SIGNALS:
    void goalChanged();
    void durationTextChanged();

private:
    void reload();
    void redraw();

    QPointer<AppModel> m_model;
    QString m_threadID;
    QMetaObject::Connection m_connection;
    std::optional<ThreadGoal> m_goal;
    QString m_durationText;
    ScheduledCall m_refresh;
};
