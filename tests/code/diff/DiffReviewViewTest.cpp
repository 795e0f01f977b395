/*
 * Loads the diff review QML views in a real window and checks them by their pixels, their signals
 * and the C++ models behind them. Test data comes from throwaway git repositories: the text of a
 * diff goes through filePreview into a view's "preview" property, or two tree ids go to the
 * continuous view, which loads its own sections. A test builds its window hidden, sets properties,
 * shows it, then drives it with synthetic input and polls for the outcome. The fixture holds the
 * engine and the list of QML warnings, which tests expect to be empty at the end.
 */
#include "app/ZudevApp.h"
#include "code/diff/ContinuousReviewModel.h"
#include "code/diff/DiffLineText.h"
#include "code/diff/DiffReviewState.h"
#include "code/diff/DiffRowsModel.h"
#include "code/source/CodeFont.h"
#include "code/source/CodeHighlighting.h"
#include "code/workspace/GitFixture.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A real diff: a Swift file edited in three places, one line with a tab, emoji and "<b>", and a
// long line, so both layouts scroll sideways.
QString realDiff()
{
    GitRepo repo(Sandbox::root() + QStringLiteral("/repo"));
    QStringList before;
    for (int i = 1; i <= 40; ++i) before << QStringLiteral("let value%1 = %1").arg(i);
    // The closing newline is written in both versions of the file, so git adds no "No newline at
    // end of file" marker to the diff.
    repo.write(QStringLiteral("Sources/App.swift"), before.join(u'\n').toUtf8() + "\n");
    repo.commitAll();
    QStringList after = before;
    after[1] = QStringLiteral("let value2 = \"<b>\\t😀\" // changed");
    after.insert(14, QStringLiteral("func added() { print(\"") + QString(60, u'x') + QStringLiteral("\") }"));
    after.removeAt(35);
    repo.write(QStringLiteral("Sources/App.swift"), after.join(u'\n').toUtf8() + "\n");
    return repo.git({QStringLiteral("diff"), QStringLiteral("--no-color")}) + u'\n';
}

// Shared by the tests below. Members are destroyed in reverse order, so the engine goes before the
// app; windows are local to a test and are gone before either.
struct DiffViewFixture : testing::Test {
    ZudevApp app{nullptr};
    QQmlEngine engine;
    QStringList warnings;

    // Connected before any component is compiled, so that warnings raised while loading are caught
    // too.
    void SetUp() override
    {
        collectQmlWarnings(engine, warnings);
    }

    // Wraps the body in a 900 by 520 Window and returns it hidden, since a QML Window is not
    // visible by default: a caller can set properties before the first frame. The result is null
    // when the QML fails to load or its root is not a window; the component's errors are then in
    // `warnings`, which is why callers print that list in their ASSERT_NE.
    std::unique_ptr<QQuickWindow> create(const QByteArray& body)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zudev\nWindow { width: 900; height: 520\n" + body + "\n}\n",
                          QUrl(QStringLiteral("qrc:/test/View.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        return window;
    }

    // A unified review of the real diff, not shown yet; null when it failed to load.
    std::unique_ptr<QQuickWindow> createReview()
    {
        std::unique_ptr<QQuickWindow> window =
            create("DiffReviewView { objectName: 'review'; anchors.fill: parent; filePath: 'Sources/App.swift' }");
        if (QQuickItem* review = window ? byName(window->contentItem(), QStringLiteral("review")) : nullptr)
            review->setProperty("preview", QVariant::fromValue(filePreview(0, realDiff(), true, QStringLiteral("Sources/App.swift"))));
        return window;
    }

    // Waits for the window to be exposed, then runs the event loop 50 ms more so that layout and
    // delegates can settle before pixels are read or clicks sent. A window that is not exposed in
    // time fails the test but does not stop it.
    static void show(QQuickWindow* window)
    {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(50);
    }
};

const QVariantList sampleComments{
    QVariantMap{{"id", "C1"}, {"filePath", "Sources/App.swift"}, {"side", "new"}, {"lineNumber", 2},
                {"text", "Pourquoi <b> ici ?"}},
    QVariantMap{{"id", "C2"}, {"filePath", "Sources/App.swift"}, {"side", "old"}, {"lineNumber", 36},
                {"text", "Garde cette ligne."}},
};

} // namespace

