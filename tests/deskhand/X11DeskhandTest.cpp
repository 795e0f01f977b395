/*
 * Drives the Deskhand executable on an X11 display and compares what it answers with what can be
 * observed from outside it. Window geometry, focus and titles are read back with xwininfo, xprop,
 * xdotool and wmctrl, while clicks and keys are checked in the events the target window reports.
 * Target windows are opened before Deskhand starts, and their ids are passed to its tools. The
 * last test covers a missing display and one that dies while Deskhand is running.
 */
#include "deskhand/DeskhandProcess.h"
#include "support/Sandbox.h"
#include "support/Wait.h"
#include "support/X11Display.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// Returns only standard output and ignores the exit status. A tool that cannot start gives an
// empty string, which then fails the caller's comparison.
QString runTool(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Both are in screen coordinates. The client origin is where the window's own (0, 0) lies, inside
// the decorations; the frame includes them.
struct Seen {
    QPoint clientOrigin;
    QRect frame;
};

// The window as independent tools see it: xwininfo's client origin and size, widened by the
// decorations the window manager declares.
Seen seenByTools(const QProcessEnvironment& environment, qint64 id)
{
    const QString info = runTool(environment, "xwininfo", {"-id", QString::number(id)});
    // Reads the signed integer after "name:", for example -5 from "Absolute upper-left X:  -5". A
    // field that is not found gives 0.
    const auto field = [&](const QString& name) {
        return QRegularExpression(name + ":\\s+(-?\\d+)").match(info).captured(1).toInt();
    };
    // The property lists left, right, top and bottom in that order. A match yields five texts, the
    // whole match and the four numbers; without one, value() below falls back to zeros instead of
    // reading out of range.
    const QStringList extents = QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)")
                                    .match(runTool(environment, "xprop", {"-id", QString::number(id), "_NET_FRAME_EXTENTS"}))
                                    .capturedTexts();
    EXPECT_EQ(extents.size(), 5) << "openbox declares the frame";
    const int left = extents.value(1).toInt(), right = extents.value(2).toInt(), top = extents.value(3).toInt(),
              bottom = extents.value(4).toInt();
    const QPoint origin(field("Absolute upper-left X"), field("Absolute upper-left Y"));
    // With extents 1, 1, 20, 5, a client origin of (101, 80) and a client size of 498x375, the
    // frame is x=100, y=60, 500x400.
    return {origin, QRect(origin.x() - left, origin.y() - top, field("Width") + left + right,
                          field("Height") + top + bottom)};
}

// Builds the exact line list_windows should print, such as "7 | DeskhandTarget | DeskhandTarget |
// x=100 y=60 w=500 h=400". The rectangle must be the frame, not the client area.
QString listLine(qint64 id, const QString& app, const QString& title, const QRect& frame)
{
    return QStringLiteral("%1 | %2 | %3 | x=%4 y=%5 w=%6 h=%7")
        .arg(id)
        .arg(app, title)
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height());
}

// Takes the first text item and splits it into one entry per window. Even an empty answer gives
// one empty entry, so the size alone does not tell whether windows were listed.
QStringList listed(DeskhandProcess& deskhand)
{
    return contentTexts(deskhand.call("list_windows")).value(0).split('\n');
}

QJsonObject at(const QPoint& point)
{
    return {{"x", point.x()}, {"y", point.y()}};
}

// The events of one kind from `from` on.
QList<QJsonObject> eventsOf(const QList<QJsonObject>& events, const QStringList& kinds, qsizetype from = 0)
{
    QList<QJsonObject> kept;
    for (qsizetype i = from; i < events.size(); ++i)
        if (kinds.contains(events[i]["event"].toString())) kept.append(events[i]);
    return kept;
}

// Joins the text of the key events from index `from` on; key events without text, such as a bare
// modifier, add nothing.
QString typed(const QList<QJsonObject>& events, qsizetype from)
{
    QString text;
    for (const QJsonObject& event : eventsOf(events, {"key"}, from)) text += event["text"].toString();
    return text;
}
} // namespace

class X11Deskhand : public X11Test {
protected:
    QProcessEnvironment environment() const { return X11Display::environment(display); }
    QString captures() const { return Sandbox::root() + "/captures"; }
};

