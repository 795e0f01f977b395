#include "app/DialogFocus.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>

namespace {
// Enough to step back over the items of the dialogs and menus opened one over another.
constexpr qsizetype historyLength = 32;
// Room left between a control scrolled into view and the edge of its list.
constexpr double scrollMargin = 8;
// The ring stands this far outside its control.
constexpr double ringOffset = 3;

// QObject::isSignalConnected is protected; a member pointer taken through a class of our own
// reads it for any object, handlers written in QML included.
struct SignalProbe : QObject {
    static bool connected(const QObject* object, const char* signature)
    {
        const int index = object->metaObject()->indexOfSignal(signature);
        return index >= 0 && (object->*(&SignalProbe::isSignalConnected))(object->metaObject()->method(index));
    }
};

// The item's `Accessible` attached object, when its QML gave it one.
QObject* accessibleOf(const QQuickItem* item)
{
    for (QObject* child : item->children())
        if (child->inherits("QQuickAccessibleAttached")) return child;
    return nullptr;
}

bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// What a screen reader would offer to press: a button of the controls' module, an item whose
// accessible role is one that is pressed, or a plain item that takes the focus on Tab.
bool pressable(const QQuickItem* item)
{
    if (item->inherits("QQuickAbstractButton")) return true;
    if (item->activeFocusOnTab() && !item->inherits("QQuickControl") && !isText(item)) return true;
    const QObject* accessible = accessibleOf(item);
    if (!accessible || accessible->property("ignored").toBool()) return false;
    switch (QAccessible::Role(accessible->property("role").toInt())) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

bool isControl(const QQuickItem* item)
{
    if (item->width() <= 0 || item->height() <= 0) return false;
    if (isText(item)) return !item->property("readOnly").toBool();
    return item->activeFocusOnTab() || pressable(item);
}

bool within(const QQuickItem* outer, const QQuickItem* item)
{
    return outer && item && (outer == item || outer->isAncestorOf(item));
}

// A list's delegates are the children of its content in the order they were made: they are
// visited in the order they are shown.
bool holdsDelegates(const QQuickItem* item)
{
    const QQuickItem* view = item->parentItem();
    return view && view->inherits("QQuickItemView") && view->property("contentItem").value<QQuickItem*>() == item;
}

// Depth first over the dialog's own items, which are few; what is hidden or disabled and what
// it holds are left out.
void collect(const QQuickItem* item, QList<QQuickItem*>& found)
{
    QList<QQuickItem*> children = item->childItems();
    if (holdsDelegates(item))
        std::stable_sort(children.begin(), children.end(), [](const QQuickItem* a, const QQuickItem* b) {
            return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
        });
    for (QQuickItem* child : std::as_const(children)) {
        if (!child->isVisible() || !child->isEnabled() || child->opacity() <= 0) continue;
        if (isControl(child)) found.append(child);
        collect(child, found);
    }
}

bool usableButton(const QQuickItem* button)
{
    return button && button->isVisible() && button->isEnabled();
}

// Scrolls every list that holds the control so that it shows whole, or its top when it is taller.
void scrollIntoView(QQuickItem* control)
{
    for (QQuickItem* list = control->parentItem(); list; list = list->parentItem()) {
        if (!list->inherits("QQuickFlickable")) continue;
        const QRectF box = control->mapRectToItem(list, control->boundingRect());
        double shift = 0;
        if (box.top() < 0)
            shift = box.top() - scrollMargin;
        else if (box.bottom() > list->height())
            shift = std::min(box.bottom() - list->height() + scrollMargin, box.top() - scrollMargin);
        if (shift == 0) continue;
        const double origin = list->property("originY").toDouble();
        const double top = origin - list->property("topMargin").toDouble();
        const double bottom = origin + list->property("contentHeight").toDouble() +
                              list->property("bottomMargin").toDouble() - list->height();
        const double contentY = list->property("contentY").toDouble();
        list->setProperty("contentY", std::clamp(contentY + shift, top, std::max(top, bottom)));
    }
}
} // namespace

DialogFocus::DialogFocus(QObject* parent) : QObject(parent) {}

DialogFocus::~DialogFocus()
{
    if (m_open && m_keyboard) m_keyboard->close(this);
}

void DialogFocus::setTarget(QObject* target)
{
    if (target == m_target) return;
    for (const QMetaObject::Connection& connection : std::as_const(m_targetConnections)) disconnect(connection);
    m_targetConnections.clear();
    m_target = target;
    if (target) {
        // Items and popups both tell when they show or hide.
        m_targetConnections.append(connect(target, SIGNAL(visibleChanged()), this, SLOT(update())));
        m_targetConnections.append(connect(target, &QObject::destroyed, this, &DialogFocus::update, Qt::QueuedConnection));
        if (auto* item = qobject_cast<QQuickItem*>(target))
            m_targetConnections.append(connect(item, &QQuickItem::windowChanged, this, &DialogFocus::update));
    }
    Q_EMIT targetChanged();
    update();
}

void DialogFocus::setActive(bool active)
{
    if (active == m_active) return;
    m_active = active;
    Q_EMIT activeChanged();
    update();
}

QQuickItem* DialogFocus::root() const
{
    if (auto* item = qobject_cast<QQuickItem*>(m_target.data())) return item;
    if (!m_target) return nullptr;
    // A popup's controls are in its own item, which lies over the window's other items.
    auto* content = m_target->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* item = content; item; item = item->parentItem())
        if (item->inherits("QQuickPopupItem")) return item;
    return content;
}

