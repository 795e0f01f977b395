#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;
class QQuickWindow;
class DialogKeyboard;

// The keyboard of one dialog, sheet or overlay, declared inside it with `target` the part that
// holds its controls (an item, or the popup itself). While it is open (active, and its target
// shown in a window):
// - Tab and Shift+Tab go round the controls inside the target and never leave it;
// - Return or Space that the focused control does not take presses that control; Return that
//   nothing took presses `defaultButton`, Escape that nothing took presses `cancelButton`;
// and once it closes, the keyboard goes back to what had it before it opened.
// The controls are what a screen reader can press or edit there: the items with a pressable
// accessible role, the editable texts and the items that take the focus on Tab themselves.
class DialogFocus : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QQuickItem* defaultButton MEMBER m_defaultButton NOTIFY buttonsChanged)
    Q_PROPERTY(QQuickItem* cancelButton MEMBER m_cancelButton NOTIFY buttonsChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)

public:
    explicit DialogFocus(QObject* parent = nullptr);
    ~DialogFocus() override;

    QObject* target() const { return m_target; }
    void setTarget(QObject* target);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool isOpen() const { return m_open; }

    // The item whose descendants are the dialog's controls: the target, or a popup's own item.
    QQuickItem* root() const;
    // Its controls in the order Tab visits them.
    QList<QQuickItem*> controls() const;
    // What had the keyboard when it opened, which gets it back when it closes.
    QQuickItem* returnItem() const { return m_returnItem; }

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void targetChanged();
    void activeChanged();
    void buttonsChanged();
    void openChanged();

private Q_SLOTS:
    void update();

private:
    friend class DialogKeyboard;

    bool targetShown() const;
    void moveFocus(bool forward);
    // A key that the controls holding the keyboard did not take; whether the dialog used it.
    bool keyLeftOver(QKeyEvent* event);

    QPointer<QObject> m_target;
    QPointer<QQuickItem> m_defaultButton;
    QPointer<QQuickItem> m_cancelButton;
    QPointer<QQuickItem> m_returnItem;
    QPointer<DialogKeyboard> m_keyboard;
    QList<QMetaObject::Connection> m_targetConnections;
    bool m_active = true;
    bool m_complete = false;
    bool m_open = false;
};

// The keyboard of one window while dialogs are open in it: which ones are open (the last
// opened is the one the keys are for), the items that had the keyboard lately, and the ring
// drawn around the control that Tab reached. Made by the first dialog of the window.
class DialogKeyboard : public QObject {
    Q_OBJECT

public:
    static DialogKeyboard* of(QQuickWindow* window);

    void open(DialogFocus* dialog);
    void close(DialogFocus* dialog);
    DialogFocus* top() const;
    QQuickItem* ringedControl() const { return m_ringedControl; }

    // Presses a control as a screen reader would, else as a click in its middle.
    static void press(QQuickItem* control);
    // Gives the keyboard to `control`, scrolled into view, with the ring around it.
    void reach(QQuickItem* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DialogKeyboard(QQuickWindow* window);

    void focusChanged();
    bool deliver(QKeyEvent* event, QQuickItem* from, const QQuickItem* until);
    // The item that had the keyboard last, outside `closed` and fitting what is still open.
    QQuickItem* recentItem(const QQuickItem* closed) const;
    bool fitsOpenDialogs(const QQuickItem* item) const;
    void giveBack(QPointer<QQuickItem> remembered, QPointer<QQuickItem> closedRoot);
    void placeRing();
    void dropRing();

    QQuickWindow* m_window;
    QList<QPointer<DialogFocus>> m_open;
    QList<QPointer<QQuickItem>> m_history;
    QPointer<QQuickItem> m_ring;
    QPointer<QQuickItem> m_ringedControl;
    // Where that control was last seen, in the window.
    QRectF m_ringedBox;
    QMetaObject::Connection m_ringFollow;
};
