/*
 * These tests compare a StreamingProse, which shows a growing paragraph as a row of finished
 * pieces and a live tail, with a single text edit given the same text. Both are built from QML
 * source, and shownLines turns what they display into strings of height and characters, so the
 * number of edits underneath does not matter. The tests read the StreamingProseState found under
 * the item to check the split itself. One feeds the text a character at a time, the other sets it
 * all at once and lets the event loop catch up.
 */
#include "window/transcript/StreamingProse.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Every line the text edits under `root` show, top to bottom: its characters and its top, with
// the edits stacked as a column stacks them.
QStringList shownLines(QQuickItem* root)
{
    // Only the root and its direct children are looked at, and the children are taken in
    // childItems order, which has to match their order on screen.
    QStringList lines;
    double top = 0;
    const auto visit = [&](QQuickItem* item) {
        // The class is named by a string because QQuickTextEdit is declared in a private Qt
        // header.
        if (!item->inherits("QQuickTextEdit")) return;
        QTextDocument* document = item->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        QAbstractTextDocumentLayout* layout = document->documentLayout();
        // Asking for the size makes the document finish its layout; without it the blocks could
        // still have no lines to read.
        layout->documentSize();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const double blockTop = layout->blockBoundingRect(block).top();
            for (int i = 0; i < block.layout()->lineCount(); ++i) {
                const QTextLine line = block.layout()->lineAt(i);
                // Three offsets add up to the line's height: the edits above, the block inside its
                // edit, and the line inside its block. After a 40 pt edit, the first line of the
                // next one reads "40 ..." just as it would inside one long edit.
                lines.append(QStringLiteral("%1 %2").arg(top + blockTop + line.y()).arg(
                    block.text().mid(line.textStart(), line.textLength())));
            }
        }
        top += item->height();
    };
    if (root->inherits("QQuickTextEdit")) visit(root);
    for (QQuickItem* child : root->childItems()) visit(child);
    return lines;
}

// Counts wrapped lines, not blocks, in the item whose object name is "streamingTail"; the prose
// given must contain one.
int tailLines(QQuickItem* prose)
{
    auto* tail = prose->findChild<QQuickItem*>(QStringLiteral("streamingTail"));
    QTextDocument* document = tail->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    document->documentLayout()->documentSize();
    int lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) lines += block.layout()->lineCount();
    return lines;
}