bool DialogFocus::targetShown() const
{
    if (auto* item = qobject_cast<QQuickItem*>(m_target.data())) return item->isVisible();
    return m_target && m_target->property("visible").toBool();
}

QList<QQuickItem*> DialogFocus::controls() const
{
    QList<QQuickItem*> found;
    if (const QQuickItem* item = root()) collect(item, found);
    return found;
}

void DialogFocus::classBegin()
{
    // The window's keyboard is followed from now on, before the dialog takes it.
    if (auto* window = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow())) DialogKeyboard::of(window);
}

void DialogFocus::componentComplete()
{
    m_complete = true;
    update();
}

void DialogFocus::update()
{
    const QQuickItem* item = root();
    QQuickWindow* window = item ? item->window() : nullptr;
    const bool open = m_complete && m_active && window && targetShown();
    if (open == m_open) return;
    m_open = open;
    if (open) {
        m_keyboard = DialogKeyboard::of(window);
        m_keyboard->open(this);
    } else if (m_keyboard) {
        m_keyboard->close(this);
    }
    Q_EMIT openChanged();
}

void DialogFocus::moveFocus(bool forward)
{
    QQuickItem* item = root();
    if (!item || !m_keyboard) return;
    const QList<QQuickItem*> list = controls();
    if (list.isEmpty()) {
        item->forceActiveFocus(Qt::TabFocusReason);
        return;
    }
    // The deepest control that holds the keyboard: a field's own inner items count as the field.
    const QQuickItem* current = item->window() ? item->window()->activeFocusItem() : nullptr;
    qsizetype at = -1;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (within(list[i], current)) at = i;
    const qsizetype count = list.size();
    const qsizetype next = at < 0 ? (forward ? 0 : count - 1) : (at + (forward ? 1 : count - 1)) % count;
    m_keyboard->reach(list[next]);
}

bool DialogFocus::keyLeftOver(QKeyEvent* event)
{
    const QQuickItem* item = root();
    QQuickItem* focused = item && item->window() ? item->window()->activeFocusItem() : nullptr;
    QQuickItem* pressed = nullptr;
    if (focused && within(item, focused) && pressable(focused) && !isText(focused) && event->key() != Qt::Key_Escape)
        pressed = focused;
    else if (event->key() == Qt::Key_Escape)
        pressed = m_cancelButton;
    else if (event->key() != Qt::Key_Space)
        pressed = m_defaultButton;
    if (!usableButton(pressed)) return false;
    DialogKeyboard::press(pressed);
    return true;
}