TEST_F(DiffViewFixture, WidgetsAndBothLayoutsLoadWithoutWarnings)
{
    // The first view puts the small widgets at their limits, such as a gutter with number -1 or an
    // omission bar with count 0. It holds no item named "review", so the property block in the
    // loop is skipped for it.
    const char* views[] = {
        "Column { width: 600\n"
        "  DiffLineGutter { number: 12; kind: 'addition'; hovered: true; accessibilityLabel: 'Commenter la ligne 12 de a' }\n"
        "  DiffLineGutter { number: -1; kind: 'header'; hovered: true }\n"
        "  DiffCommentEditor { width: 270; title: 'Commentaire · a:1'; placeholder: 'Remarque pour l’agent' }\n"
        "  DiffOmissionBar { width: 600; count: 0 } DiffOmissionBar { width: 600; count: 4 }\n"
        "  DiffHunkToolbar { width: 600; count: 3; shownIndex: 3 }\n"
        "  DiffCommentBubble { commentID: 'x'; text: 'Une remarque' }\n"
        "  DiffCommentBubble { compact: true; commentID: 'y'; text: 'Une remarque' } }",
        "DiffReviewView { objectName: 'review'; anchors.fill: parent; filePath: 'Sources/App.swift' }",
        "DiffReviewView { objectName: 'review'; anchors.fill: parent; layout: 'split'; filePath: 'Sources/App.swift' }",
    };
    const FilePreview preview = filePreview(0, realDiff(), true, QStringLiteral("Sources/App.swift"));
    for (const char* view : views) {
        // Cleared per view, so that a failure is blamed on the view that caused it.
        warnings.clear();
        std::unique_ptr<QQuickWindow> window = create(view);
        ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
        if (QQuickItem* review = byName(window->contentItem(), QStringLiteral("review"))) {
            review->setProperty("preview", QVariant::fromValue(preview));
            review->setProperty("comments", sampleComments);
        }
        show(window.get());
        // The window is destroyed and pending events run before the check, so warnings raised by
        // bindings during teardown count as well.
        window.reset();
        QCoreApplication::processEvents();
        EXPECT_TRUE(warnings.isEmpty()) << view << ":\n" << qPrintable(warnings.join(u'\n'));
    }
}