TEST_F(X11Deskhand, ListsActivatesAndMovesWindows)
{
    TargetWindow target(environment());
    // The accent and the check mark make the title prove that UTF-8 survives the trip from the
    // window to the list.
    TargetWindow other(environment(), {"--title", "Autre fenêtre ✓", "--size", "300x200", "--color", "aa2222"});
    ASSERT_TRUE(target.id() && other.id());
    DeskhandProcess deskhand({captures()}, environment());

    // Front to back: the window mapped last is on top.
    const QStringList lines = listed(deskhand);
    const QString otherLine = listLine(other.id(), "DeskhandTarget", "Autre fenêtre ✓", seenByTools(environment(), other.id()).frame);
    const QString targetLine = listLine(target.id(), "DeskhandTarget", "DeskhandTarget", seenByTools(environment(), target.id()).frame);
    EXPECT_LT(lines.indexOf(otherLine), lines.indexOf(targetLine)) << lines.join('\n').toStdString();
    // indexOf gives -1 for a missing line, which would also satisfy the "less than" check above,
    // so presence is checked separately.
    EXPECT_GE(lines.indexOf(otherLine), 0);
    // The window manager's own list agrees on class and title.
    const QString managed = runTool(environment(), "wmctrl", {"-lx"});
    // wmctrl prints ids as eight hexadecimal digits padded with zeros, so 4194307 is searched for
    // as 0x00400003. Desktop number, class, host and title follow.
    EXPECT_TRUE(managed.contains(QRegularExpression(QStringLiteral("0x%1 +-?\\d+ deskhand-target\\.DeskhandTarget +\\S+ Autre fenêtre ✓")
                                                        .arg(other.id(), 8, 16, QLatin1Char('0')))))
        << managed.toStdString();

    EXPECT_EQ(contentTexts(deskhand.call("activate_window", {{"window_id", target.id()}})),
              QStringList({QStringLiteral("Fenêtre %1 activée.").arg(target.id()), "(image)"}));
    // Polls the active window, so the check does not depend on the focus change being visible the
    // moment the answer arrives.
    EXPECT_TRUE(waitUntil([&] {
        return runTool(environment(), "xdotool", {"getactivewindow"}).trimmed() == QString::number(target.id());
    }));

    // Position and size describe the frame with its decorations: the next check finds exactly
    // these four numbers once the extents are added to the client area.
    EXPECT_EQ(contentTexts(deskhand.call("move_window", {{"window_id", target.id()}, {"x", 100}, {"y", 60}, {"width", 500}, {"height", 400}})),
              QStringList({QStringLiteral("Fenêtre %1 déplacée.").arg(target.id()), "(image)"}));
    EXPECT_EQ(seenByTools(environment(), target.id()).frame, QRect(100, 60, 500, 400));
    EXPECT_TRUE(listed(deskhand).contains(listLine(target.id(), "DeskhandTarget", "DeskhandTarget", QRect(100, 60, 500, 400))));

    // A window that closed between the list and the action.
    other.close();
    // Closing is only complete for this test once Deskhand itself stops listing the id; each poll
    // is a fresh list_windows call.
    ASSERT_TRUE(waitUntil([&] { return !listed(deskhand).join('\n').contains(QString::number(other.id())); }));
    // The failure arrives as an ordinary tool result with isError set, which is why call() can
    // return its text.
    const QJsonObject vanished = deskhand.call("activate_window", {{"window_id", other.id()}});
    EXPECT_EQ(contentTexts(vanished), QStringList{"Fenêtre introuvable ou non visible. Relance list_windows."});
    EXPECT_TRUE(vanished["isError"].toBool());

    EXPECT_EQ(deskhand.closeInput(), 0);
    EXPECT_EQ(deskhand.errorOutput, QByteArray());
}