DialogKeyboard* DialogKeyboard::of(QQuickWindow* window)
{
    if (auto* existing = window->findChild<DialogKeyboard*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new DialogKeyboard(window);
}

DialogKeyboard::DialogKeyboard(QQuickWindow* window) : QObject(window), m_window(window)
{
    connect(window, &QQuickWindow::activeFocusItemChanged, this, &DialogKeyboard::focusChanged);
    focusChanged();
}

DialogFocus* DialogKeyboard::top() const
{
    for (qsizetype i = m_open.size() - 1; i >= 0; --i)
        if (m_open[i] && m_open[i]->isOpen()) return m_open[i];
    return nullptr;
}

void DialogKeyboard::open(DialogFocus* dialog)
{
    // What had the keyboard: the latest item outside the dialog and around it that fits the
    // dialogs already open beneath.
    dialog->m_returnItem = recentItem(dialog->root());
    m_open.removeAll(dialog);
    m_open.append(dialog);
    // The window's keys pass here only while a dialog is open.
    if (m_open.size() == 1) m_window->installEventFilter(this);
}

void DialogKeyboard::close(DialogFocus* dialog)
{
    m_open.removeAll(dialog);
    m_open.removeAll(nullptr);
    if (m_open.isEmpty()) m_window->removeEventFilter(this);
    const QPointer<QQuickItem> closed = dialog->root();
    if (m_ringedControl && within(closed, m_ringedControl)) dropRing();
    // After the dialog has gone (a view that leaves may take the keyboard away with it).
    QTimer::singleShot(0, this, [this, remembered = dialog->m_returnItem, closed] { giveBack(remembered, closed); });
}

bool DialogKeyboard::fitsOpenDialogs(const QQuickItem* item) const
{
    const DialogFocus* dialog = top();
    if (!dialog) return true;
    const QQuickItem* root = dialog->root();
    // Inside the top dialog, or one of the items around it (its own focus scope).
    return root && (within(root, item) || item->isAncestorOf(root));
}

QQuickItem* DialogKeyboard::recentItem(const QQuickItem* leaving) const
{
    for (qsizetype i = m_history.size() - 1; i >= 0; --i) {
        QQuickItem* item = m_history[i];
        if (!item || item->window() != m_window || !item->isVisible() || !item->isEnabled()) continue;
        if (within(leaving, item) || (leaving && item->isAncestorOf(leaving))) continue;
        if (fitsOpenDialogs(item)) return item;
    }
    return nullptr;
}

void DialogKeyboard::giveBack(QPointer<QQuickItem> remembered, QPointer<QQuickItem> closed)
{
    const auto fits = [&](const QQuickItem* item) {
        return item && item != m_window->contentItem() && item->window() == m_window && item->isVisible() &&
               item->isEnabled() && !within(closed, item) && fitsOpenDialogs(item);
    };
    if (fits(remembered)) {
        remembered->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    // A view that took the keyboard as the dialog went keeps it.
    if (fits(m_window->activeFocusItem())) return;
    if (QQuickItem* recent = recentItem(closed)) {
        recent->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    if (const DialogFocus* dialog = top())
        if (QQuickItem* root = dialog->root()) root->forceActiveFocus(Qt::OtherFocusReason);
}

void DialogKeyboard::focusChanged()
{
    QQuickItem* item = m_window->activeFocusItem();
    const bool none = !item || item == m_window->contentItem();
    if (!none) {
        m_history.removeIf([](const QPointer<QQuickItem>& entry) { return entry.isNull(); });
        if (m_history.isEmpty() || m_history.constLast() != item) m_history.append(item);
        if (m_history.size() > historyLength) m_history.remove(0, m_history.size() - historyLength);
        // A view that takes the keyboard behind an open dialog (made while it is up) is what
        // gets it back; the dialogs and menus drawn over the window are not.
        const bool overWindow = [&] {
            for (const QQuickItem* parent = item; parent; parent = parent->parentItem())
                if (parent->inherits("QQuickOverlay")) return true;
            return false;
        }();
        for (const QPointer<DialogFocus>& dialog : std::as_const(m_open)) {
            const QQuickItem* root = dialog ? dialog->root() : nullptr;
            if (root && !overWindow && !within(root, item) && !item->isAncestorOf(root)) dialog->m_returnItem = item;
        }
    }
    // The ring stays with the control that Tab gave the keyboard to.
    if (m_ringedControl ? !within(m_ringedControl, item) : !m_ringedBox.isNull()) {
        const QPointer<QQuickItem> control = m_ringedControl;
        const QPointer<DialogFocus> dialog = top();
        const QPointF place = m_ringedBox.center();
        dropRing();
        // When that control went away, as a list makes its rows anew (a card that opens), the
        // keyboard goes to the control made in its place in the same dialog, once laid out at
        // the next frame, unless another control took it meanwhile.
        connect(m_window, &QQuickWindow::afterAnimating, this, [this, control, dialog, place] {
            if ((control && control->isVisible() && control->window() == m_window) || !dialog || dialog != top())
                return;
            const QList<QQuickItem*> controls = dialog->controls();
            if (controls.contains(m_window->activeFocusItem())) return;
            for (QQuickItem* candidate : controls)
                if (candidate->mapRectToScene(candidate->boundingRect()).contains(place)) {
                    reach(candidate);
                    return;
                }
        }, Qt::SingleShotConnection);
        m_window->update();
    }
    // An open dialog whose keyboard fell to nothing (a menu or a panel of its own closed)
    // takes it back.
    if (none && top())
        QTimer::singleShot(0, this, [this] {
            const QQuickItem* now = m_window->activeFocusItem();
            const DialogFocus* dialog = top();
            if (!dialog || (now && now != m_window->contentItem())) return;
            if (QQuickItem* recent = recentItem(nullptr))
                recent->forceActiveFocus(Qt::OtherFocusReason);
            else if (QQuickItem* root = dialog->root())
                root->forceActiveFocus(Qt::OtherFocusReason);
        });
}

bool DialogKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress) return false;
    DialogFocus* dialog = top();
    if (!dialog) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (modifiers & ~Qt::ShiftModifier) return false;
        // Before any item sees it: a text edit would take it as a character.
        dialog->moveFocus(key->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
        if (modifiers != Qt::NoModifier) return false;
        break;
    default:
        return false;
    }
    // The controls inside the dialog have it first, as the window would deliver it; what they
    // leave is the dialog's, and what the dialog does not use goes on to the dialog's own item
    // and what holds it (a popup takes every key that reaches it).
    const QPointer<DialogFocus> guard(dialog);
    const QPointer<QQuickItem> root = dialog->root();
    QQuickItem* focused = m_window->activeFocusItem();
    const bool inside = within(root, focused);
    if (deliver(key, focused, inside ? root.data() : nullptr)) return true;
    if (!guard || !guard->isOpen() || guard->keyLeftOver(key)) return true;
    if (inside && root) deliver(key, root, nullptr);
    return true;
}

// As the window delivers a key: to `from`, then up its parents until one takes it, short of `until`.
bool DialogKeyboard::deliver(QKeyEvent* event, QQuickItem* from, const QQuickItem* until)
{
    QPointer<QQuickItem> item = from;
    while (item && item != until) {
        event->accept();
        QCoreApplication::sendEvent(item, event);
        if (event->isAccepted()) return true;
        item = item ? item->parentItem() : nullptr;
    }
    return false;
}

void DialogKeyboard::press(QQuickItem* control)
{
    if (QObject* accessible = accessibleOf(control); accessible && SignalProbe::connected(accessible, "pressAction()")) {
        QMetaObject::invokeMethod(accessible, "pressAction");
        return;
    }
    // Nothing to press it by: a click in its middle, as the pointer would.
    const QPointer<QQuickWindow> window = control->window();
    if (!window) return;
    const QPointF scene = control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
    const QPointF global = window->mapToGlobal(scene);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        if (!window) return;
        QMouseEvent click(type, scene, scene, global, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &click);
    }
}