// A streaming paragraph fed its text cut at every position shows, at each cut, the lines a single
// text edit given that text at once shows, at the same heights; its tail stays within budget,
// and the pieces with the tail hold the whole text.
TEST(StreamingProse, PiecesAndTailShowTheWholeParagraphAtEveryCut)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The lambda returns a value, so it can't use ASSERT, which returns nothing; a failed creation
    // gives a null pointer that the caller has to check. The engine is declared first and so
    // outlives the items.
    const auto make = [&](const QByteArray& body) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zudev\n" + body, QUrl(QStringLiteral("qrc:/test/Prose.qml")));
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_TRUE(item) << qPrintable(component.errorString());
        return item;
    };
    QString sentences;
    for (int i = 0; i < 12; ++i) sentences += QStringLiteral("Le parseur lit le bloc %1 une fois. ").arg(i);
    // The three texts break lines in different ways: between words, inside a word too long for any
    // line, and at explicit separators. Cutting the last one at every index also lands between the
    // two halves of an emoji's surrogate pair, before a combining mark, and between \r and \n.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"sentences", sentences},
        {"one long word", QString(700, u'm') + QStringLiteral(" fin")},
        {"soft breaks and marks",
         QStringLiteral("Un 🇫🇷 drapeau et des marques a\u0301\u0327,\nune ligne\r\npuis une autre\u2028encore 👩‍💻 ") +
             sentences.left(300) + QStringLiteral("\n\rfin")},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<QQuickItem> streamed = make("StreamingProse { width: 230; lineBudget: 5; lineSpacing: 5 }");
        const std::unique_ptr<QQuickItem> whole = make("MessageTextBlock { width: 230; formatted: false; lineSpacing: 5; font.pixelSize: 14 }");
        ASSERT_TRUE(streamed && whole) << c.name;
        auto* state = streamed->findChild<StreamingProseState*>();
        ASSERT_TRUE(state);
        for (qsizetype end = 0; end <= c.text.size(); ++end) {
            const QString text = c.text.left(end);
            streamed->setProperty("source", text);
            // Passing through an empty source makes every cut a fresh text for the reference, not
            // an extension of the previous one.
            whole->setProperty("source", QString());
            whole->setProperty("source", text);
            ASSERT_EQ(shownLines(streamed.get()).join(u'|').toStdString(), shownLines(whole.get()).join(u'|').toStdString())
                << c.name << " cut at " << end;
            ASSERT_LE(tailLines(streamed.get()), state->lineBudget()) << c.name << " cut at " << end;
            // cut() is the index where the tail begins: with 100 characters and a cut at 60, the
            // tail must be the last 40, with nothing lost or shown twice.
            EXPECT_EQ(state->cut() + state->tail().size(), text.size());
            EXPECT_EQ(state->tail(), text.mid(state->cut()));
        }
        // At least three pieces must exist, which proves that text really left the tail.
        EXPECT_GT(state->pieces()->rowCount(), 2) << c.name;

        // A new width cuts the paragraph again for that width.
        streamed->setWidth(170);
        whole->setWidth(170);
        // Gives any work queued by the width change a turn before the lines are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(shownLines(streamed.get()).join(u'|').toStdString(), shownLines(whole.get()).join(u'|').toStdString())
            << c.name << " at a new width";
        // A text that does not extend the shown one starts over.
        streamed->setProperty("source", QStringLiteral("Autre"));
        EXPECT_EQ(state->pieces()->rowCount(), 0) << c.name;
        EXPECT_EQ(state->tail(), QStringLiteral("Autre")) << c.name;
    }
}
// A huge delta is shown a bounded step at a time, one step per turn of the loop, until it shows
// what one text edit would.
TEST(StreamingProse, AHugeDeltaIsShownInBoundedSteps)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\nStreamingProse { width: 230; lineBudget: 6; tailLimit: 120 }",
                      QUrl(QStringLiteral("qrc:/test/Prose.qml")));
    std::unique_ptr<QQuickItem> streamed(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(streamed) << qPrintable(component.errorString());
    QQmlComponent single(&engine);
    single.setData("import QtQuick\nimport Zudev\nMessageTextBlock { width: 230; formatted: false; font.pixelSize: 14 }",
                   QUrl(QStringLiteral("qrc:/test/Whole.qml")));
    std::unique_ptr<QQuickItem> whole(qobject_cast<QQuickItem*>(single.create()));
    ASSERT_TRUE(whole);
    auto* state = streamed->findChild<StreamingProseState*>();

    // The words take 1290 characters and the run of x another 500, so 1790 in all, far more than
    // one tail of 120 can hold.
    QString text;
    for (int i = 0; i < 200; ++i) text += QStringLiteral("mot%1 ").arg(i);
    text += QString(500, u'x');
    streamed->setProperty("source", text);
    whole->setProperty("source", text);
    // Read before the event loop has run, so the limit has to hold as soon as the source is set.
    EXPECT_LE(state->tail().size(), 120);
    EXPECT_TRUE(state->catchingUp());
    int steps = 0;
    // The cap of 1000 turns a catch-up that never ends into a failed check below instead of a
    // hang.
    while (state->catchingUp() && steps < 1000) {
        QCoreApplication::processEvents();
        ++steps;
    }
    EXPECT_GT(steps, 10);
    EXPECT_FALSE(state->catchingUp());
    EXPECT_EQ(shownLines(streamed.get()).join(u'|').toStdString(), shownLines(whole.get()).join(u'|').toStdString());
}
} // namespace