// The window manager declines to activate a window that takes no focus: the answer says so
// instead of reporting it active, and the remembered window stays the last one acted on.
TEST_F(X11Deskhand, AnActivationTheWindowManagerDeclinesFails)
{
    TargetWindow focusable(environment());
    TargetWindow aloof(environment(), {"--title", "Sans focus", "--color", "2222aa", "--focus", "no"});
    ASSERT_TRUE(focusable.id() && aloof.id());
    DeskhandProcess deskhand({captures()}, environment());
    // Gives the display a known active window first, so that the check after the refusal has
    // something to compare with.
    ASSERT_EQ(contentTexts(deskhand.call("activate_window", {{"window_id", focusable.id()}})).value(0),
              QStringLiteral("Fenêtre %1 activée.").arg(focusable.id()));

    const QJsonObject declined = deskhand.call("activate_window", {{"window_id", aloof.id()}});
    EXPECT_EQ(contentTexts(declined), QStringList{"Impossible d'activer DeskhandTarget."});
    EXPECT_TRUE(declined["isError"].toBool());
    // The refused request must not have taken the focus away from the first window.
    EXPECT_EQ(runTool(environment(), "xdotool", {"getactivewindow"}).trimmed(), QString::number(focusable.id()));

    EXPECT_EQ(deskhand.closeInput(), 0);
    EXPECT_EQ(deskhand.errorOutput, QByteArray());
}

TEST_F(X11Deskhand, CapturesShowTheWindowAndKeepTwelve)
{
    TargetWindow target(environment());
    ASSERT_TRUE(target.id());
    DeskhandProcess deskhand({captures()}, environment());
    const QRect frame = seenByTools(environment(), target.id()).frame;

    const QJsonObject first = deskhand.call("capture_window", {{"window_id", target.id()}});
    EXPECT_EQ(contentTexts(first), QStringList({QStringLiteral("Capture de DeskhandTarget — DeskhandTarget (fenêtre %1).")
                                                    .arg(target.id()),
                                                "(image)"}));
    const QImage image = QImage::fromData(contentImages(first).value(0), "PNG");
    // The capture covers the decorations as well, so its size is that of the frame rather than of
    // the client area.
    EXPECT_EQ(image.size(), frame.size());
    // The centre lies well inside the client area, so the pixel shows the window's own fill and
    // not a border.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(0x2e, 0x8b, 0x57));

    QByteArray last;
    // With the first capture this makes 13, one more than is kept, so the oldest has to go. `last`
    // holds the newest image for the comparison with latest.png.
    for (int i = 0; i < 12; ++i) last = contentImages(deskhand.call("capture_window", {{"window_id", target.id()}})).value(0);
    // Hidden files are included so that a leftover temporary file would show up. The 13 expected
    // entries are 12 named captures and latest.png.
    QStringList files = QDir(captures()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), 13) << files.join(' ').toStdString();
    EXPECT_TRUE(files.removeOne("latest.png"));
    EXPECT_EQ(files.filter(QRegularExpression("^capture-\\d{13}-[0-9A-F]{6}\\.png$")).size(), 12);
    EXPECT_EQ(Sandbox::readFile(captures() + "/latest.png"), last);
}

