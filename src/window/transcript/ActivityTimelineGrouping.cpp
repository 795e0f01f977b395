/*
 * Folds a turn's events into display items and writes the one-line summary of a group. make()
 * walks the events once, holding back tool events until another kind, or the end, shows how long
 * the run is. summary() sorts a group's events into categories, counts them, and joins one phrase
 * per category that occurs. The categories are guessed from ids, titles and symbol names, so those
 * strings decide what the sentence says.
 */
#include "window/transcript/ActivityTimelineGrouping.h"

#include "app/ZudevLocalization.h"

#include <array>

QString ActivityTimelineActionGroup::id() const
{
    // ActivityTimelineState::toggle() looks for this prefix to tell a group's id from an event's,
    // so the two must change together.
    return QStringLiteral("activity-group:") + (events.isEmpty() ? QString() : events.first().id);
}

QString ActivityTimelineDisplayItem::id() const
{
    if (const auto* single = event()) return single->id;
    return group()->id();
}

QList<ActivityTimelineDisplayItem> ActivityTimelineDisplayItem::make(const QList<ActivityTimelineEvent>& events)
{
    QList<ActivityTimelineDisplayItem> items;
    QList<ActivityTimelineEvent> pending;
    // A lone tool event stays a plain item under its own id. Tools a and b, message c, tool d give
    // a group of a and b, then c, then d. When a live run grows from one to two, its item's id
    // changes from "a" to "activity-group:a".
    const auto flushActions = [&] {
        if (pending.size() == 1) items.append({pending.first()});
        else if (pending.size() > 1) items.append({ActivityTimelineActionGroup{pending}});
        pending.clear();
    };
    for (const ActivityTimelineEvent& event : events) {
        if (event.kind == ActivityTimelineEvent::Kind::tool) {
            pending.append(event);
            continue;
        }
        flushActions();
        items.append({event});
    }
    // A run that ends the list has no later event to flush it.
    flushActions();
    return items;
}

namespace {
// The order is shared: it indexes the counts and the three phrase tables, and it is the order of
// the phrases in the sentence.
enum Category { fileReads, searches, commands, fileEdits, otherTools, categoryCount };

Category category(const ActivityTimelineEvent& event)
{
    // For these ids the title wins over the symbol; a title with neither word falls through to the
    // symbol.
    if (event.id.startsWith(QLatin1String("claude:tool:"))) {
        if (event.title.contains(QLatin1String("Read"))) return fileReads;
        if (event.title.contains(QLatin1String("Bash"))) return commands;
    }
    if (!event.symbolName) return otherTools;
    const QString& symbol = *event.symbolName;
    if (symbol == QLatin1String("book.closed") || symbol == QLatin1String("doc.text")) return fileReads;
    if (symbol == QLatin1String("terminal")) return commands;
    if (symbol == QLatin1String("magnifyingglass")) return searches;
    if (symbol == QLatin1String("pencil")) return fileEdits;
    return otherTools;
}

struct Phrase {
    const char16_t* prefix;
    const char16_t* singular; // English and French; the Chinese suffix otherwise
    const char16_t* pluralSuffix;
};

constexpr std::array<Phrase, categoryCount> english{{
    {u"read ", u"one file", u" files"},
    {u"performed ", u"one search", u" searches"},
    {u"ran ", u"one command", u" commands"},
    {u"edited ", u"one file", u" files"},
    {u"used ", u"one tool", u" tools"},
}};
constexpr std::array<Phrase, categoryCount> french{{
    {u"a consulté ", u"un fichier", u" fichiers"},
    {u"a effectué ", u"une recherche", u" recherches"},
    {u"a exécuté ", u"une commande", u" commandes"},
    {u"a modifié ", u"un fichier", u" fichiers"},
    {u"a utilisé ", u"un outil", u" outils"},
}};
constexpr std::array<Phrase, categoryCount> chinese{{
    {u"读取了", u"个文件", nullptr},
    {u"进行了", u"次搜索", nullptr},
    {u"执行了", u"条命令", nullptr},
    {u"修改了", u"个文件", nullptr},
    {u"使用了", u"个工具", nullptr},
}};
} // namespace

QString ActivityTimelineActionGroup::summary(const std::optional<QString>& preference) const
{
    std::array<qint64, categoryCount> counts{};
    for (const ActivityTimelineEvent& event : events) ++counts[category(event)];
    const QString language = ZudevLocalization::resolvedLanguage(ZudevLocalization::preferenceOrSetting(preference));
    const bool isEnglish = language == QLatin1String("en");
    const bool isChinese = language == QLatin1String("zh-Hans");
    // French is the fallback for every language but the two tested.
    const auto& table = isEnglish ? english : isChinese ? chinese : french;

    QStringList phrases;
    for (int i = 0; i < categoryCount; ++i) {
        const qint64 n = counts[size_t(i)];
        if (n == 0) continue;
        const Phrase& phrase = table[size_t(i)];
        QString text = QString::fromUtf16(phrase.prefix);
        if (isChinese)
            text += QString::number(n) + QString::fromUtf16(phrase.singular);
        else if (n == 1)
            text += QString::fromUtf16(phrase.singular);
        else
            text += QString::number(n) + QString::fromUtf16(phrase.pluralSuffix);
        phrases.append(text);
    }
    if (isChinese) return phrases.join(u'、');
    if (!isEnglish) return phrases.join(QStringLiteral(" et "));
    // Guards takeLast() against an empty list. Three phrases give "read one file, performed 2
    // searches and ran 3 commands".
    if (phrases.size() < 2) return phrases.join(QString());
    const QString last = phrases.takeLast();
    return phrases.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}
