/*
 * Keeps the caret blinking until blinkSeconds pass without a key press, input method event, mouse
 * press or focus change, then holds it steady through the application-wide flash time.
 */
#include "app/CaretBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

// Read before setBlinking overwrites the same hint, so this stays the value to restore.
CaretBlink::CaretBlink(QObject* parent) : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusObjectChanged, this, [this] { restart(); });
    restart();
}

CaretBlink::~CaretBlink()
{
    m_stop.cancel();
    // The style hint outlives this object.
    setBlinking(true);
}

bool CaretBlink::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
        restart();
        break;
    default:
        break;
    }
    return false;
}

void CaretBlink::restart()
{
    m_stop.cancel();
    setBlinking(true);
    if (m_flashTime <= 0) return;
    m_stop = Clock::shared().after(blinkSeconds, this, [this] { setBlinking(false); });
}

void CaretBlink::setBlinking(bool blinking)
{
    // One key press can pass the filter for several objects; the repeats end here.
    if (blinking == m_blinking || m_flashTime <= 0) return;
    m_blinking = blinking;
    // A flash time of 0 shows the caret without blinking.
    QGuiApplication::styleHints()->setCursorFlashTime(blinking ? m_flashTime : 0);
}
