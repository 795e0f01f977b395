/*
 * Derives what a timeline row shows from its event and serves the rows to QML as a list model.
 * Events are grouped by make() and a single item is taken as it is; both then reach apply(), which
 * keeps the leading rows whose ids match. data() works out texts on demand from the stored items,
 * the sets of open ids and the language. A group's actions are not rows of the model: they travel
 * as maps inside the group's row, so toggling one refreshes that row. Some French strings here are
 * compared with event titles and others are translation keys, so rewording one can change
 * behaviour.
 */
#include "window/transcript/ActivityTimelineView.h"

#include "app/ZudevLocalization.h"
#include "platform/Graphemes.h"
#include "window/transcript/TranscriptRowsModel.h"

#include <algorithm>

namespace ActivityTimelineView {
namespace {
bool isClaude(const ActivityTimelineEvent& event) { return event.id.startsWith(QLatin1String("claude:tool:")); }

// Whole titles are compared here, while iconName() only looks for "Read" within the title. Another
// title with that word gets the book icon but is not worded as a file read.
bool isFileRead(const ActivityTimelineEvent& event)
{
    return isClaude(event) &&
           (event.title == QLatin1String("Utilise Read") || event.title == QStringLiteral("Échec de Read"));
}

bool isCommand(const ActivityTimelineEvent& event)
{
    if (isFileRead(event)) return false;
    // An unset symbolName compares unequal, so it needs no check of its own.
    if (event.symbolName == QLatin1String("terminal")) return true;
    return isClaude(event) &&
           (event.title == QLatin1String("Utilise Bash") || event.title == QStringLiteral("Échec de Bash"));
}

// The command shown in a command's row: the detail's first line after "$ ", else the title's
// text after "Exécute : ". A command found in the detail is final, short or not.
std::optional<QString> commandOf(const ActivityTimelineEvent& event)
{
    // Empty lines are skipped and the first other line decides: "\n$ ls\nout" gives "ls", while
    // "out\n$ ls" falls back to the title.
    if (event.detail) {
        for (const QStringView line : QStringView(*event.detail).split(u'\n')) {
            if (line.isEmpty()) continue;
            if (line.startsWith(u"$ ")) return line.mid(2).toString();
            break;
        }
    }
    static const QString prefix = QStringLiteral("Exécute : ");
    if (event.title.startsWith(prefix)) return event.title.mid(prefix.size());
    return std::nullopt;
}
} // namespace

QString iconName(const ActivityTimelineEvent& event)
{
    // The title comes before symbolName here, so such an event gets its icon whatever symbol it
    // carries.
    if (isClaude(event)) {
        if (event.title.contains(QLatin1String("Read"))) return QStringLiteral("book.closed");
        if (event.title.contains(QLatin1String("Bash"))) return QStringLiteral("terminal");
    }
    if (event.symbolName) return *event.symbolName;
    switch (event.kind) {
    case ActivityTimelineEvent::Kind::message: return QStringLiteral("text.bubble");
    case ActivityTimelineEvent::Kind::reasoning: return QStringLiteral("sparkle");
    case ActivityTimelineEvent::Kind::tool: break;
    }
    // A tool event without a symbol counts as a terminal one, which also gives it the "Shell"
    // heading and monospaced text.
    return QStringLiteral("terminal");
}

QString rowTitle(const ActivityTimelineEvent& event)
{
    if (event.kind != ActivityTimelineEvent::Kind::tool) return event.title;
    // True only for an explicit failure: an unset result compares unequal to false. Failure is
    // then tested before completion in both wordings.
    const bool failed = event.succeeded == false;
    if (isFileRead(event)) {
        if (failed) return QStringLiteral("Échec de la lecture");
        return event.isComplete ? QStringLiteral("Lecture terminée") : QStringLiteral("Lit un fichier");
    }
    if (!isCommand(event)) return event.title;
    const QString base = failed             ? QStringLiteral("Échec de la commande")
                         : event.isComplete ? QStringLiteral("Commande exécutée")
                                            : QStringLiteral("Exécute une commande");
    // A command that is too long or not plain is left out whole, never cut. "$ git status" in the
    // detail of a completed command gives "Commande exécutée : git status".
    if (const auto command = commandOf(event))
        if (const auto shortCommand = shortDisplayCommand(*command)) return base + QStringLiteral(" : ") + *shortCommand;
    return base;
}

std::optional<QString> shortDisplayCommand(const QString& command)
{
    static const QStringList wrappers = {
        QStringLiteral("/bin/zsh -lc "), QStringLiteral("/bin/bash -lc "), QStringLiteral("/bin/sh -lc "),
        QStringLiteral("zsh -lc "),      QStringLiteral("bash -lc "),      QStringLiteral("sh -lc "),
    };
    QString c = command.trimmed();
    // One wrapper is removed at most, and its argument must be quoted as a whole: zsh -lc "git
    // status" gives git status, zsh -lc ls gives none.
    for (const QString& wrapper : wrappers) {
        if (!c.startsWith(wrapper)) continue;
        const QString rest = c.mid(wrapper.size()).trimmed();
        // A single quote character would otherwise pass as both the opening and the closing quote.
        if (rest.size() < 2) return std::nullopt;
        const QChar quote = rest.front();
        if (quote != u'"' && quote != u'\'') return std::nullopt;
        if (rest.back() != quote) return std::nullopt;
        c = rest.mid(1, rest.size() - 2);
        break;
    }
    // Tested after unwrapping, so the wrapper does not use up the limit, and an empty quoted
    // argument is refused here.
    if (c.isEmpty() || Graphemes(c).count() > 64) return std::nullopt;
    static const QStringList forbidden = {
        QStringLiteral("&&"), QStringLiteral("||"), QStringLiteral("|"),  QStringLiteral(";"),
        QStringLiteral(">"),  QStringLiteral("<"),  QStringLiteral("`"),  QStringLiteral("$("),
        QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\\"),
    };
    // A match anywhere refuses the command, even inside quotes: echo "a|b" is not shown.
    for (const QString& text : forbidden)
        if (c.contains(text)) return std::nullopt;
    return c;
}

QString detailHeading(const ActivityTimelineEvent& event)
{
    switch (event.kind) {
    case ActivityTimelineEvent::Kind::message: return QStringLiteral("Message");
    case ActivityTimelineEvent::Kind::reasoning: return QStringLiteral("Réflexion");
    case ActivityTimelineEvent::Kind::tool: break;
    }
    // Goes by the icon, not symbolName, so the heading agrees with the symbol drawn on the row.
    const QString icon = iconName(event);
    if (icon == QLatin1String("terminal")) return QStringLiteral("Shell");
    if (icon == QLatin1String("book.closed")) return QStringLiteral("Fichier");
    if (icon == QLatin1String("pencil")) return QStringLiteral("Fichiers");
    return QStringLiteral("Détails");
}

// An estimate, made without laying out text. Each line of an open action's detail counts as one
// row per 91 characters, rounded up, and at least one. Three actions with one open on a single
// line of 200 characters: 3 rows, so 48 + 68 = 116 extra, and 84 + 4 + 116 = 204. A detail's text
// stops adding height at 180, which 12 rows reach.
double actionGroupHeight(const ActivityTimelineActionGroup& group, const QSet<QString>& expandedEventIDs)
{
    double extra = 0;
    for (const ActivityTimelineEvent& event : group.events) {
        if (!expandedEventIDs.contains(event.id)) continue;
        const QString text = event.detail ? boundedTimelineDetail(*event.detail) : event.title;
        qint64 lines = 0;
        for (const QStringView piece : QStringView(text).split(u'\n')) {
            const qint64 length = Graphemes(piece).count();
            lines += std::max<qint64>(1, (length + 90) / 91);
        }
        extra += double(std::min<qint64>(16 * lines, 180) + 68);
    }
    return std::clamp(28.0 * double(group.events.size()) + 4 + extra, 32.0, 320.0);
}
} // namespace ActivityTimelineView

