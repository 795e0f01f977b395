#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The agent guidance tab's state (AgentGuidanceSettingsView.qml): the level of "projectGuidanceLevel".
class AgentGuidanceState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double level READ level WRITE setLevel NOTIFY changed)
    Q_PROPERTY(QString valueText READ valueText NOTIFY changed)

public:
    explicit AgentGuidanceState(QObject* parent = nullptr);

    // 0.5 when nothing or no number is stored.
    double level() const;
    // On the slider's 0.05 grid, within 0…1.
    void setLevel(double level);
    QString valueText() const { return valueText(level()); }
    // Two decimals in the system's region format, not the interface language's.
    static QString valueText(double level);

Q_SIGNALS:
    void changed();
};