TEST_F(X11Deskhand, InputReachesTheWindow)
{
    TargetWindow target(environment());
    ASSERT_TRUE(target.id());
    DeskhandProcess deskhand({captures()}, environment());
    deskhand.call("activate_window", {{"window_id", target.id()}});
    // Tools take screen coordinates while the target reports positions relative to its client
    // area. Adding this origin on the way in is what lets the expected events use small fixed
    // points such as (50, 40).
    const QPoint origin = seenByTools(environment(), target.id()).clientOrigin;

    struct ButtonEvent {
        QString kind;
        int button;
        QPoint at;
        bool operator==(const ButtonEvent&) const = default;
    };
    // Reads the list afresh on each call, so the same lambda serves inside a wait and in the
    // comparison after it.
    const auto buttons = [&](qsizetype from) {
        QList<ButtonEvent> list;
        for (const QJsonObject& e : eventsOf(target.events, {"press", "release"}, from))
            list.append({e["event"].toString(), e["button"].toInt(), QPoint(e["x"].toInt(), e["y"].toInt())});
        return list;
    };

    // Index of the next event to arrive. It is taken again before each action, so that a check
    // does not see events of the previous one.
    qsizetype mark = target.events.size();
    EXPECT_EQ(contentTexts(deskhand.call("click", at(origin + QPoint(50, 40)))),
              QStringList({QStringLiteral("Clic envoyé à (%1, %2).").arg(origin.x() + 50).arg(origin.y() + 40), "(image)"}));
    // Waits only for the number of events; the comparison that follows checks their kind, button,
    // position and order.
    EXPECT_TRUE(target.waitFor([&](auto&) { return buttons(mark).size() >= 2; }));
    EXPECT_EQ(buttons(mark), (QList<ButtonEvent>{{"press", 1, {50, 40}}, {"release", 1, {50, 40}}}));

    mark = target.events.size();
    QJsonObject doubleRight = at(origin + QPoint(7, 9));
    doubleRight.insert("button", "right");
    doubleRight.insert("clicks", 2);
    deskhand.call("click", doubleRight);
    EXPECT_TRUE(target.waitFor([&](auto&) { return buttons(mark).size() >= 4; }));
    // X11 numbers the right button 3. Two clicks must arrive as two complete press and release
    // pairs at the same point.
    EXPECT_EQ(buttons(mark), (QList<ButtonEvent>{{"press", 3, {7, 9}}, {"release", 3, {7, 9}}, {"press", 3, {7, 9}},
                                                 {"release", 3, {7, 9}}}));

    mark = target.events.size();
    // The text has 7 characters but 10 bytes in UTF-8, so the count in the answer shows that
    // characters are counted.
    EXPECT_EQ(contentTexts(deskhand.call("type_text", {{"text", "héllo ✓"}})),
              QStringList({"7 caractères saisis.", "(image)"}));
    EXPECT_TRUE(target.waitFor([&](auto& events) { return typed(events, mark).size() >= 7; }));
    EXPECT_EQ(typed(target.events, mark), "héllo ✓");

    mark = target.events.size();
    // The modifier has to be held while the key goes down: the window must receive "A", not "a".
    deskhand.call("key", {{"name", "a"}, {"modifiers", QJsonArray{"shift"}}});
    EXPECT_TRUE(target.waitFor([&](auto& events) { return !typed(events, mark).isEmpty(); }));
    EXPECT_EQ(typed(target.events, mark), "A");

    mark = target.events.size();
    const QPoint from = origin + QPoint(20, 30), to = origin + QPoint(200, 150);
    deskhand.call("drag", {{"from_x", from.x()}, {"from_y", from.y()}, {"to_x", to.x()}, {"to_y", to.y()}});
    EXPECT_TRUE(target.waitFor([&](auto& events) { return !eventsOf(events, {"release"}, mark).isEmpty(); }));
    const QList<QJsonObject> drag = eventsOf(target.events, {"press", "motion", "release"}, mark);
    QList<QJsonObject> held; // motions with the left button down
    // Bit 0 of `buttons` is the left button. Motion that brings the pointer to the starting point
    // before the press has it clear and is not counted.
    for (const QJsonObject& e : drag)
        if (e["event"] == "motion" && (e["buttons"].toInt() & 1)) held.append(e);
    ASSERT_FALSE(drag.isEmpty());
    const auto point = [](const QJsonObject& e) { return QPoint(e["x"].toInt(), e["y"].toInt()); };
    const QList<QJsonObject> presses = eventsOf(drag, {"press"});
    // Fatal on purpose, since presses[0] below would be out of range on an empty list.
    ASSERT_EQ(presses.size(), 1);
    EXPECT_EQ(point(presses[0]), QPoint(20, 30));
    // The drag is made of 12 moves with the button held, and the last one, index 11, must already
    // be at the destination before the release. value() gives an empty object if there are fewer,
    // so the check fails without a crash.
    EXPECT_EQ(held.size(), 12);
    EXPECT_EQ(point(held.value(11)), QPoint(200, 150));
    EXPECT_EQ(drag.last()["event"], "release");
    EXPECT_EQ(point(drag.last()), QPoint(200, 150));

    mark = target.events.size();
    QJsonObject scroll = at(origin + QPoint(60, 60));
    scroll.insert("vertical", 3);
    EXPECT_EQ(contentTexts(deskhand.call("scroll", scroll)).value(0),
              QStringLiteral("Défilement envoyé à (%1, %2).").arg(origin.x() + 60).arg(origin.y() + 60));
    EXPECT_TRUE(target.waitFor([&](auto&) { return buttons(mark).size() >= 2; }));
    // X11 reports the wheel as buttons, with 4 for scrolling up, so the scroll is checked with the
    // same press and release events as a click.
    EXPECT_EQ(buttons(mark), (QList<ButtonEvent>{{"press", 4, {60, 60}}, {"release", 4, {60, 60}}}));

    EXPECT_EQ(deskhand.closeInput(), 0);
    EXPECT_EQ(deskhand.errorOutput, QByteArray());
}