// The gutter drawn as one item: the strip only on a changed line, the number only while the
// "+" does not take its place.
TEST_F(DiffViewFixture, GutterStripNumberAndButton)
{
    app.setAppearance(QStringLiteral("light"));
    struct Case {
        const char* name;
        QByteArray gutter;
        QColor strip; // invalid: the window's ground shows
        bool number;
        bool button;
    };
    // The strip follows the kind alone, so "hovered" keeps the green of an addition while its
    // number gives way to the "+". "editing" gets the "+" without any hover, and "no number" gets
    // none even when hovered.
    const Case cases[] = {
        {"addition", "number: 128; kind: 'addition'", QColor(0, 162, 64), true, false},
        {"deletion", "number: 128; kind: 'deletion'", QColor(224, 46, 42), true, false},
        {"context", "number: 128; kind: 'context'", QColor(), true, false},
        {"hovered", "number: 128; kind: 'addition'; hovered: true", QColor(0, 162, 64), false, true},
        {"editing", "number: 128; kind: 'context'; isEditing: true", QColor(), false, true},
        {"no number", "number: -1; kind: 'header'; hovered: true", QColor(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QQuickWindow> window = create("color: 'white'\nDiffLineGutter { objectName: 'gutter'; " +
                                                      c.gutter + "; accessibilityLabel: 'Commenter la ligne' }");
        ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
        show(window.get());
        const QImage image = window->grabWindow();
        // Pixel (1, 11) lies at the left edge, halfway down a 22-point line. These coordinates are
        // points used as pixels, which holds at a device pixel ratio of 1.
        EXPECT_EQ(image.pixelColor(1, 11), c.strip.isValid() ? c.strip : QColor(Qt::white));
        // True when some pixel in columns left to right - 1, rows 3 to 18, differs from the
        // ground. The ground is read from the grabbed image itself, at column `right` of row 1, so
        // that pixel must stay clear of digits and of the "+".
        const auto inked = [&](int left, int right) {
            const QColor ground = image.pixelColor(right, 1);
            for (int x = left; x < right; ++x)
                for (int y = 3; y < 19; ++y)
                    if (image.pixelColor(x, y) != ground) return true;
            return false;
        };
        EXPECT_EQ(inked(28, 46), c.number) << "the number, right-aligned 8 points from the edge";
        EXPECT_EQ(inked(8, 20), c.button) << "the \"+\"";
        // A click on the "+" asks for the editor; on the number, or where no "+" shows, it does not.
        QQuickItem* gutter = byName(window->contentItem(), QStringLiteral("gutter"));
        ASSERT_NE(gutter, nullptr);
        // The signal is declared in QML and reached through a plain QQuickItem, so it has to be
        // named by a string rather than a member pointer.
        QSignalSpy comments(gutter, SIGNAL(comment()));
        // x = 36 falls in the number's columns, 28 to 45, and x = 16 below in those of the "+", 8
        // to 19. The count adds up over both clicks, so the final 1 comes from the second click
        // alone.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(36, 11));
        EXPECT_EQ(comments.count(), 0);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(16, 11));
        EXPECT_EQ(comments.count(), c.button ? 1 : 0);
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// build/screenshots/diff-{unified,split}-{light,dark}.png: a real diff with comments and an
// open editor.
TEST_F(DiffViewFixture, Screenshots)
{
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Built once and shared by the four images. Nothing is compared with a reference picture: the
    // test fails on a QML warning, an empty grab or a file that cannot be saved.
    const FilePreview preview = filePreview(0, realDiff(), true, QStringLiteral("Sources/App.swift"));
    for (const QString& layout : {QStringLiteral("unified"), QStringLiteral("split")}) {
        for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
            app.setAppearance(appearance);
            std::unique_ptr<QQuickWindow> window =
                create("DiffReviewView { objectName: 'review'; anchors.fill: parent; filePath: 'Sources/App.swift'; layout: '" +
                       layout.toUtf8() + "' }");
            ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
            QQuickItem* review = byName(window->contentItem(), QStringLiteral("review"));
            review->setProperty("preview", QVariant::fromValue(preview));
            review->setProperty("comments", sampleComments);
            auto* state = review->property("reviewState").value<DiffReviewState*>();
            // An editor open under a deleted line.
            const qsizetype deleted = layout == QLatin1String("split") ? 3 : 2;
            // The editor opens before the window is shown, so it is already there when the picture
            // is taken. A split row has two cells and needs a side; unified passes a null string.
            state->rows()->openEditor(int(deleted), layout == QLatin1String("split") ? QStringLiteral("old") : QString());
            show(window.get());
            const QImage image = window->grabWindow();
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(image.save(folder + QStringLiteral("/diff-%1-%2.png").arg(layout, appearance)));
        }
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// Walks through one remark from start to finish: move between hunks, hover a line, open the
// editor, type, send. The steps share one window, so each relies on the state the previous one
// left.
TEST_F(DiffViewFixture, HoverCommentAndHunkBar)
{
    std::unique_ptr<QQuickWindow> window = createReview();
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    QQuickItem* review = byName(window->contentItem(), QStringLiteral("review"));
    auto* state = review->property("reviewState").value<DiffReviewState*>();
    QSignalSpy added(review, SIGNAL(addComment(QString, int, QString, QString)));
    show(window.get());
    ASSERT_EQ(state->hunkCount(), 3);

    // "Bloc suivant" from the last hunk comes back to the first.
    QQuickItem* next = byName(window->contentItem(), QStringLiteral("nextHunk"));
    ASSERT_NE(next, nullptr);
    // The scene position is taken once and reused by clickNext, which is right as long as the
    // button does not move.
    const QPoint nextPoint = next->mapToScene(QPointF(11, 11)).toPoint();
    // The pointer moves onto the button before the press, and the 700 ms pause lets the jump
    // finish before the index is read or the next click is sent.
    const auto clickNext = [&] {
        QTest::mouseMove(window.get(), nextPoint);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, nextPoint);
        QTest::qWait(700);
    };
    // (The offscreen window drops the first synthetic click it gets, hence "until".)
    for (int i = 0; i < 4 && state->index() != 2; ++i) clickNext();
    ASSERT_EQ(state->index(), 2);
    clickNext();
    EXPECT_EQ(state->index(), 0);

    // Hovering a line shows its "+"; pressing it opens the editor, "Ajouter" sends the remark.
    // The toolbar (30) and its divider sit above the list; the first row is the hunk's strip.
    const int lineY = 31 + 1 + 22 + 11;
    // The move comes first because the "+" appears on hover, and a press where no "+" shows does
    // not ask for an editor.
    QTest::mouseMove(window.get(), QPoint(30, lineY));
    QTest::qWait(50);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(13, lineY));
    ASSERT_TRUE(waitUntil([&] { return state->rows()->entries().editingEntry() >= 0; }));
    // The model reports the editing entry before the view has necessarily created its delegate, so
    // the field is waited for separately.
    QQuickItem* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = byName(window->contentItem(), QStringLiteral("diffCommentField"))); }));
    // Key events sent to a window go to its active focus item, so without this the typed text
    // could land elsewhere.
    field->forceActiveFocus();
    for (const QChar c : QStringLiteral("  À revoir")) {
        // Qt's key codes for letters and the space equal their uppercase ASCII codes: 'r' gives
        // 0x52, Qt::Key_R. 'À' is 0xC0, outside that range, so it is sent as an unknown key and
        // its text argument carries the character.
        const Qt::Key key = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, window.get(), key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window.get(), key, QString(c), Qt::NoModifier);
    }
    QQuickItem* add = byName(window->contentItem(), QStringLiteral("diffCommentAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isEnabled()) << "a remark was typed";
    // A second click is sent only if the first brought no signal within 700 ms; otherwise the
    // remark could be counted twice.
    for (int i = 0; i < 2 && added.isEmpty(); ++i) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, add->mapToScene(QPointF(10, 10)).toPoint());
        waitUntil([&] { return added.size() == 1; }, 700);
    }
    ASSERT_EQ(added.size(), 1);
    // Argument 3 is the remark, and its two leading spaces must arrive untrimmed.
    EXPECT_EQ(added[0][3].toString(), QStringLiteral("  À revoir"));
    EXPECT_EQ(state->rows()->entries().editingEntry(), -1);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// A line's text is drawn only as wide as the text, yet a press anywhere on the cell, past the
