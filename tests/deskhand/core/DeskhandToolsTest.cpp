/*
 * Calls the tools directly, without the line protocol, on a server tied to an in-memory desktop. A
 * fixture turns a thrown ComputerError into an ordinary value, so successes and refusals are
 * compared in the same way. The tests look at the reply, at the ordered log of desktop actions and
 * at the window the server remembers for its visual feedback. The argument readers and the text
 * cutter are also tested on their own.
 */
#include "deskhand/Arguments.h"
#include "deskhand/CaptureFolder.h"
#include "deskhand/ComputerError.h"
#include "deskhand/core/FakeDesktop.h"
#include "deskhand/TextChunks.h"
#include "deskhand/ToolServer.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace deskhand;

namespace {
// Malformed JSON gives an empty object, so a typing mistake in a case reads as a call without
// arguments.
QJsonObject arguments(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// The half pixel in the height tells two paths apart: list_windows prints 600, while the capture
// receives 600.5.
const DesktopWindow editor{12, 400, "Editor", "Report", Rect{0, 25, 800, 600.5}};
// Lies wholly inside the editor's area, so a click at (150, 150) falls in both and the
// front-to-back order decides. The empty title shows up as a blank field in the listing and in the
// capture text.
const DesktopWindow dialog{34, 401, "Application", "", Rect{100, 100, 200, 150}};

// The desktop is declared before the server because members are built in that order and the server
// is given the desktop. Tests flip the desktop's switches after construction, and the server sees
// the change.
struct Fixture {
    FakeDesktop desktop;
    ToolServer server{desktop, Sandbox::temp() + "/captures"};
    Fixture() { desktop.windowList = {dialog, editor}; } // front to back

    // The tool's content, or its failure text as the only element.
    QJsonArray run(const QString& tool, const char* json)
    {
        // A failure comes back as a bare string, whereas real content items are objects; the two
        // readers below rely on that difference. Other exception types are not caught.
        try {
            return server.run(tool, arguments(json));
        } catch (const ComputerError& error) {
            return QJsonArray{error.message()};
        }
    }
    // A tool that succeeds gives the marker text, so a refusal that did not happen reads clearly
    // in the test output.
    QString failure(const QString& tool, const char* json)
    {
        const QJsonArray result = run(tool, json);
        return result.size() == 1 && result[0].isString() ? result[0].toString() : QStringLiteral("(no failure)");
    }
    // Flattens a reply to one string per item. An object of a type other than text becomes
    // "(image)", so these comparisons say that a picture came back, not what it shows.
    QStringList texts(const QString& tool, const char* json)
    {
        QStringList list;
        for (const QJsonValue item : run(tool, json))
            list.append(item.isString() ? item.toString() : item["type"].toString() == "text" ? item["text"].toString()
                                                                                              : QStringLiteral("(image)"));
        return list;
    }
};
} // namespace

TEST(DeskhandArguments, Readers)
{
    struct Case {
        const char* json;
        // An empty value means the reader returns nothing; unlike the coordinate reader, it does
        // not throw.
        std::optional<qint64> integer;
        std::optional<double> coordinate; // none: refused
    };
    // The limits differ because a coordinate is a double. 9223372036854775807 is exact as an
    // integer but rounds up to 2^63 as a double, which is refused. The lowest value, -2^63, is
    // exact in both forms and passes both readers. 5.0 counts as the integer 5, while 5.5 is a
    // coordinate only.
    const QList<Case> cases{
        {R"({"v":5})", 5, 5},
        {R"({"v":5.0})", 5, 5},
        {R"({"v":5.5})", std::nullopt, 5.5},
        {R"({"v":-0.0})", 0, -0.0},
        {R"({"v":"12"})", std::nullopt, std::nullopt},
        {R"({"v":true})", std::nullopt, std::nullopt},
        {R"({"v":null})", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"({"v":9223372036854775807})", Q_INT64_C(9223372036854775807), std::nullopt},
        {R"({"v":-9223372036854775808})", std::numeric_limits<qint64>::min(), -9223372036854775808.0},
        {R"({"v":9223372036854775808})", std::nullopt, std::nullopt},
        {R"({"v":1e19})", std::nullopt, std::nullopt},
        {R"({"v":-1e300})", std::nullopt, std::nullopt},
        {R"({"v":1e3})", 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QJsonObject object = arguments(c.json);
        EXPECT_EQ(Arguments::integer(object, "v"), c.integer);
        if (c.coordinate) {
            EXPECT_EQ(Arguments::coordinate(object, "v"), *c.coordinate);
        } else {
            EXPECT_THROW(Arguments::coordinate(object, "v"), ComputerError);
        }
    }
    // EXPECT_THROW checks only the type, so the message is caught by hand here to show that it
    // names the argument asked for. ADD_FAILURE is reached only when nothing was thrown.
    try {
        Arguments::coordinate(arguments("{}"), "from_x");
        ADD_FAILURE();
    } catch (const ComputerError& error) {
        EXPECT_EQ(error.message(), "Coordonnée from_x requise et finie.");
    }
    EXPECT_EQ(Arguments::textList(arguments(R"({"m":["a","b"]})"), "m"), QStringList({"a", "b"}));
    // One element that is not text voids the whole list; the good ones are not returned alone.
    EXPECT_EQ(Arguments::textList(arguments(R"({"m":["a",1]})"), "m"), std::nullopt);
    EXPECT_EQ(Arguments::textList(arguments(R"({"m":"a"})"), "m"), std::nullopt);
    // Cuts toward zero instead of rounding or flooring: 100.7 gives 100, and -3.5 gives -3, not
    // -4.
    EXPECT_EQ(Arguments::wholeText(100.7), "100");
    EXPECT_EQ(Arguments::wholeText(-3.5), "-3");
}

TEST(DeskhandTools, ArgumentFailures)
{
    struct Case {
        const char* tool;
        const char* json;
        const char* failure;
    };
    // A window_id given as text is answered like an unknown window. The fake screen is 1280 wide
    // from 0, so x=1280 is the first column outside. The button name is lowered before it is
    // looked up, hence "middle" in the reply to "MIDDLE", while an unknown modifier is quoted as
    // received. A scroll of 2.5 gets the same message as 1001, because only whole numbers are
    // read. The end point of a drag is checked before the button goes down, as the empty log
    // shows.
    const QList<Case> cases{
        {"capture_window", R"({"window_id":"12"})", "Fenêtre introuvable ou non visible. Relance list_windows."},
        {"capture_window", R"({"window_id":99})", "Fenêtre introuvable ou non visible. Relance list_windows."},
        {"activate_window", R"({})", "Fenêtre introuvable ou non visible. Relance list_windows."},
        {"move_window", R"({"window_id":12,"x":"1","y":2})", "Coordonnées x et y requises."},
        {"move_window", R"({"window_id":12,"x":1})", "Coordonnées x et y requises."},
        {"click", R"({"y":1})", "Coordonnée x requise et finie."},
        {"click", R"({"x":1,"y":1e300})", "Coordonnée y requise et finie."},
        {"click", R"({"x":1,"y":1,"button":"middle"})", "Bouton inconnu : middle."},
        {"click", R"({"x":1,"y":1,"button":"MIDDLE"})", "Bouton inconnu : middle."},
        {"click", R"({"x":-5,"y":1})", "Point (-5, 1) hors de l'écran."},
        {"click", R"({"x":1280,"y":1})", "Point (1280, 1) hors de l'écran."},
        {"scroll", R"({"x":1,"y":1})", "Défilement requis entre -1000 et 1000."},
        {"scroll", R"({"x":1,"y":1,"vertical":1001})", "Défilement requis entre -1000 et 1000."},
        {"scroll", R"({"x":1,"y":1,"vertical":2.5})", "Défilement requis entre -1000 et 1000."},
        {"scroll", R"({"x":1,"y":1,"vertical":0,"horizontal":-1001})", "Défilement requis entre -1000 et 1000."},
        {"drag", R"({"from_x":1,"from_y":1,"to_x":1})", "Coordonnée to_y requise et finie."},
        {"drag", R"({"from_x":1,"from_y":1,"to_x":1,"to_y":5000})", "Point (1, 5000) hors de l'écran."},
        {"type_text", R"({"text":5})", "Texte requis."},
        {"key", R"({})", "Touche inconnue."},
        {"key", R"({"name":"f1"})", "Touche inconnue."},
        {"key", R"({"name":"enter"})", "Touche inconnue."},
        {"key", R"({"name":"ab"})", "Touche inconnue."},
        {"key", R"({"name":"é"})", "Touche inconnue."},
        {"key", R"({"name":"a","modifiers":["shift","Cmd"]})", "Modificateur inconnu : Cmd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.json);
        // A new desktop for each case, so a log cannot carry lines over from the case before.
        Fixture f;
        EXPECT_EQ(f.failure(c.tool, c.json), QString::fromUtf8(c.failure));
        // Refused before anything happened on the desktop.
        f.desktop.log.removeIf([](const QString& line) { return line.startsWith("grab"); });
        EXPECT_EQ(f.desktop.log, QStringList());
    }
}

TEST(DeskhandTools, DesktopUnavailableComesFirst)
{
    // Empty arguments would fail for these tools with a message of their own, such as the missing
    // x of click. Getting the input message instead shows which check runs first.
    for (const char* tool : {"click", "scroll", "drag", "type_text", "key"}) {
        SCOPED_TRACE(tool);
        Fixture f;
        f.desktop.inputAvailable = false;
        EXPECT_EQ(f.failure(tool, "{}"), FakeDesktop::inputText()) << "before any argument is read";
    }
    // A closed display also lists no windows, so without an earlier check these tools would answer
    // that window 12 cannot be found.
    for (const char* tool : {"capture_window", "activate_window", "move_window"}) {
        SCOPED_TRACE(tool);
        Fixture f;
        f.desktop.displayOpen = false;
        EXPECT_EQ(f.failure(tool, R"({"window_id":12})"), FakeDesktop::displayText());
    }
    // Listing is the exception: a closed display reads as an empty list, not as a failure.
    Fixture f;
    f.desktop.displayOpen = false;
    EXPECT_EQ(f.texts("list_windows", "{}"), QStringList{"Aucune fenêtre visible."});
}

TEST(DeskhandTools, WindowTools)
{
    Fixture f;
    // One text item with a line per window, front to back, and sizes cut to whole numbers.
    EXPECT_EQ(f.texts("list_windows", "{}"),
              QStringList{"34 | Application |  | x=100 y=100 w=200 h=150\n12 | Editor | Report | x=0 y=25 w=800 h=600"});
    // Listing shows windows but does not choose one for later feedback.
    EXPECT_EQ(f.server.lastWindowID(), std::nullopt);

    struct Case {
        const char* name;
        const char* tool;
        const char* json;
        bool refuseMove = false, refuseResize = false;
        QStringList texts;
        QStringList log;
        // Empty when the server must not have remembered a window, as after a refused move or
        // resize.
        std::optional<qint64> lastWindow;
    };
    // Move, resize and activate are followed by a pause of 150 and a capture; capture_window grabs
    // at once. The grab still shows 0,25 after a move because the fake desktop logs the move
    // without changing its window list. A resize needs both sizes above 100: 101 by 101 resizes,
    // 100 by 500 does not. A refused call still has its line in the log, since the fake logs
    // before it throws.
    const QList<Case> cases{
        {"activate, with 12.0 read as 12", "activate_window", R"({"window_id":12.0})", false, false,
         {"Fenêtre 12 activée.", "(image)"}, {"activate 12", "pause 150", "grab 0,25 800x600.5"}, 12},
        {"move only", "move_window", R"({"window_id":12,"x":10.5,"y":-20})", false, false,
         {"Fenêtre 12 déplacée.", "(image)"}, {"move 12 10.5,-20", "pause 150", "grab 0,25 800x600.5"}, 12},
        {"move and resize", "move_window", R"({"window_id":12,"x":1,"y":2,"width":101,"height":101})", false, false,
         {"Fenêtre 12 déplacée.", "(image)"}, {"move 12 1,2", "resize 12 101x101", "pause 150", "grab 0,25 800x600.5"}, 12},
        {"a size of 100 or less is ignored", "move_window", R"({"window_id":12,"x":1,"y":2,"width":100,"height":500})",
         false, false, {"Fenêtre 12 déplacée.", "(image)"}, {"move 12 1,2", "pause 150", "grab 0,25 800x600.5"}, 12},
        {"a width alone is ignored", "move_window", R"({"window_id":12,"x":1,"y":2,"width":300})", false, false,
         {"Fenêtre 12 déplacée.", "(image)"}, {"move 12 1,2", "pause 150", "grab 0,25 800x600.5"}, 12},
        {"a refused move", "move_window", R"({"window_id":12,"x":1,"y":2,"width":300,"height":300})", true, false,
         {"Cette fenêtre refuse son déplacement."}, {"move 12 1,2"}, std::nullopt},
        {"a refused resize leaves the window moved", "move_window",
         R"({"window_id":12,"x":1,"y":2,"width":300,"height":300})", false, true,
         {"Cette fenêtre refuse son redimensionnement."}, {"move 12 1,2", "resize 12 300x300"}, std::nullopt},
        {"capture", "capture_window", R"({"window_id":34})", false, false,
         {"Capture de Application —  (fenêtre 34).", "(image)"}, {"grab 100,100 200x150"}, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.desktop.refuseMove = c.refuseMove;
        t.desktop.refuseResize = c.refuseResize;
        EXPECT_EQ(t.texts(c.tool, c.json), c.texts);
        EXPECT_EQ(t.desktop.log, c.log);
        EXPECT_EQ(t.server.lastWindowID(), c.lastWindow);
    }
}

TEST(DeskhandTools, FeedbackAfterActions)
{
    Fixture f;
    // No window known yet: the confirmation alone, without a pause.
    EXPECT_EQ(f.texts("key", R"({"name":"Return","modifiers":["Command","SHIFT"]})"), QStringList{"Touche Return envoyée."});
    // Modifier names are read without regard to case, and the two add up to 3. There is no pause
    // or grab line, as no window has been remembered so far.
    EXPECT_EQ(f.desktop.log, QStringList{"key 0xff0d modifiers 3"});

    // A click on the dialog remembers it; a click on no window keeps it.
    EXPECT_EQ(f.texts("click", R"({"x":150,"y":150})"), QStringList({"Clic envoyé à (150, 150).", "(image)"}));
    // The point is on the 1280 by 1024 screen but right of the editor, which ends at x=800, so no
    // window lies under it and the dialog stays remembered. The reply cuts 1000.9 to 1000.
    EXPECT_EQ(f.texts("click", R"({"x":1000.9,"y":900})"), QStringList({"Clic envoyé à (1000, 900).", "(image)"}));
    EXPECT_EQ(f.desktop.log.last(), "grab 100,100 200x150");
    EXPECT_EQ(f.server.lastWindowID(), 34);

    // The remembered window closed: the confirmation alone.
    f.desktop.windowList = {editor};
    // Emptied so that the next check covers the typing call alone.
    f.desktop.log.clear();
    // Empty text is cut into no chunks, so not even a "type" line is logged.
    EXPECT_EQ(f.texts("type_text", R"({"text":""})"), QStringList{"0 caractères saisis."});
    EXPECT_EQ(f.desktop.log, QStringList());

    // A capture that fails after the action: the action stands, the reply says why, and the
    // previous picture stays the latest.
    const QString latest = Sandbox::temp() + "/captures/latest.png";
    const QByteArray previous = Sandbox::readFile(latest);
    // Guards the comparison further down: two failed reads would both be empty and would compare
    // equal.
    EXPECT_TRUE(previous.startsWith("\x89PNG"));
    f.desktop.grabFails = true;
    EXPECT_EQ(f.texts("activate_window", R"({"window_id":12})"),
              QStringList({"Fenêtre 12 activée.", "Retour visuel indisponible : Capture indisponible : test."}));
    EXPECT_EQ(Sandbox::readFile(latest), previous);
    // Here the desktop returns false instead of throwing, and the tool must turn that into a
    // failure of its own.
    f.desktop.keyFails = true;
    EXPECT_EQ(f.failure("key", R"({"name":"a"})"), "Événement clavier indisponible.");
}

TEST(DeskhandTools, InputEvents)
{
    struct Case {
        const char* name;
        const char* tool;
        const char* json;
        QStringList log; // without the feedback's pause and capture
    };
    // Scrolling turns the wheel once per 50 pixels, rounded up: 3 gives one turn, 120 gives three,
    // 1000 gives twenty. Vertical turns come first, with button 4 for positive and 5 for negative
    // amounts; sideways it is 6 and 7. A clicks value of 3 gives two presses, while the text "2"
    // is not a number and gives one. A button given as a number falls back to the left one. The
    // key "A" is sent as 0x61, the lower-case letter, and three modifier names give just the bits
    // 4 and 2.
    const QList<Case> cases{
        {"click", "click", R"({"x":10.7,"y":20})", {"pointer 10.7,20", "button 1 down", "button 1 up"}},
        {"double click", "click", R"({"x":10,"y":20,"clicks":3})",
         {"pointer 10,20", "button 1 down", "button 1 up", "button 1 down", "button 1 up"}},
        {"single click for other counts", "click", R"({"x":10,"y":20,"clicks":"2","button":3})",
         {"pointer 10,20", "button 1 down", "button 1 up"}},
        {"right button", "click", R"({"x":10,"y":20,"button":"Right"})", {"pointer 10,20", "button 3 down", "button 3 up"}},
        {"scroll 3 pixels up", "scroll", R"({"x":5,"y":6,"vertical":3})", {"pointer 5,6", "button 4 down", "button 4 up"}},
        {"scroll 120 pixels down and 50 left", "scroll", R"({"x":5,"y":6,"vertical":-120,"horizontal":50,"extra":1})",
         {"pointer 5,6", "button 5 down", "button 5 up", "button 5 down", "button 5 up", "button 5 down", "button 5 up",
          "button 6 down", "button 6 up"}},
        {"nothing to turn, a text horizontal counting as none", "scroll", R"({"x":5,"y":6,"vertical":0,"horizontal":"x"})",
         {"pointer 5,6"}},
        {"scroll right", "scroll", R"({"x":5,"y":6,"vertical":0,"horizontal":-1000})",
         QStringList{"pointer 5,6"} + [] {
             QStringList clicks;
             // An amount of 1000 at 50 pixels a turn makes 20 turns, each a press and a release.
             for (int i = 0; i < 20; ++i) clicks << "button 7 down" << "button 7 up";
             return clicks;
         }()},
        {"key with modifiers", "key", R"({"name":"A","modifiers":["option","control","command"]})",
         {"key 0x61 modifiers 6"}},
        {"a modifiers text is no list", "key", R"({"name":"7","modifiers":"command"})", {"key 0x37 modifiers 0"}},
        {"named keys", "key", R"({"name":"Delete"})", {"key 0xff08 modifiers 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // With no window to remember, the server adds no pause or capture, so the log holds the
        // input events alone.
        f.desktop.windowList.clear();
        // The reply is dropped; a refused call would show as a log that is too short.
        f.run(c.tool, c.json);
        EXPECT_EQ(f.desktop.log, c.log);
    }

    Fixture f;
    EXPECT_EQ(f.texts("drag", R"({"from_x":10,"from_y":30,"to_x":130,"to_y":270})"),
              QStringList({"Glissement terminé.", "(image)"}));
    // The pointer reaches the start before the button goes down; otherwise the drag would begin
    // wherever the pointer was.
    QStringList expected{"pointer 10,30", "button 1 down"};
    // The way is cut into 12 equal steps: 120 / 12 = 10 across and 240 / 12 = 20 down. Step 12
    // lands exactly on (130, 270), before the button is released.
    for (int i = 1; i <= 12; ++i)
        expected << QStringLiteral("pointer %1,%2").arg(10 + 10 * i).arg(30 + 20 * i) << "pause 12";
    expected << "button 1 up" << "pause 150" << "grab 0,25 800x600.5";
    EXPECT_EQ(f.desktop.log, expected);
    // The start (10, 30) is inside the editor, whose top is at 25, and outside the dialog, which
    // begins at 100.
    EXPECT_EQ(f.server.lastWindowID(), 12) << "the window under the start point";
}

TEST(DeskhandTools, TypedTextIsCutBetweenCharacters)
{
    const QString emoji = QString::fromUtf8("👍🏽"); // four UTF-16 units, one character
    struct Case {
        const char* name;
        QString text;
        // Counted in UTF-16 units, whereas characters counts what a reader sees as one character.
        QList<qsizetype> chunkSizes;
        qsizetype characters;
    };
    // A chunk holds up to 64 units and ends early when the limit would split a character. 63
    // letters, a pair of two units and "b" make 66 units: a cut at 64 would fall inside the pair,
    // so the chunks are 63 and 3, for 65 characters. In the same way 62 letters and the four-unit
    // emoji give 62 and 4, for 63 characters.
    const QList<Case> cases{
        {"130 units", QString(130, u'a'), {64, 64, 2}, 130},
        {"a surrogate pair across the limit", QString(63, u'a') + QString::fromUtf8("😀b"), {63, 3}, 65},
        {"an emoji sequence stays whole", QString(62, u'a') + emoji, {62, 4}, 63},
        {"a combining accent stays with its letter", QString(63, u'a') + QString::fromUtf8("e\u0301"), {63, 2}, 64},
        {"empty", QString(), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<qsizetype> sizes;
        QString joined;
        for (const QString& chunk : textChunks(c.text, 64)) {
            sizes.append(chunk.size());
            joined += chunk;
        }
        EXPECT_EQ(sizes, c.chunkSizes);
        // Sizes alone would not notice lost or reordered text, so the chunks are joined again.
        EXPECT_EQ(joined, c.text);
        EXPECT_EQ(characterCount(c.text), c.characters);
    }
    Fixture f;
    // The temporary string behind c_str() lives until the end of the whole statement, so the
    // pointer stays valid during the call.
    EXPECT_EQ(f.texts("type_text", (R"({"text":")" + emoji.toStdString() + R"("})").c_str()),
              QStringList{"1 caractères saisis."});
    // The emoji reaches the desktop in a single call, not one call per UTF-16 unit.
    EXPECT_EQ(f.desktop.log, QStringList{"type " + emoji});
}
