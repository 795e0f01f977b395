#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// One row of a popup menu. The title is shown as given; the menu does not translate it.
struct RavevMenuItem {
    QString id; // the title, U+0000, then the symbol name (nothing after U+0000 without one)
    QString title;
    std::optional<QString> symbol;
    bool selected = false;
    bool disabled = false;
    bool destructive = false;
    bool separatorBefore = false;
    std::function<void()> action;

    static RavevMenuItem make(const QString& title, const std::optional<QString>& symbol,
                              std::function<void()> action);
};

// One choice of a selection menu; its identity is the text of its value.
struct RavevSelectionOption {
    QVariant value;
    QString title;
};

namespace RavevMenu {
inline constexpr double maximumHeight = 440;
// 34 per row (32 and the 2-point spacing), 11 per separator, 16 of margins; at most 440, the
// rows scroll beyond.
double menuHeight(const QList<RavevMenuItem>& items);
// The items of a selection menu: one per option, checked when its value equals `current`;
// choosing one hands its value to `choose`.
QList<RavevMenuItem> selectionItems(const QList<RavevSelectionOption>& options, const QVariant& current,
                                    const std::function<void(const QVariant&)>& choose);
// The title of the first option equal to `current`, else `accessibilityLabel`.
QString selectionTitle(const QList<RavevSelectionOption>& options, const QVariant& current,
                       const QString& accessibilityLabel);
} // namespace RavevMenu

// State of one menu button (RavevMenuButton.qml) or selection menu (RavevSelectionMenu.qml):
// whether the panel is open, its rows, and what choosing a row does.
class RavevMenuState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY isPresentedChanged)
    // From QML: an array of {title, symbol, selected, disabled, destructive, separatorBefore, action}.
    Q_PROPERTY(QJSValue items READ itemsValue WRITE setItemsValue NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY itemsChanged)
    Q_PROPERTY(double menuHeight READ menuHeight NOTIFY itemsChanged)

public:
    explicit RavevMenuState(QObject* parent = nullptr);

    bool isPresented() const { return m_presented; }
    void setPresented(bool presented);
    const QList<RavevMenuItem>& items() const { return m_items; }
    void setItems(QList<RavevMenuItem> items);
    QJSValue itemsValue() const { return m_itemsValue; }
    void setItemsValue(const QJSValue& items);
    QVariantList rows() const;
    double menuHeight() const { return RavevMenu::menuHeight(m_items); }

    // The button: opens a closed menu, closes an open one.
    Q_INVOKABLE void toggle();
    // A row: a disabled one does nothing; otherwise the menu closes, then the action runs.
    Q_INVOKABLE void choose(int index);

Q_SIGNALS:
    void isPresentedChanged();
    void itemsChanged();

private:
    bool m_presented = false;
    QList<RavevMenuItem> m_items;
    QJSValue m_itemsValue;
};

// A selection menu's rows and shown title over the caller's current value.
class RavevSelectionMenuState : public RavevMenuState {
    Q_OBJECT
    QML_ELEMENT
    // From QML: an array of {value, title}.
    Q_PROPERTY(QVariantList options READ options WRITE setOptions NOTIFY selectionChanged)
    Q_PROPERTY(QVariant selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel WRITE setAccessibilityLabel NOTIFY selectionChanged)
    Q_PROPERTY(QString shownTitle READ shownTitle NOTIFY selectionChanged)

public:
    explicit RavevSelectionMenuState(QObject* parent = nullptr);

    QVariantList options() const { return m_optionsValue; }
    void setOptions(const QVariantList& options);
    void setOptions(QList<RavevSelectionOption> options);
    QVariant selection() const { return m_selection; }
    void setSelection(const QVariant& selection);
    QString accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(const QString& label);
    QString shownTitle() const;

Q_SIGNALS:
    void selectionChanged();
    // The user chose `value`; the owner writes it to its setting (the binding's write).
    void chosen(const QVariant& value);

private:
    void rebuild();

    QList<RavevSelectionOption> m_options;
    QVariantList m_optionsValue;
    QVariant m_selection;
    QString m_accessibilityLabel;
};
