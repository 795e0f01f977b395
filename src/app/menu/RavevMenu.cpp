/*
 * Builds popup menu rows, sizes the panel and runs the action of the chosen row. Rows come from
 * C++ or from a QML array, and both ways end in setItems, which replaces the whole list and emits
 * itemsChanged. The selection menu derives its rows from its options and current value and
 * regenerates them when either is set. Choosing a row there only emits a signal: the current value
 * stays as it is until the owner sets it.
 */
#include "app/menu/RavevMenu.h"

RavevMenuItem RavevMenuItem::make(const QString& title, const std::optional<QString>& symbol,
                                  std::function<void()> action)
{
    RavevMenuItem item;
    // The U+0000 keeps title "ab" with symbol "c" apart from title "a" with symbol "bc". Two rows
    // with the same title and symbol still share an id.
    item.id = title + QChar(u'\0') + symbol.value_or(QString());
    item.title = title;
    item.symbol = symbol;
    item.action = std::move(action);
    return item;
}

namespace RavevMenu {
double menuHeight(const QList<RavevMenuItem>& items)
{
    const auto separators = std::count_if(items.begin(), items.end(), [](const RavevMenuItem& item) {
        return item.separatorBefore;
    });
    // Three rows and one separator give 102 + 11 + 16 = 129. Thirteen rows without separators
    // would need 458 and are held at 440; an empty list still gives 16.
    return std::min(34.0 * double(items.size()) + 11.0 * double(separators) + 16.0, maximumHeight);
}

QList<RavevMenuItem> selectionItems(const QList<RavevSelectionOption>& options, const QVariant& current,
                                    const std::function<void(const QVariant&)>& choose)
{
    QList<RavevMenuItem> items;
    for (const RavevSelectionOption& option : options) {
        const QVariant value = option.value;
        // The closure holds its own copies of `choose` and the value, so the row does not depend
        // on the options list staying alive.
        RavevMenuItem item = RavevMenuItem::make(option.title, std::nullopt, [choose, value] { choose(value); });
        // Options with equal values are all checked, whereas selectionTitle stops at the first.
        item.selected = option.value == current;
        items.append(std::move(item));
    }
    return items;
}

QString selectionTitle(const QList<RavevSelectionOption>& options, const QVariant& current,
                       const QString& accessibilityLabel)
{
    for (const RavevSelectionOption& option : options)
        if (option.value == current) return option.title;
    return accessibilityLabel;
}
} // namespace RavevMenu

RavevMenuState::RavevMenuState(QObject* parent) : QObject(parent) {}

void RavevMenuState::setPresented(bool presented)
{
    if (m_presented == presented) return;
    m_presented = presented;
    Q_EMIT isPresentedChanged();
}

void RavevMenuState::setItems(QList<RavevMenuItem> items)
{
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void RavevMenuState::setItemsValue(const QJSValue& items)
{
    // Kept so that the property reads back what QML wrote. The rows are converted copies, so
    // changing the array in place shows nothing until it is assigned again.
    m_itemsValue = items;
    QList<RavevMenuItem> converted;
    // A value without a length, such as undefined, reads as 0 and gives an empty menu.
    const int length = items.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < length; ++i) {
        const QJSValue entry = items.property(quint32(i));
        const QJSValue symbol = entry.property(QStringLiteral("symbol"));
        const QJSValue action = entry.property(QStringLiteral("action"));
        std::optional<QString> symbolName;
        if (symbol.isString() && !symbol.toString().isEmpty()) symbolName = symbol.toString();
        RavevMenuItem item = RavevMenuItem::make(entry.property(QStringLiteral("title")).toString(), symbolName,
                                                 [action]() mutable {
                                                     // Without a callable action, choosing the row just
                                                     // closes the menu.
                                                     if (action.isCallable()) action.call();
                                                 });
        item.selected = entry.property(QStringLiteral("selected")).toBool();
        item.disabled = entry.property(QStringLiteral("disabled")).toBool();
        item.destructive = entry.property(QStringLiteral("destructive")).toBool();
        item.separatorBefore = entry.property(QStringLiteral("separatorBefore")).toBool();
        converted.append(std::move(item));
    }
    setItems(std::move(converted));
}

QVariantList RavevMenuState::rows() const
{
    // The action is left out: QML gets plain data and names a row by its index, so this order must
    // stay that of m_items.
    QVariantList rows;
    for (const RavevMenuItem& item : m_items) {
        rows.append(QVariantMap{
            {QStringLiteral("title"), item.title},
            {QStringLiteral("symbol"), item.symbol.value_or(QString())},
            {QStringLiteral("selected"), item.selected},
            {QStringLiteral("disabled"), item.disabled},
            {QStringLiteral("destructive"), item.destructive},
            {QStringLiteral("separatorBefore"), item.separatorBefore},
        });
    }
    return rows;
}

void RavevMenuState::toggle() { setPresented(!m_presented); }

void RavevMenuState::choose(int index)
{
    if (index < 0 || index >= m_items.size() || m_items[index].disabled) return;
    // The action may rebuild the items (and so this list): keep it before closing.
    const std::function<void()> action = m_items[index].action;
    setPresented(false);
    if (action) action();
}

RavevSelectionMenuState::RavevSelectionMenuState(QObject* parent) : RavevMenuState(parent) {}

void RavevSelectionMenuState::setOptions(const QVariantList& options)
{
    m_optionsValue = options;
    QList<RavevSelectionOption> converted;
    for (const QVariant& entry : options) {
        const QVariantMap map = entry.toMap();
        converted.append({map.value(QStringLiteral("value")), map.value(QStringLiteral("title")).toString()});
    }
    m_options = std::move(converted);
    rebuild();
}

void RavevSelectionMenuState::setOptions(QList<RavevSelectionOption> options)
{
    m_options = std::move(options);
    m_optionsValue.clear();
    rebuild();
}

void RavevSelectionMenuState::setSelection(const QVariant& selection)
{
    m_selection = selection;
    rebuild();
}

void RavevSelectionMenuState::setAccessibilityLabel(const QString& label)
{
    m_accessibilityLabel = label;
    // The rows do not use the label, only shownTitle does, so no rebuild is needed.
    Q_EMIT selectionChanged();
}

QString RavevSelectionMenuState::shownTitle() const
{
    return RavevMenu::selectionTitle(m_options, m_selection, m_accessibilityLabel);
}

void RavevSelectionMenuState::rebuild()
{
    // setItems comes before selectionChanged, so listeners to the latter find rows that already
    // match the new title.
    setItems(RavevMenu::selectionItems(m_options, m_selection, [this](const QVariant& value) {
        Q_EMIT chosen(value);
    }));
    Q_EMIT selectionChanged();
}
