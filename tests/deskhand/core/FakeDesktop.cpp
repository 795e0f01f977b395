/*
 * Records desktop actions as text lines instead of performing them. Tests compare these lines
 * literally, so a change of wording or number format here breaks their expected logs. Where an
 * action can be refused, the line is added before the switch is looked at, so a failed attempt is
 * logged too. The two require checks log nothing.
 */
#include "deskhand/core/FakeDesktop.h"

using namespace deskhand;

namespace {
// Six significant digits without trailing zeros: 600.5 stays "600.5" and 10.0 becomes "10".
QString number(double value)
{
    return QString::number(value);
}
} // namespace

void FakeDesktop::requireDisplay()
{
    if (!displayOpen) throw ComputerError(displayText());
}

void FakeDesktop::requireInput()
{
    // The display is checked first, so its message wins when both are unavailable.
    requireDisplay();
    if (!inputAvailable) throw ComputerError(inputText());
}

void FakeDesktop::activate(const DesktopWindow& window)
{
    log.append(QStringLiteral("activate ") + QString::number(window.id));
}

void FakeDesktop::move(const DesktopWindow& window, Point topLeft)
{
    log.append(QStringLiteral("move ") + QString::number(window.id) + u' ' + number(topLeft.x) + u',' + number(topLeft.y));
    if (refuseMove) throw ComputerError(QStringLiteral("Cette fenêtre refuse son déplacement."));
}

void FakeDesktop::resize(const DesktopWindow& window, double width, double height)
{
    log.append(QStringLiteral("resize ") + QString::number(window.id) + u' ' + number(width) + u'x' + number(height));
    if (refuseResize) throw ComputerError(QStringLiteral("Cette fenêtre refuse son redimensionnement."));
}

Image FakeDesktop::grab(const Rect& area)
{
    log.append(QStringLiteral("grab ") + number(area.x) + u',' + number(area.y) + u' ' + number(area.width) + u'x' +
               number(area.height));
    if (grabFails) throw ComputerError(QStringLiteral("Capture indisponible : test."));
    Image image;
    image.width = 2;
    image.height = 2;
    // Four equal pixels of three bytes: 2 x 2 x 3 = 12, which must stay in step with the width and
    // height above.
    image.rgb = QByteArray("\x10\x20\x30\x10\x20\x30\x10\x20\x30\x10\x20\x30", 12);
    return image;
}

void FakeDesktop::movePointer(Point point)
{
    log.append(QStringLiteral("pointer ") + number(point.x) + u',' + number(point.y));
}

void FakeDesktop::button(int number, bool pressed)
{
    // The parameter hides the number() helper of this file, hence the qualified call.
    log.append(QStringLiteral("button ") + QString::number(number) + (pressed ? QStringLiteral(" down") : QStringLiteral(" up")));
}

void FakeDesktop::typeText(const QString& text)
{
    log.append(QStringLiteral("type ") + text);
}

bool FakeDesktop::key(quint32 keysym, Modifiers modifiers)
{
    log.append(QStringLiteral("key 0x") + QString::number(keysym, 16) + QStringLiteral(" modifiers ") +
               QString::number(modifiers));
    // A failure is reported by the return value, not by an exception as in grab.
    return !keyFails;
}

void FakeDesktop::pause(int milliseconds)
{
    // Returns at once, so the waits of a tool cost the tests no time.
    log.append(QStringLiteral("pause ") + QString::number(milliseconds));
}