// end of a short line too, starts a selection there, and a drag carries it to the next line of
// the same side.
TEST_F(DiffViewFixture, ADragFromPastAShortLinesEndSelectsFromItsEnd)
{
    struct Case {
        const char* layout;
        QString side;
    };
    // Unified lines have an empty side. The null QString here matches it, since null and empty
    // strings compare equal.
    for (const Case& c : {Case{"unified", QString()}, Case{"split", QStringLiteral("old")}, Case{"split", QStringLiteral("new")}}) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.side.toStdString());
        std::unique_ptr<QQuickWindow> window = create(
            QByteArray("DiffReviewView { objectName: 'review'; anchors.fill: parent; filePath: 'Sources/App.swift'; layout: '") +
            c.layout + "' }");
        ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
        QQuickItem* review = byName(window->contentItem(), QStringLiteral("review"));
        review->setProperty("preview", QVariant::fromValue(filePreview(0, realDiff(), true, QStringLiteral("Sources/App.swift"))));
        auto* state = review->property("reviewState").value<DiffReviewState*>();
        // Wide enough for the right column of the long line's width.
        window->resize(1700, 520);
        show(window.get());

        // The text of "let value3 = 3", an unchanged line, and the line under it, on this side.
        const auto lineText = [&](const QString& text) {
            // Finds the item by the model's text for its row and side, not by position, so the
            // same search serves the three cases. diffLine can give null, for which the text must
            // not be read.
            return qobject_cast<DiffLineText*>(findItem(window->contentItem(), [&](QQuickItem* item) {
                auto* line = qobject_cast<DiffLineText*>(item);
                if (!line || line->side() != c.side) return false;
                const DiffDisplayLine* shown = state->rows()->diffLine(line->row(), line->side());
                return shown && shown->text == text;
            }));
        };
        DiffLineText* first = lineText(QStringLiteral("let value3 = 3"));
        DiffLineText* second = lineText(QStringLiteral("let value4 = 4"));
        ASSERT_TRUE(first && second);
        const double area = first->property("areaWidth").toDouble();
        EXPECT_LT(first->width(), area / 2) << "a short line is not drawn across the viewport";
        EXPECT_GE(first->width(), first->textWidth());

        // 200 points to the right of the item itself, so the press lands on the cell's empty part
        // and not on drawn text.
        const QPoint from = first->mapToScene(QPointF(first->width() + 200, 11)).toPoint();
        // "let value4 = 4" has 14 characters of equal width, so 3/14 of the text width is the end
        // of "let". The extra point keeps the position from rounding to just before that boundary.
        const QPoint to = second->mapToScene(QPointF(second->textWidth() * 3 / 14 + 1, 11)).toPoint();
        // The whole drag is repeated, up to three times, while nothing is selected, in case the
        // window loses the first press.
        for (int i = 0; i < 3 && state->rows()->selectedText().isEmpty(); ++i) {
            QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
            QTest::mouseMove(window.get(), to);
            QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to);
            QTest::qWait(50);
        }
        // Nothing of "let value3 = 3" is included, because the selection starts at its end: what
        // remains is the line break and the first three characters of the next line.
        EXPECT_EQ(state->rows()->selectedText(), QStringLiteral("\nlet"));
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// Side by side, the pointer over a cell's line shows that cell's "+" only; over the comments
// under a line, no "+" shows.
TEST_F(DiffViewFixture, SideBySideHoverShowsTheButtonOfTheCellUnderThePointer)
{
    std::unique_ptr<QQuickWindow> window = create(
        "DiffReviewView { objectName: 'review'; anchors.fill: parent; filePath: 'Sources/App.swift'; layout: 'split' }");
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    QQuickItem* review = byName(window->contentItem(), QStringLiteral("review"));
    review->setProperty("preview", QVariant::fromValue(filePreview(0, realDiff(), true, QStringLiteral("Sources/App.swift"))));
    review->setProperty("comments", sampleComments);
    show(window.get());

    // The gutters of the row of new line 2, which holds the comment C1 on its right cell.
    const auto gutter = [&](const QString& label) {
        // The item is matched by class name, so its C++ type need not be known here. The
        // accessibility label tells the two sides apart: "avant" for the old one, "après" for the
        // new.
        return findItem(window->contentItem(), [&](QQuickItem* item) {
            return item->inherits("DiffGutterPaint") && item->isVisible() && item->property("accessibilityLabel").toString() == label;
        });
    };
    QQuickItem* left = gutter(QStringLiteral("Commenter la ligne 2 de Sources/App.swift, avant"));
    QQuickItem* right = gutter(QStringLiteral("Commenter la ligne 2 de Sources/App.swift, après"));
    ASSERT_TRUE(left && right);
    // The distance between the two gutters. Adding it to a point in the left cell gives the same
    // point in the right cell.
    const double column = right->mapToScene(QPointF()).x() - left->mapToScene(QPointF()).x();
    struct Case {
        const char* name;
        QPointF point; // in the left gutter's coordinates
        bool left;
        bool right;
    };
    // A y of 11 is the middle of the 22-point line, and 22 + 14 is 14 points into what lies under
    // it. The order matters: the third case starts with the right "+" showing and must see it go.
    const Case cases[] = {
        {"over the old line", QPointF(120, 11), true, false},
        {"over the new line", QPointF(column + 120, 11), false, true},
        {"over the new line's comment", QPointF(column + 120, 22 + 14), false, false},
        {"over the old side beside that comment", QPointF(120, 22 + 14), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseMove(window.get(), left->mapToScene(c.point).toPoint());
        EXPECT_TRUE(waitUntil([&] {
            return left->property("buttonShown").toBool() == c.left && right->property("buttonShown").toBool() == c.right;
        }, 1000));
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// A line is drawn in its tokens' colours, the selection under them; scrolled sideways, the part
// that comes into view is drawn in its own colours too.
TEST_F(DiffViewFixture, ALineDrawsEachTokenInItsColourAlsoScrolledSideways)
{
    app.setAppearance(QStringLiteral("light"));
    GitRepo repo(Sandbox::root() + QStringLiteral("/colours"));
    repo.write(QStringLiteral("Long.swift"), "let a = 1\n");
    repo.commitAll();
    // The new line has 415 characters: "let a = " fills offsets 0 to 7, the quotes are at 8 and
    // 409, the x's run from 9 to 408, and "42" is at 413 and 414. The offsets used below all come
    // from this layout.
    repo.write(QStringLiteral("Long.swift"), "let a = \"" + QByteArray(400, 'x') + "\" + 42\n");
    const QString diff = repo.git({QStringLiteral("diff"), QStringLiteral("--no-color")}) + u'\n';
    std::unique_ptr<QQuickWindow> window =
        create("color: 'white'\nDiffReviewView { objectName: 'review'; anchors.fill: parent; filePath: 'Long.swift' }");
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    QQuickItem* review = byName(window->contentItem(), QStringLiteral("review"));
    review->setProperty("preview", QVariant::fromValue(filePreview(0, diff, true, QStringLiteral("Long.swift"))));
    auto* state = review->property("reviewState").value<DiffReviewState*>();
    show(window.get());
    // The diff adds a single line, so the first item whose line is an addition is the one wanted.
    auto* added = qobject_cast<DiffLineText*>(findItem(window->contentItem(), [&](QQuickItem* item) {
        auto* line = qobject_cast<DiffLineText*>(item);
        const DiffDisplayLine* shown = line ? state->rows()->diffLine(line->row(), line->side()) : nullptr;
        return shown && shown->kind == DiffDisplayLine::Kind::addition;
    }));
    ASSERT_NE(added, nullptr);
    const DiffDisplayLine* line = state->rows()->diffLine(added->row(), QString());
    ASSERT_TRUE(line && line->styledText);
    const auto tokenColour = [&](qsizetype offset) {
        const std::optional<SyntaxToken> token = line->styledText->tokenAt(offset);
        return token ? RavevSyntaxPalette::color(*token, false) : QColor();
    };
    const qsizetype end = line->text.size();
    // Offset 0 is in "let", 20 is among the x's and end - 1 is the "2".
    const QColor keyword = tokenColour(0), string = tokenColour(20), number = tokenColour(end - 1);
    ASSERT_TRUE(keyword.isValid() && string.isValid() && number.isValid());
    // The checks that a colour is absent would mean nothing if the two colours were the same.
    ASSERT_NE(keyword, number);

    // Whether a pixel near that colour shows over the text between two offsets, in `rows` of
    // the line (the code font is monospaced).
    const double advance = QFontMetricsF(codeViewFont()).horizontalAdvance(u'x');
    // Grabs the window anew at each call, so it sees the current scroll position and selection. A
    // pixel matches when its red, green and blue differences add up to less than 60, which leaves
    // room for antialiased edges. Rows run from firstRow to lastRow - 1, counted from the top of
    // the line.
    const auto shows = [&](qsizetype from, qsizetype to, const QColor& colour, int firstRow = 3, int lastRow = 19) {
        const QImage image = window->grabWindow();
        // clipLeft is how much of the text is cut off on the left, so stepping back by it gives
        // the place where offset 0 would be. After scrolling that is left of the window, which is
        // why x is clamped to the image.
        const QPointF origin = added->mapToScene(QPointF(-added->clipLeft(), 0));
        for (int x = std::max(0, int(origin.x() + from * advance)); x < std::min(image.width(), int(origin.x() + to * advance)); ++x)
            for (int y = int(origin.y()) + firstRow; y < int(origin.y()) + lastRow; ++y) {
                const QColor p = image.pixelColor(x, y);
                if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) + std::abs(p.blue() - colour.blue()) < 60)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(shows(0, 3, keyword));
    EXPECT_FALSE(shows(0, 3, number));
    EXPECT_TRUE(shows(12, 40, string));

    // Scrolled to the end: the "42" is in view, in its colour.
    QQuickItem* list = review->property("list").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    // The largest contentX, with the right edge of the content at the right edge of the list.
    list->setProperty("contentX", list->property("contentWidth").toDouble() - list->width());
    QTest::qWait(50);
    // Shows that the item now draws from further along the line; otherwise the next two checks
    // would not test the scrolled part.
    ASSERT_GT(added->clipLeft(), 0);
    EXPECT_TRUE(shows(end - 2, end, number));
    EXPECT_FALSE(shows(end - 2, end, keyword));

    // The selection shows under the text, above the x-height of the x's it covers.
    const QPointF origin = added->mapToScene(QPointF(-added->clipLeft(), 0));
    // Read before anything is selected, in row 1 of the line, to get the plain background under
    // the text.
    const QColor ground = window->grabWindow().pixelColor(int(origin.x() + (end - 30) * advance), int(origin.y()) + 1);
    const QColor selection(51, 156, 255);
    // The selection colour laid over the ground at an opacity of 80/255. On a white ground red
    // becomes 255 + (51 - 255) * 80 / 255 = 191 and green 224, a total difference of 95 from
    // white, so the bare ground is not mistaken for a selection by the limit of 60.
    const QColor selected(qRound(ground.red() + (selection.red() - ground.red()) * 80 / 255.0),
                          qRound(ground.green() + (selection.green() - ground.green()) * 80 / 255.0),
                          qRound(ground.blue() + (selection.blue() - ground.blue()) * 80 / 255.0));
    // Offsets 385 to 394 hold x's alone, and rows 4 to 7 lie above them. The colour must be
    // missing first, so that finding it later can be put down to the selection.
    EXPECT_FALSE(shows(end - 30, end - 20, selected, 4, 8));
    state->rows()->beginSelection(added->row(), QString(), int(end - 30));
    state->rows()->extendSelection(added->row(), int(end - 20));
    QTest::qWait(50);
    EXPECT_TRUE(shows(end - 30, end - 20, selected, 4, 8));
    // Offsets 405 to 408 are the last four x's, ten characters after the selection's end at 395.
    EXPECT_FALSE(shows(end - 10, end - 6, selected, 4, 8)) << "past the selection";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// build/screenshots/continuous-review.png: a real turn of three files, one with a comment.
TEST_F(DiffViewFixture, ContinuousReviewOfARealTurn)
{
    GitRepo repo(Sandbox::root() + QStringLiteral("/turn"));
    repo.write("README.md", "# Projet\n\nUne ligne.\n");
    repo.write("src/main.c", "int main(void) {\n    return 0;\n}\n");
    repo.commitAll();
    // The view compares two trees, so the tree id of each commit is taken rather than the commit
    // id.
    const QString before = repo.git({"rev-parse", "HEAD^{tree}"});
    repo.write("README.md", "# Projet\n\nUne ligne modifiée.\nEt une autre.\n");
    repo.write("src/main.c", "#include <stdio.h>\n\nint main(void) {\n    puts(\"<b>bonjour</b>\");\n    return 0;\n}\n");
    repo.write("notes.txt", "nouveau fichier\n");
    repo.commitAll();
    const QString after = repo.git({"rev-parse", "HEAD^{tree}"});
    // The figures repeat by hand what the writes above do: README.md gains two lines and loses
    // one, main.c gains three, notes.txt is new with one. Change them together with the contents.
    const QList<ChangedFile> files{{"M", "README.md", 2, 1, {}, {}}, {"M", "src/main.c", 3, 0, {}, {}},
                                   {"A", "notes.txt", 1, 0, {}, {}}};

    std::unique_ptr<QQuickWindow> window = create("ContinuousDiffReviewView { objectName: 'continuous'; anchors.fill: parent }");
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    QQuickItem* view = byName(window->contentItem(), QStringLiteral("continuous"));
    view->setProperty("host", QVariant::fromValue(Host{"LOCAL", "Ce Mac", std::nullopt, "/"}));
    view->setProperty("directory", repo.path());
    view->setProperty("beforeTree", before);
    view->setProperty("afterTree", after);
    view->setProperty("comments", QVariantList{QVariantMap{{"id", "C1"}, {"filePath", "src/main.c"}, {"side", "new"},
                                                           {"lineNumber", 4}, {"text", "Pourquoi <b> ?"}}});
    // Set last, when the host, the directory, both trees and the comments are already in place.
    view->setProperty("files", QVariant::fromValue(files));
    auto* review = view->property("review").value<ContinuousReviewModel*>();
    // Created before the window is shown, so that the first visibleFile signal is recorded.
    QSignalSpy visible(review, &ContinuousReviewModel::visibleFile);
    show(window.get());
    // Sections get their previews over time, and a null preview means that one is still to come.
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < files.size(); ++i)
            if (!review->sectionPreview(i)) return false;
        return true;
    }));
    QTest::qWait(100);
    EXPECT_TRUE(review->sectionPreview(1)->isDiff());
    ASSERT_TRUE(waitUntil([&] { return !visible.isEmpty(); }));
    EXPECT_EQ(visible.last()[0].toString(), "README.md");

    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(window->grabWindow().save(folder + QStringLiteral("/continuous-review.png")));

    // A jump brings the section to the top, and the visible file follows.
    window->resize(900, 200);
    QQuickItem* list = view->property("list").value<QQuickItem*>();
    ASSERT_TRUE(waitUntil([&] { return list->height() < 250; }));
    QSignalSpy jumped(review, &ContinuousReviewModel::scrollToRow);
    view->setProperty("jump", QVariantMap{{"path", "src/main.c"}, {"id", "1"}});
    // Checked without waiting: setting "jump" must emit scrollToRow once, before setProperty
    // returns. The scrolling itself is polled for below.
    ASSERT_EQ(jumped.size(), 1);
    EXPECT_EQ(jumped[0][0].toInt(), review->headerRow("src/main.c"));
    ASSERT_TRUE(waitUntil([&] { return list->property("contentY").toDouble() > 100; }))
        << list->property("contentY").toDouble() << " of " << list->property("contentHeight").toDouble();
    // Looks at the latest signal, as other files may be reported on the way. Reading last() is
    // valid because the list was already found non-empty above.
    ASSERT_TRUE(waitUntil([&] { return visible.last()[0].toString() == "src/main.c"; }));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