ActivityTimelineState::ActivityTimelineState(QObject* parent) : QAbstractListModel(parent) {}

QVariant ActivityTimelineState::events() const { return QVariant::fromValue(m_events); }

void ActivityTimelineState::setEvents(const QVariant& events)
{
    // The view sets either the events or one item; the other stays unset.
    if (!events.isValid()) return;
    setEvents(events.value<QList<ActivityTimelineEvent>>());
}

void ActivityTimelineState::setEvents(const QList<ActivityTimelineEvent>& events)
{
    // While a single item is held, even equal events must go through, so that item() becomes
    // unset.
    if (!m_singleItem && events == m_events) return;
    m_singleItem.reset();
    apply(events, ActivityTimelineDisplayItem::make(events));
}

QVariant ActivityTimelineState::item() const
{
    return m_singleItem ? QVariant::fromValue(*m_singleItem) : QVariant();
}

void ActivityTimelineState::setItem(const QVariant& item)
{
    // A value of any other type is ignored and the current rows stay.
    if (!item.isValid() || item.userType() != qMetaTypeId<ActivityTimelineDisplayItem>()) return;
    setItem(item.value<ActivityTimelineDisplayItem>());
}

void ActivityTimelineState::setItem(const ActivityTimelineDisplayItem& item)
{
    if (m_singleItem == item) return;
    m_singleItem = item;
    const auto* group = item.group();
    // The item is shown as given, without regrouping. Its events are still stored, so events() and
    // isEmpty() answer for it too, while count() is 1.
    apply(group ? group->events : QList<ActivityTimelineEvent>{*item.event()}, {item});
}