TEST(DeskhandExecutable, WithoutADisplayAndWhenItGoesAway)
{
    const QString displayText = "Impossible d'ouvrir l'affichage X11 ";
    {
        // Having no display must not stop the process from starting: it still answers initialize
        // and lists no windows, and only tools that need the display report an error.
        DeskhandProcess deskhand({Sandbox::root() + "/captures"}, X11Display::environment(QString()));
        EXPECT_EQ(deskhand.request("initialize").value("result").toObject().value("serverInfo").toObject().value("name"), "deskhand");
        EXPECT_EQ(contentTexts(deskhand.call("list_windows")), QStringList{"Aucune fenêtre visible."});
        // One set of arguments serves both tools: the position is for the click, the window id for
        // the capture.
        for (const char* tool : {"click", "capture_window"}) {
            const QJsonObject result = deskhand.call(tool, {{"window_id", 1}, {"x", 1}, {"y", 1}});
            EXPECT_TRUE(result["isError"].toBool());
            EXPECT_TRUE(contentTexts(result).value(0).startsWith(displayText)) << contentTexts(result).join('|').toStdString();
        }
        EXPECT_EQ(deskhand.closeInput(), 0);
        EXPECT_EQ(deskhand.errorOutput, QByteArray());
    }

    // A display of its own, without a window manager, that the test then takes away.
    QProcess xvfb;
    // With -displayfd 1, Xvfb picks a free display number itself and writes it to standard output,
    // which avoids clashes with displays already running.
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    // Also returns when Xvfb has stopped. The line read is then empty and the name stays ":",
    // which the check below catches; otherwise "99" becomes ":99".
    ASSERT_TRUE(waitUntil([&] { return xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning; }, 20000));
    const QString display = ':' + QString::fromLatin1(xvfb.readLine().trimmed());
    ASSERT_NE(display, ":");
    const QProcessEnvironment environment = X11Display::environment(display);
    TargetWindow target(environment);
    ASSERT_TRUE(target.id());
    DeskhandProcess deskhand({Sandbox::root() + "/captures"}, environment);
    // No window manager means no decorations, so the frame equals the client area, at the screen's
    // corner and in the target's default size.
    EXPECT_EQ(listed(deskhand), QStringList{listLine(target.id(), "DeskhandTarget", "DeskhandTarget", QRect(0, 0, 400, 300))});
    EXPECT_EQ(contentTexts(deskhand.call("click", {{"x", 10}, {"y", 10}})), QStringList({"Clic envoyé à (10, 10).", "(image)"}));
    // Waits for the release so that the click has fully arrived before the display is taken away.
    EXPECT_TRUE(target.waitFor([](const QList<QJsonObject>& events) { return !eventsOf(events, {"release"}).isEmpty(); }));

    // Waiting for the end of Xvfb makes sure that the next call meets a display that is really
    // gone.
    xvfb.kill();
    xvfb.waitForFinished();
    EXPECT_EQ(contentTexts(deskhand.call("list_windows")), QStringList{"Aucune fenêtre visible."});
    const QJsonObject lost = deskhand.call("click", {{"x", 10}, {"y", 10}});
    EXPECT_TRUE(contentTexts(lost).value(0).startsWith(displayText)) << contentTexts(lost).join('|').toStdString();
    // An absent result would look the same as an empty one here; that an answer came at all is
    // checked inside request(). Together they show that the process outlives its display.
    EXPECT_EQ(deskhand.request("ping").value("result").toObject(), QJsonObject{});
    EXPECT_EQ(deskhand.closeInput(), 0);
    EXPECT_EQ(deskhand.errorOutput, QByteArray());
}
