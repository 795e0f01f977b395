/*
 * Carries out the pointer and keyboard tools by turning JSON arguments into desktop events. Each
 * handler calls requireInput(), reads and checks its arguments, sends the events and ends with
 * feedback(); a refused argument therefore throws before an event is sent. The pointer tools set
 * the remembered window from the point they used. Typing and keys have no point, so they show the
 * window remembered from an earlier call.
 */
#include "deskhand/Arguments.h"
#include "deskhand/ComputerError.h"
#include "deskhand/KeyNames.h"
#include "deskhand/TextChunks.h"
#include "deskhand/ToolCatalogue.h"
#include "deskhand/ToolServer.h"

#include <cstdlib>

namespace deskhand {
namespace {
// Twelve steps with 12 ms after each add 144 ms of pauses to a drag, during which no other request
// is served.
constexpr int dragSteps = 12;
constexpr int dragStepMilliseconds = 12;
// Text goes to the desktop in pieces, so the display's request queue stays short.
constexpr qsizetype typingChunkUnits = 64;

QString pointText(Point point)
{
    return u'(' + Arguments::wholeText(point.x) + QStringLiteral(", ") + Arguments::wholeText(point.y) + u')';
}

// Wheel clicks for a scroll amount in pixels; any amount that is not zero scrolls.
int wheelClicks(qint64 pixels)
{
    // Rounds up: 1 to 50 pixels give one click, 51 gives (51 + 49) / 50 = 2 and 0 gives none. The
    // sign is dropped here because scroll() expresses it through the button number.
    return int((std::llabs(pixels) + ToolCatalogue::pixelsPerWheelClick - 1) / ToolCatalogue::pixelsPerWheelClick);
}

// An absent amount is passed on as nothing, since scroll() refuses that for vertical but takes 0
// for horizontal. The range limits one call to 20 clicks on each axis.
std::optional<qint64> scrollAmount(const QJsonObject& arguments, const QString& key)
{
    const std::optional<qint64> value = Arguments::integer(arguments, key);
    if (value && (*value < -1000 || *value > 1000))
        throw ComputerError(QStringLiteral("Défilement requis entre -1000 et 1000."));
    return value;
}
} // namespace

Point ToolServer::inputPoint(const QJsonObject& arguments, const QString& xKey, const QString& yKey)
{
    // Braces read x before y, so the first bad coordinate is the one reported.
    return Point{Arguments::coordinate(arguments, xKey), Arguments::coordinate(arguments, yKey)};
}

QJsonArray ToolServer::click(const QJsonObject& arguments)
{
    m_desktop.requireInput();
    const Point point = inputPoint(arguments, QStringLiteral("x"), QStringLiteral("y"));
    const QString button = Arguments::text(arguments, QStringLiteral("button")).value_or(QStringLiteral("left")).toLower();
    // X counts the middle button as 2, hence 1 for left and 3 for right.
    int number = 0;
    if (button == QLatin1String("left")) number = 1;
    else if (button == QLatin1String("right")) number = 3;
    else throw ComputerError(QStringLiteral("Bouton inconnu : ") + button + u'.');
    // Other counts are brought into range, not refused: 0 or -3 gives one click, 5 gives two.
    const int clicks = Arguments::integer(arguments, QStringLiteral("clicks")).value_or(1) >= 2 ? 2 : 1;
    // The pointer cannot leave the screen: a click there would land on whatever is at the edge.
    if (!m_desktop.onScreen(point))
        throw ComputerError(QStringLiteral("Point ") + pointText(point) + QStringLiteral(" hors de l'écran."));
    m_desktop.movePointer(point);
    for (int i = 0; i < clicks; ++i) {
        m_desktop.button(number, true);
        m_desktop.button(number, false);
    }
    // Looked up after the click, so a window that the click opened or raised at this point can be
    // the one remembered and shown.
    m_lastWindowID = windowAt(point);
    return feedback(QStringLiteral("Clic envoyé à ") + pointText(point) + u'.', m_lastWindowID);
}

QJsonArray ToolServer::scroll(const QJsonObject& arguments)
{
    m_desktop.requireInput();
    const Point point = inputPoint(arguments, QStringLiteral("x"), QStringLiteral("y"));
    const std::optional<qint64> vertical = scrollAmount(arguments, QStringLiteral("vertical"));
    if (!vertical) throw ComputerError(QStringLiteral("Défilement requis entre -1000 et 1000."));
    const qint64 horizontal = scrollAmount(arguments, QStringLiteral("horizontal")).value_or(0);
    if (!m_desktop.onScreen(point))
        throw ComputerError(QStringLiteral("Point ") + pointText(point) + QStringLiteral(" hors de l'écran."));
    m_desktop.movePointer(point);
    // Buttons 4 and 5 turn the vertical wheel up and down, 6 and 7 the horizontal one left and right.
    const auto turn = [this](int button, int clicks) {
        for (int i = 0; i < clicks; ++i) {
            m_desktop.button(button, true);
            m_desktop.button(button, false);
        }
    };
    // The sign picks the button and the size the number of turns: -120 presses button 5 three
    // times. Zero also picks a button, but the loop then runs no times.
    turn(*vertical > 0 ? 4 : 5, wheelClicks(*vertical));
    turn(horizontal > 0 ? 6 : 7, wheelClicks(horizontal));
    m_lastWindowID = windowAt(point);
    return feedback(QStringLiteral("Défilement envoyé à ") + pointText(point) + u'.', m_lastWindowID);
}

QJsonArray ToolServer::drag(const QJsonObject& arguments)
{
    m_desktop.requireInput();
    const Point from = inputPoint(arguments, QStringLiteral("from_x"), QStringLiteral("from_y"));
    const Point to = inputPoint(arguments, QStringLiteral("to_x"), QStringLiteral("to_y"));
    // Both ends are checked before the button goes down, so a target off the screen cannot leave a
    // drag half done.
    for (const Point point : {from, to}) {
        if (!m_desktop.onScreen(point))
            throw ComputerError(QStringLiteral("Point ") + pointText(point) + QStringLiteral(" hors de l'écran."));
    }
    const std::optional<qint64> window = windowAt(from); // before anything moves
    m_desktop.movePointer(from);
    m_desktop.button(1, true);
    // Starts at 1 because the pointer is already at the origin. Multiplying before dividing keeps
    // the arithmetic in double, and step 12 lands on the target: from x 100 to 220 the stops are
    // 110, 120 and so on up to 220.
    for (int i = 1; i <= dragSteps; ++i) {
        m_desktop.movePointer(Point{from.x + (to.x - from.x) * i / dragSteps, from.y + (to.y - from.y) * i / dragSteps});
        m_desktop.pause(dragStepMilliseconds);
    }
    m_desktop.button(1, false);
    m_lastWindowID = window;
    return feedback(QStringLiteral("Glissement terminé."), window);
}

QJsonArray ToolServer::typeText(const QJsonObject& arguments)
{
    m_desktop.requireInput();
    const std::optional<QString> text = Arguments::text(arguments, QStringLiteral("text"));
    if (!text) throw ComputerError(QStringLiteral("Texte requis."));
    for (const QString& chunk : textChunks(*text, typingChunkUnits)) m_desktop.typeText(chunk);
    // Counts what a reader sees as characters, not UTF-16 units, so an emoji stored as a surrogate
    // pair counts once.
    return feedback(QString::number(characterCount(*text)) + QStringLiteral(" caractères saisis."), m_lastWindowID);
}

QJsonArray ToolServer::key(const QJsonObject& arguments)
{
    m_desktop.requireInput();
    const std::optional<QString> name = Arguments::text(arguments, QStringLiteral("name"));
    // keyCode() compares with lower-case names, so "Return" is accepted, and "A" stands for the
    // same key as "a"; a capital needs the shift modifier.
    const std::optional<quint32> keysym = name ? keyCode(name->toLower()) : std::nullopt;
    if (!keysym) throw ComputerError(QStringLiteral("Touche inconnue."));
    Modifiers modifiers = NoModifier;
    // The flags are joined with OR, so a repeated modifier, or command together with control,
    // changes nothing. An unknown one throws before the key is sent.
    for (const QString& element : Arguments::textList(arguments, QStringLiteral("modifiers")).value_or(QStringList{})) {
        const QString modifier = element.toLower();
        // The desktop's shortcut modifier is Control, so "command" presses it too.
        if (modifier == QLatin1String("command") || modifier == QLatin1String("control")) modifiers |= ControlModifier;
        else if (modifier == QLatin1String("shift")) modifiers |= ShiftModifier;
        else if (modifier == QLatin1String("option")) modifiers |= AltModifier;
        else throw ComputerError(QStringLiteral("Modificateur inconnu : ") + element);
    }
    if (!m_desktop.key(*keysym, modifiers)) throw ComputerError(QStringLiteral("Événement clavier indisponible."));
    return feedback(QStringLiteral("Touche ") + *name + QStringLiteral(" envoyée."), m_lastWindowID);
}

} // namespace deskhand
