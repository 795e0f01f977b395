#pragma once

#include "platform/Clock.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// The SSH status of one project header (ProjectSidebarHeader.qml): while the header is shown
// and names an alias, it asks whether the machine answers, then again every 35 seconds.
// Every start of the polling (shown again, another alias) begins unknown; an answer that
// arrives after the polling stopped or restarted is dropped.
class ProjectSidebarHeaderState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString alias READ alias WRITE setAlias NOTIFY aliasChanged)
    // The header is on screen (not set aside by the list).
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // "unknown", "connected" or "unavailable".
    Q_PROPERTY(QString connection READ connectionValue NOTIFY connectionChanged)
    // "État SSH inconnu", "SSH connecté" or "SSH indisponible".
    Q_PROPERTY(QString statusText READ statusText NOTIFY connectionChanged)

public:
    // Answers on the main thread, through `done`, whether the alias's machine answers over ssh;
    // no call once `context` is gone.
    using Reachability = std::function<void(const QString& alias, QObject* context, std::function<void(bool)> done)>;
    static constexpr double pollInterval = 35;

    explicit ProjectSidebarHeaderState(QObject* parent = nullptr);
    ~ProjectSidebarHeaderState() override;

    // Replaces the reachability of every header (tests); an empty one restores the default.
    static void setReachability(Reachability reachability);
    // The default: the shared reachability probe, with its 30-second answers.
    static void defaultReachability(const QString& alias, QObject* context, std::function<void(bool)> done);

    const QString& alias() const { return m_alias; }
    void setAlias(const QString& alias);
    bool active() const { return m_active; }
    void setActive(bool active);
    const std::optional<bool>& connected() const { return m_connected; }
    QString statusText() const;
    // The dot: tertiary tone while unknown, green when connected, red when not.
    Q_INVOKABLE QColor connectionColor(bool dark) const;
    static QColor connectionColor(const std::optional<bool>& connected, bool dark);

Q_SIGNALS:
    void aliasChanged();
    void activeChanged();
    void connectionChanged();

private:
    QString connectionValue() const;
    void restart();
    void stop();
    void ask(quint64 generation);
    void setConnected(const std::optional<bool>& connected);

    QString m_alias;
    bool m_active = false;
    std::optional<bool> m_connected;
    // Raised by every start and stop: answers of an older polling are dropped.
    quint64 m_generation = 0;
    ScheduledCall m_sleep;
};
