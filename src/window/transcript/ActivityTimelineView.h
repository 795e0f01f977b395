#pragma once

#include "model/TurnModels.h"
#include "window/transcript/ActivityTimelineGrouping.h"

#include <QAbstractListModel>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>


// What an action row shows of an event: its symbol, its one-line title with a short shell
// command, the heading of its detail, and the height of an open group's list.
namespace ActivityTimelineView {
QString iconName(const ActivityTimelineEvent& event);
QString rowTitle(const ActivityTimelineEvent& event);
// The command when it is short (64 characters at most) and plain (no pipes, lists, redirections,
// substitutions or escapes), unwrapped from a quoted "sh -lc" argument; none otherwise.
std::optional<QString> shortDisplayCommand(const QString& command);
// A French key for ZudevLocalization::string.
QString detailHeading(const ActivityTimelineEvent& event);
// 28 points per action, plus for each open one its estimated detail; 32 to 320.
double actionGroupHeight(const ActivityTimelineActionGroup& group, const QSet<QString>& expandedEventIDs);
} // namespace ActivityTimelineView

// One turn's activity as ActivityTimeline.qml draws it: a row per display item, and which rows
// are open or under the pointer. New events keep the rows whose ids stay, so the open sets and
// the rows' views survive a live timeline's growth.
class ActivityTimelineState : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // A QList<ActivityTimelineEvent>, or one ActivityTimelineDisplayItem (a finished turn's row).
    Q_PROPERTY(QVariant events READ events WRITE setEvents NOTIFY eventsChanged)
    Q_PROPERTY(QVariant item READ item WRITE setItem NOTIFY eventsChanged)
    Q_PROPERTY(bool live MEMBER m_live NOTIFY liveChanged)
    Q_PROPERTY(QString appLanguage READ appLanguage WRITE setAppLanguage NOTIFY appLanguageChanged)
    Q_PROPERTY(QString hoveredID READ hoveredID NOTIFY hoveredIDChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY eventsChanged)
    Q_PROPERTY(int count READ count NOTIFY eventsChanged)
    // The header's "Activité", translated.
    Q_PROPERTY(QString headerText READ headerText NOTIFY appLanguageChanged)

public:
    enum Role {
        ItemIDRole = Qt::UserRole + 1,
        IsGroupRole,
        KindRole,     // "message", "reasoning", "tool", "group"
        TextRole,     // reading text, row title or group summary
        SymbolRole,
        ExpandedRole,
        AccessibleValueRole,
        DetailRole,
        DetailHeadingRole,
        MonospacedRole,
        StatusTextRole,
        StatusFailedRole,
        GroupHeightRole,
        GroupEventsRole, // the group's events as maps with the roles' names
    };

    explicit ActivityTimelineState(QObject* parent = nullptr);

    QVariant events() const;
    void setEvents(const QVariant& events);
    void setEvents(const QList<ActivityTimelineEvent>& events);
    QVariant item() const;
    void setItem(const QVariant& item);
    void setItem(const ActivityTimelineDisplayItem& item);
    QString appLanguage() const { return m_appLanguage; }
    void setAppLanguage(const QString& language);
    QString hoveredID() const { return m_hoveredID; }
    bool isEmpty() const { return m_events.isEmpty(); }
    int count() const { return int(m_items.size()); }
    QString headerText() const;
    const QList<ActivityTimelineDisplayItem>& items() const { return m_items; }
    bool isExpanded(const QString& id) const;

    // Opens or closes the action or group of that id.
    Q_INVOKABLE void toggle(const QString& id);
    // Entering a row takes the hover; leaving any row clears it.
    Q_INVOKABLE void setHovered(const QString& id, bool hovering);

    // "En cours…", "Terminé", "✓ Réussite" or "Échec", translated; failed picks the red.
    static QString statusText(const ActivityTimelineEvent& event, const std::optional<QString>& preference);
    static bool statusIsFailure(const ActivityTimelineEvent& event);
    // An open action's text: its detail when not empty, else its title.
    static QString detailText(const ActivityTimelineEvent& event);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void eventsChanged();
    void liveChanged();
    void appLanguageChanged();
    void hoveredIDChanged();

private:
    void apply(QList<ActivityTimelineEvent> events, QList<ActivityTimelineDisplayItem> items);
    QVariant eventValue(const ActivityTimelineEvent& event, int role) const;
    QVariantMap eventMap(const ActivityTimelineEvent& event) const;
    std::optional<QString> preference() const;
    int rowOf(const QString& id) const;
    void refreshGroupContaining(const QString& eventID);

    QList<ActivityTimelineEvent> m_events;
    QList<ActivityTimelineDisplayItem> m_items;
    std::optional<ActivityTimelineDisplayItem> m_singleItem;
    bool m_live = false;
    QString m_appLanguage;
    QSet<QString> m_expandedEventIDs;
    QSet<QString> m_expandedGroupIDs;
    QString m_hoveredID;
};
