#pragma once

#include "model/TurnModels.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The one-line summary under a finished turn ("Durée d’exécution : 2 min 5 s · 3 messages ·
// 4 actions") and the steps shown when it is opened.
class PostRunActivityDisclosure {
public:
    // The turn's stored steps; a record that only has activity texts (the older form) gets one
    // step per meaningful text, all stamped with the record's capture time.
    static QList<ActivityTimelineEvent> events(const TurnChanges& changes);
    // `preference`: the "appLanguage" setting; none reads it now.
    static QString summary(const TurnChanges& changes, const std::optional<QString>& preference = std::nullopt);
};

// What PostRunActivityDisclosure.qml draws for one record. The transcript hands the record
// (a TurnChanges in a QVariant) and keeps the open state itself.
class PostRunActivityDisclosureState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant changes READ changes WRITE setChanges NOTIFY changed)
    Q_PROPERTY(QString appLanguage READ appLanguage WRITE setAppLanguage NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    // Nothing to show: no step and no duration.
    Q_PROPERTY(bool hidden READ hidden NOTIFY changed)
    // Steps exist: the row is a button with a chevron.
    Q_PROPERTY(bool hasEvents READ hasEvents NOTIFY changed)

public:
    explicit PostRunActivityDisclosureState(QObject* parent = nullptr);

    QVariant changes() const { return QVariant::fromValue(m_changes); }
    void setChanges(const QVariant& changes);
    void setChanges(const TurnChanges& changes);
    QString appLanguage() const { return m_appLanguage; }
    void setAppLanguage(const QString& language);

    QString summary() const;
    bool hidden() const { return !m_hasEvents && !m_changes.executionDurationSeconds; }
    bool hasEvents() const { return m_hasEvents; }
    // "Développé" or "Réduit" in the interface language.
    Q_INVOKABLE QString accessibilityValue(bool expanded) const;

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> preference() const;

    TurnChanges m_changes;
    QString m_appLanguage;
    bool m_hasEvents = false;
};