void DialogKeyboard::reach(QQuickItem* control)
{
    scrollIntoView(control);
    control->forceActiveFocus(Qt::TabFocusReason);
    m_ringedControl = control;
    if (!m_ring) {
        QQmlEngine* engine = qmlEngine(control);
        if (!engine) return;
        QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Zudev/FocusRing.qml")));
        QObject* made = component.create();
        m_ring = qobject_cast<QQuickItem*>(made);
        if (!m_ring) {
            delete made;
            return;
        }
        m_ring->setParent(this);
        m_ring->setParentItem(m_window->contentItem());
        // Over the popups too.
        m_ring->setZ(1e7);
    }
    placeRing();
}

void DialogKeyboard::dropRing()
{
    m_ringedControl = nullptr;
    m_ringedBox = {};
    placeRing();
}

void DialogKeyboard::placeRing()
{
    const QQuickItem* control = m_ringedControl;
    bool shown = control && control->window() == m_window && control->isVisible();
    if (shown) {
        m_ringedBox = control->mapRectToScene(control->boundingRect());
        // Hidden once scrolled out of the lists and cards that clip it.
        QRectF seen = m_ringedBox;
        for (const QQuickItem* parent = control->parentItem(); parent; parent = parent->parentItem())
            if (parent->clip()) seen &= parent->mapRectToScene(parent->boundingRect());
        shown = !seen.isEmpty();
    }
    if (!m_ring) return;
    m_ring->setVisible(shown);
    if (shown) {
        m_ring->setPosition(m_ringedBox.topLeft() - QPointF(ringOffset, ringOffset));
        m_ring->setSize(m_ringedBox.size() + QSizeF(2 * ringOffset, 2 * ringOffset));
        const QVariant radius = control->property("radius");
        m_ring->setProperty("radius", (radius.isValid() ? radius.toDouble() : 6) + ringOffset);
    }
    // While it shows it follows its control (a list that scrolls, a card that moves), at the
    // frames the window draws anyway.
    if (shown && !m_ringFollow)
        m_ringFollow = connect(m_window, &QQuickWindow::afterAnimating, this, &DialogKeyboard::placeRing);
    else if (!shown && m_ringFollow) {
        disconnect(m_ringFollow);
        m_ringFollow = {};
    }
}