// Only the common start of the two lists is kept. Going from ids a, b, c to a, x, c removes b and
// c and inserts x and c. The open sets are not pruned, so an id that comes back is open again, and
// an open action that is drawn into a new group stays open inside it.
void ActivityTimelineState::apply(QList<ActivityTimelineEvent> events, QList<ActivityTimelineDisplayItem> items)
{
    // Rows keep their place while their ids stay; a changed tail is replaced.
    qsizetype same = 0;
    const qsizetype common = std::min(m_items.size(), items.size());
    while (same < common && m_items[same].id() == items[same].id()) ++same;
    // Same id but other content, such as a group that gained an action: the row is updated in
    // place and its view survives.
    QList<int> changedRows;
    for (qsizetype i = 0; i < same; ++i)
        if (!(m_items[i] == items[i])) changedRows.append(int(i));

    m_events = std::move(events);
    if (same < m_items.size()) {
        beginRemoveRows({}, int(same), int(m_items.size() - 1));
        m_items.resize(same);
        endRemoveRows();
    }
    // Every changed row is written before the first signal, so a view that reads other rows while
    // handling it finds them up to date. The copies must also come before items is moved from
    // below.
    for (const int row : changedRows) m_items[row] = items[row];
    for (const int row : changedRows) Q_EMIT dataChanged(index(row), index(row));
    if (same < items.size()) {
        beginInsertRows({}, int(same), int(items.size() - 1));
        // The first rows of items now equal those held, so taking the whole list adds only the
        // announced tail.
        m_items = std::move(items);
        endInsertRows();
    }
    Q_EMIT eventsChanged();
}

void ActivityTimelineState::setAppLanguage(const QString& language)
{
    if (language == m_appLanguage) return;
    m_appLanguage = language;
    // Titles, summaries and statuses are not stored, so having the views read the rows again is
    // enough to change their language.
    if (!m_items.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_items.size() - 1)));
    Q_EMIT appLanguageChanged();
}

std::optional<QString> ActivityTimelineState::preference() const
{
    return m_appLanguage.isEmpty() ? std::nullopt : std::optional<QString>(m_appLanguage);
}

QString ActivityTimelineState::headerText() const
{
    return ZudevLocalization::string(QStringLiteral("Activité"), preference());
}

bool ActivityTimelineState::isExpanded(const QString& id) const
{
    return m_expandedEventIDs.contains(id) || m_expandedGroupIDs.contains(id);
}

// Gives -1 for an action inside a group, since only the group has a row; toggle() relies on this
// to refresh the group instead.
int ActivityTimelineState::rowOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].id() == id) return int(i);
    return -1;
}

void ActivityTimelineState::refreshGroupContaining(const QString& eventID)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const auto* group = m_items[i].group();
        if (!group) continue;
        for (const ActivityTimelineEvent& event : group->events) {
            if (event.id != eventID) continue;
            // The group's row carries its actions as maps and its height depends on which are
            // open, so these two roles are all that an inner toggle changes.
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {GroupHeightRole, GroupEventsRole});
            return;
        }
    }
}

void ActivityTimelineState::toggle(const QString& id)
{
    QSet<QString>& set = id.startsWith(QLatin1String("activity-group:")) ? m_expandedGroupIDs : m_expandedEventIDs;
    // remove() returns false when the id was not in the set, which means it was closed and must
    // now open.
    if (!set.remove(id)) set.insert(id);
    const int row = rowOf(id);
    // An open action shows its detail, an open group lists its actions.
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row),
                           {ExpandedRole, AccessibleValueRole, DetailRole, GroupHeightRole, GroupEventsRole});
    else refreshGroupContaining(id);
}

void ActivityTimelineState::setHovered(const QString& id, bool hovering)
{
    const QString next = hovering ? id : QString();
    // An empty id stands for no hovered row.
    if (next == m_hoveredID) return;
    m_hoveredID = next;
    Q_EMIT hoveredIDChanged();
}

QString ActivityTimelineState::statusText(const ActivityTimelineEvent& event, const std::optional<QString>& preference)
{
    // Completion is tested first, so a running action shows as running whatever its result says.
    // An action that ended without a result gets the neutral "Terminé", and only past that check
    // may succeeded be dereferenced.
    if (!event.isComplete) return ZudevLocalization::string(QStringLiteral("En cours"), preference) + u'…';
    if (!event.succeeded) return ZudevLocalization::string(QStringLiteral("Terminé"), preference);
    if (*event.succeeded) return QStringLiteral("✓ ") + ZudevLocalization::string(QStringLiteral("Réussite"), preference);
    return ZudevLocalization::string(QStringLiteral("Échec"), preference);
}

bool ActivityTimelineState::statusIsFailure(const ActivityTimelineEvent& event) { return event.succeeded == false; }

QString ActivityTimelineState::detailText(const ActivityTimelineEvent& event)
{
    // Rows stored before details were bounded may hold a whole answer.
    return event.detail && !event.detail->isEmpty() ? boundedTimelineDetail(*event.detail) : event.title;
}

// Serves both an event with its own row and, through eventMap(), an action inside a group, so the
// two look alike.
QVariant ActivityTimelineState::eventValue(const ActivityTimelineEvent& event, int role) const
{
    const bool tool = event.kind == ActivityTimelineEvent::Kind::tool;
    const bool open = m_expandedEventIDs.contains(event.id);
    switch (role) {
    case ItemIDRole: return event.id;
    case IsGroupRole: return false;
    case KindRole: return rawText(event.kind);
    // A tool shows its one-line title; a message or reasoning shows its detail in the row itself,
    // or its title when it has none.
    case TextRole: return tool ? ActivityTimelineView::rowTitle(event) : boundedTimelineDetail(event.detail).value_or(event.title);
    case SymbolRole: return ActivityTimelineView::iconName(event);
    case ExpandedRole: return open;
    case AccessibleValueRole:
        return ZudevLocalization::string(open ? QStringLiteral("Développé") : QStringLiteral("Réduit"), preference());
    // Empty while closed, so the detail's text is handed to the view only once it is open.
    case DetailRole: return open ? detailText(event) : QString();
    case DetailHeadingRole:
        return ZudevLocalization::string(ActivityTimelineView::detailHeading(event), preference());
    case MonospacedRole: return ActivityTimelineView::iconName(event) == QLatin1String("terminal");
    case StatusTextRole: return tool ? statusText(event, preference()) : QString();
    case StatusFailedRole: return statusIsFailure(event);
    case GroupHeightRole: return 0.0;
    case GroupEventsRole: return QVariantList();
    default: return {};
    }
}

QVariantMap ActivityTimelineState::eventMap(const ActivityTimelineEvent& event) const
{
    QVariantMap map;
    // Relies on the order of the Role enum: the two group roles come last and are left out. A role
    // added before StatusFailedRole is included by itself, but needs a name in roleNames(), or its
    // key would be empty.
    for (int role = ItemIDRole; role <= StatusFailedRole; ++role)
        map.insert(QString::fromLatin1(roleNames().value(role)), eventValue(event, role));
    return map;
}

int ActivityTimelineState::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ActivityTimelineState::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size()) return {};
    const ActivityTimelineDisplayItem& item = m_items[index.row()];
    if (const auto* event = item.event()) return eventValue(*event, role);
    // The variant holds one of two types, so an item without an event has a group.
    const ActivityTimelineActionGroup& group = *item.group();
    const bool open = m_expandedGroupIDs.contains(group.id());
    switch (role) {
    case ItemIDRole: return group.id();
    case IsGroupRole: return true;
    case KindRole: return QStringLiteral("group");
    case TextRole: return group.summary(ZudevLocalization::preferenceOrSetting(preference()));
    // Needs at least one event; make() builds groups of two or more. The first event's icon stays
    // the same while the run grows.
    case SymbolRole: return ActivityTimelineView::iconName(group.events.first());
    case ExpandedRole: return open;
    case AccessibleValueRole:
        return ZudevLocalization::string(open ? QStringLiteral("Développé") : QStringLiteral("Réduit"), preference());
    // Computed for a closed group too, from the actions that would be open in it.
    case GroupHeightRole: return ActivityTimelineView::actionGroupHeight(group, m_expandedEventIDs);
    case GroupEventsRole: {
        // Built only for an open group: a closed one draws none of its actions.
        QVariantList events;
        if (!open) return events;
        events.reserve(group.events.size());
        for (const ActivityTimelineEvent& event : group.events) events.append(eventMap(event));
        return events;
    }
    // Details and statuses belong to single actions, so a group answers these roles with an empty
    // value.
    default: return {};
    }
}

QHash<int, QByteArray> ActivityTimelineState::roleNames() const
{
    // Built once, since eventMap() asks for the names again for each role of each action. QML
    // reads rows and action maps by these same names.
    static const QHash<int, QByteArray> names = {
        {ItemIDRole, "itemID"},
        {IsGroupRole, "isGroup"},
        {KindRole, "kind"},
        {TextRole, "text"},
        {SymbolRole, "symbol"},
        {ExpandedRole, "expanded"},
        {AccessibleValueRole, "accessibleValue"},
        {DetailRole, "detail"},
        {DetailHeadingRole, "detailHeading"},
        {MonospacedRole, "monospaced"},
        {StatusTextRole, "statusText"},
        {StatusFailedRole, "statusFailed"},
        {GroupHeightRole, "groupHeight"},
        {GroupEventsRole, "groupEvents"},
    };
    return names;
}
