#include "platform/UtilityPool.h"
#include "window/transcript/AssistantMessageBody.h"
#include "window/transcript/MessageMarkdownCode.h"

#include "support/Wait.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {
using Kind = MessageBlock::Kind;

TEST(AssistantMessageBody, GapsBetweenBlocks)
{
    const struct {
        Kind block;
        Kind before;
        double gap;
    } cases[] = {
        {Kind::heading, Kind::prose, 20},   {Kind::prose, Kind::heading, 8},   {Kind::listItem, Kind::listItem, 5},
        {Kind::quote, Kind::quote, 3},      {Kind::divider, Kind::code, 16},   {Kind::media, Kind::divider, 16},
        {Kind::heading, Kind::divider, 20}, {Kind::listItem, Kind::prose, 10}, {Kind::quote, Kind::listItem, 10},
        {Kind::code, Kind::media, 15},      {Kind::listItem, Kind::media, 15}, {Kind::quote, Kind::heading, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageBlocksModel::gap(c.block, c.before), c.gap) << int(c.block) << " after " << int(c.before);

    const struct {
        double fontSize;
        double scale;
    } scales[] = {{14, 1}, {20, 20.0 / 14}, {12, 12.0 / 14}, {8, 0.75}, {30, 1.5}};
    for (const auto& s : scales) EXPECT_DOUBLE_EQ(AssistantMessageBodyState::scale(s.fontSize), s.scale) << s.fontSize;

    AssistantMessageBodyState body;
    body.setFontSize(20);
    body.setContent(QStringLiteral("Texte\n# Titre\nSuite"));
    MessageBlocksModel* blocks = body.blocks();
    ASSERT_EQ(blocks->rowCount(), 3);
    const auto gap = [&](int row) { return blocks->data(blocks->index(row), MessageBlocksModel::GapRole).toDouble(); };
    EXPECT_EQ(gap(0), 0);
    EXPECT_DOUBLE_EQ(gap(1), 20 * 20.0 / 14);
    EXPECT_DOUBLE_EQ(gap(2), 8 * 20.0 / 14);
    body.setFontSize(14);
    EXPECT_DOUBLE_EQ(gap(1), 20);
}

TEST(AssistantMessageBody, AGrowingAnswerTouchesOnlyItsLastRows)
{
    StreamingMessageBlockCache::shared().clear();
    AssistantMessageBodyState body;
    body.setStreaming(true);
    MessageBlocksModel* blocks = body.blocks();
    QSignalSpy inserted(blocks, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(blocks, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(blocks, &QAbstractItemModel::modelReset);

    body.setContent(QStringLiteral("Premier paragraphe.\n\nDeu"));
    EXPECT_EQ(blocks->rowCount(), 2);
    body.setContent(QStringLiteral("Premier paragraphe.\n\nDeuxième"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.last().at(1).toModelIndex().row(), 1);
    body.setContent(QStringLiteral("Premier paragraphe.\n\nDeuxième\n\n- un"));
    EXPECT_EQ(inserted.last().at(1).toInt(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(blocks->data(blocks->index(2), MessageBlocksModel::MarkerRole), QStringLiteral("•"));
    EXPECT_EQ(reset.count(), 0);

    // Stored, the same text is read from the finished-text cache.
    body.setStreaming(false);
    EXPECT_EQ(blocks->blocks(), parseMessageBlocks(body.content()));
    body.setContent(QStringLiteral("007. sept"));
    EXPECT_EQ(blocks->data(blocks->index(0), MessageBlocksModel::MarkerRole), QStringLiteral("7."));
    EXPECT_EQ(blocks->rowCount(), 1);
}

// A long paragraph in pieces: together they hold the text (a line feed at a cut dropped), each
// is bounded, a cut prefers a line feed, then a blank, and never splits a character; the pieces
// of a prefix are those of the whole but the last, so a growing paragraph keeps its pieces.
TEST(AssistantMessageBody, LongParagraphsComeInPieces)
{
    const QString emoji = QStringLiteral("\U0001F600");
    const QString accent = QStringLiteral("e\u0301");
    const struct {
        const char* name;
        QString text;
        QString firstCutBefore; // what follows the first cut
    } cases[] = {
        {"short", QStringLiteral("court"), QString()},
        {"line feed", QStringLiteral("a").repeated(40) + u'\n' + QStringLiteral("b").repeated(40), QStringLiteral("bbb")},
        {"blank", QStringLiteral("mot ").repeated(30), QStringLiteral("mot")},
        {"no blank", QStringLiteral("x").repeated(150), QString()},
        {"surrogate pairs", emoji.repeated(80), emoji},
        {"combining marks", accent.repeated(80), accent},
    };
    const qsizetype length = 64;
    for (const auto& c : cases) {
        const QList<MessageBlocksModel::Piece> pieces = MessageBlocksModel::pieces(c.text, length);
        QString joined;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const auto& piece = pieces[i];
            EXPECT_LE(piece.end - piece.start, length) << c.name;
            EXPECT_GT(piece.end, piece.start) << c.name;
            if (i > 0) {
                const qsizetype dropped = piece.start - pieces[i - 1].end;
                EXPECT_TRUE(dropped == 0 || (dropped == 1 && c.text[pieces[i - 1].end] == u'\n')) << c.name;
                joined += c.text.mid(pieces[i - 1].end, dropped);
                EXPECT_FALSE(c.text[piece.start].isLowSurrogate() || c.text[piece.start].isMark()) << c.name;
            }
            joined += c.text.mid(piece.start, piece.end - piece.start);
        }
        EXPECT_EQ(joined, c.text) << c.name;
        if (!c.firstCutBefore.isEmpty()) {
            ASSERT_GT(pieces.size(), 1) << c.name;
            EXPECT_TRUE(c.text.mid(pieces[1].start).startsWith(c.firstCutBefore)) << c.name;
        }
        if (c.text.size() <= length) EXPECT_EQ(pieces.size(), 1) << c.name;
        for (qsizetype end = 0; end <= c.text.size(); ++end) {
            const QList<MessageBlocksModel::Piece> prefix = MessageBlocksModel::pieces(QStringView(c.text).left(end), length);
            for (qsizetype i = 0; i + 1 < prefix.size(); ++i) {
                EXPECT_EQ(prefix[i].start, pieces[i].start) << c.name << " at " << end;
                EXPECT_EQ(prefix[i].end, pieces[i].end) << c.name << " at " << end;
            }
        }
    }

    // In the model: rows without gaps between pieces, the block's own gap above the first; a
    // longer text of the same paragraph changes only its last piece and adds the new ones.
    AssistantMessageBodyState body;
    const QString paragraph = QStringLiteral("mot ").repeated(7500);
    body.setContent(QStringLiteral("# Titre\n") + paragraph.left(17000));
    MessageBlocksModel* blocks = body.blocks();
    const auto gap = [&](int row) { return blocks->data(blocks->index(row), MessageBlocksModel::GapRole).toDouble(); };
    ASSERT_EQ(blocks->rowCount(), 4);
    EXPECT_EQ(gap(1), 8);
    EXPECT_EQ(gap(2), 0);
    EXPECT_EQ(gap(3), 0);
    EXPECT_TRUE(blocks->continues(2));
    EXPECT_FALSE(blocks->continues(1));
    for (int row = 1; row < 4; ++row) EXPECT_LE(blocks->blocks().at(row).text.size(), MessageBlocksModel::pieceLength);
    QSignalSpy changed(blocks, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(blocks, &QAbstractItemModel::rowsInserted);
    body.setContent(QStringLiteral("# Titre\n") + paragraph);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 3);
    EXPECT_EQ(changed.last().at(1).toModelIndex().row(), 3);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(blocks->rowCount(), 4 + inserted.last().at(2).toInt() - inserted.last().at(1).toInt() + 1);
    QString joined;
    for (int row = 1; row < blocks->rowCount(); ++row) joined += blocks->blocks().at(row).text;
    EXPECT_EQ(joined, parseMessageBlocks(body.content()).at(1).text);
    // A short paragraph again: one row, with its gap.
    body.setContent(QStringLiteral("# Titre\ncourt"));
    ASSERT_EQ(blocks->rowCount(), 2);
    EXPECT_FALSE(blocks->continues(1));
    EXPECT_EQ(gap(1), 8);
}

// Rows made against held ones: equal rows are the held lists themselves (an answer stored as it
// streamed costs no second list), and any other text gets its own rows, cut the same way
// whether from blocks or from the text as it is parsed.
TEST(AssistantMessageBody, RowsEqualToTheHeldOnesAreTheHeldLists)
{
    const QString text = QStringLiteral("# Titre\n") + QStringLiteral("mot ").repeated(5000) +
                         QStringLiteral("\n\n- a\n- b\n\nFin");
    const MessageBlocksModel::Rows held = MessageBlocksModel::rows(parseMessageBlocks(text));
    ASSERT_GT(held.blocks.size(), 6); // the paragraph is in pieces
    const struct {
        const char* name;
        QString text;
        bool shared;
    } cases[] = {
        {"the same text", text, true},
        {"more after it", text + QStringLiteral("\n\nSuite"), false},
        {"shorter", text.left(text.size() - 4), false},
        {"another start", QStringLiteral("Autre\n") + text, false},
    };
    for (const auto& c : cases) {
        const MessageBlocksModel::Rows expected = MessageBlocksModel::rows(parseMessageBlocks(c.text));
        const MessageBlocksModel::Rows made[] = {MessageBlocksModel::rows(parseMessageBlocks(c.text), held),
                                                 MessageBlocksModel::rowsOfText(c.text, held)};
        for (const MessageBlocksModel::Rows& rows : made) {
            EXPECT_EQ(rows.blocks, expected.blocks) << c.name;
            EXPECT_EQ(rows.continues, expected.continues) << c.name;
            EXPECT_EQ(rows.blocks.constData() == held.blocks.constData(), c.shared) << c.name;
        }
    }
}

// A long stored answer is parsed and cut on a worker: the main thread takes rows equal to those
// of the whole text, a text given meanwhile wins over the one being cut, pieces that did not
// change keep their strings, and a body gone before its rows come is left alone.
TEST(AssistantMessageBody, LongStoredAnswersAreCutOnAWorker)
{
    const auto settle = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };
    const auto rowsOf = [](const QString& text) { return MessageBlocksModel::rows(parseMessageBlocks(text)).blocks; };
    const QString paragraph = QStringLiteral("mot ").repeated(int(AssistantMessageBodyState::longText / 4) + 5000);
    const QString answer = QStringLiteral("# Titre\n") + paragraph + QStringLiteral("\n\n```js\nlet a = 1;\n```\nFin");
    ASSERT_GT(answer.size(), AssistantMessageBodyState::longText);

    // Each case: the texts given one after the other without waiting, then the one held before.
    const struct {
        const char* name;
        QStringList texts;
    } cases[] = {
        {"one long text", {answer}},
        {"a second text while the first is cut", {answer, QStringLiteral("Autre ") + answer}},
        {"a short text after a long one", {answer, QStringLiteral("court\n- point")}},
        {"a long text after a short one", {QStringLiteral("court"), answer}},
        // More blocks than the worker cuts at a time.
        {"many blocks", {answer + QStringLiteral("\n\n") + QStringLiteral("- point\n> cité\n").repeated(400)}},
    };
    for (const auto& c : cases) {
        AssistantMessageBodyState body;
        for (const QString& text : c.texts) body.setContent(text);
        if (c.texts.last().size() > AssistantMessageBodyState::longText) {
            EXPECT_NE(body.blocks()->blocks(), rowsOf(c.texts.last())) << c.name << ": cut on the main thread";
        }
        settle();
        EXPECT_EQ(body.blocks()->blocks(), rowsOf(c.texts.last())) << c.name;
    }

    // The stored text differs from the one held: longer, shorter, or another. The rows are those
    // of the new text; the rows before the change (the title and the pieces) keep their strings.
    const struct {
        const char* name;
        QString text;
        int keptPieces;
    } finals[] = {
        {"extended", answer + QStringLiteral(" et la suite"), 15},
        {"shorter", QStringLiteral("# Titre\n") + paragraph.left(paragraph.size() - 9000), 15},
        {"another", QStringLiteral("# Autre titre\n") + paragraph.mid(3), 0},
        {"short", QStringLiteral("Rien"), 0},
    };
    for (const auto& f : finals) {
        AssistantMessageBodyState body;
        body.setContent(answer);
        settle();
        const QList<MessageBlock> before = body.blocks()->blocks();
        body.setContent(f.text);
        settle();
        const QList<MessageBlock>& after = body.blocks()->blocks();
        EXPECT_EQ(after, rowsOf(f.text)) << f.name;
        for (int row = 0; row <= f.keptPieces && f.keptPieces > 0; ++row)
            EXPECT_EQ(after.at(row).text.constData(), before.at(row).text.constData()) << f.name << " row " << row;
    }

    // Rows for a body destroyed meanwhile are dropped.
    auto gone = std::make_unique<AssistantMessageBodyState>();
    gone->setContent(answer);
    gone.reset();
    settle();
}

TEST(MessageTextFormatter, StreamingTextShowsItsMarkers)
{
    MessageTextFormatter formatter;
    formatter.setText(QStringLiteral("un **deux** `trois`"));
    EXPECT_EQ(formatter.content().text, QStringLiteral("un deux trois"));
    EXPECT_EQ(formatter.content().runs.size(), 2);
    formatter.setFormatted(false);
    EXPECT_EQ(formatter.content(), InlineText::plain(QStringLiteral("un **deux** `trois`")));
}

// The text documents of a view's text edits in the order shown: per block its format and per
// fragment its characters and formats, as one list of lines to compare.
QStringList documentsOf(QQuickItem* root)
{
    QStringList lines;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (item->inherits("QQuickTextEdit")) {
            const QTextDocument* document = item->property("textDocument").value<QQuickTextDocument*>()->textDocument();
            lines.append(QStringLiteral("document"));
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                QString line;
                QDebug(&line) << "block" << block.blockFormat().properties();
                lines.append(line);
                for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                    line.clear();
                    QDebug(&line) << fragment.fragment().text() << fragment.fragment().charFormat().properties();
                    lines.append(line);
                }
            }
        }
        for (QQuickItem* child : item->childItems()) visit(child);
    };
    visit(root);
    return lines;
}

// A streaming view fed a text cut at every position holds, at each cut, the documents a view
// given that text at once would hold: what arrived is appended, never lost, doubled or mis-formatted.
TEST(AssistantMessageBody, StreamedDocumentsEqualAWholeRenderAtEveryCut)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const auto make = [&](const QByteArray& body) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zudev\n" + body, QUrl(QStringLiteral("qrc:/test/Body.qml")));
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_TRUE(item) << qPrintable(component.errorString());
        return item;
    };
    const struct {
        const char* name;
        QByteArray view;
        const char* property;
        QString text;
    } cases[] = {
        {"answer", "AssistantMessageBody { width: 420; streaming: true }", "content",
         QStringLiteral("# Titre\nUn paragraphe **gras**\r\nsur deux lignes.\n\n- un\n  1. deux\n> cité\n\n"
                        "```js\nlet a = 1;\n\nlet b = 2;\n```\n---\nFin 👩‍💻 e\u0301 ok\n~~~\njamais fermé")},
        {"paragraph with line spacing", "MessageTextBlock { width: 300; formatted: false; lineSpacing: 5 }", "source",
         QStringLiteral("Un 🇫🇷 drapeau,\ndes marques a\u0301\u0327 et\r\n\u2028 des \U0001F600 fins.\n")},
        {"formatted paragraph", "MessageTextBlock { width: 300; formatted: true }", "source",
         QStringLiteral("un **deux** `trois` [lien](https://example.org) _fin_")},
        {"streaming code", "MessageCodeBlock { width: 300; streaming: true; language: 'swift' }", "code",
         QStringLiteral("let x = \"é👩‍💻\"\n\n\tif x {\r\n}\n")},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<QQuickItem> streamed = make(c.view);
        ASSERT_TRUE(streamed) << c.name;
        for (qsizetype end = 0; end <= c.text.size(); ++end) {
            const QString text = c.text.left(end);
            streamed->setProperty(c.property, text);
            const std::unique_ptr<QQuickItem> whole = make(c.view);
            whole->setProperty(c.property, text);
            ASSERT_EQ(documentsOf(streamed.get()).join(u'\n').toStdString(), documentsOf(whole.get()).join(u'\n').toStdString()) << c.name << " cut at " << end;
        }
    }
}

TEST(MessageCodeBlock, RenderedCode)
{
    const QString large = QString(16001, u'x');
    const struct {
        const char* name;
        QString code;
        QString language;
        QString text;
    } cases[] = {
        {"empty", "", "swift", " "},
        {"plain", "let x = 1", "", "let x = 1"},
        {"large stays plain", large, "js", large},
    };
    for (const auto& c : cases) {
        const HighlightedCode rendered = renderMessageCode(c.code, c.language);
        EXPECT_EQ(rendered.text, c.text) << c.name;
        if (c.code.size() > 16000) EXPECT_TRUE(rendered.runs.isEmpty()) << c.name;
    }
    // The block's language names the made-up file whose highlighter colours it.
    EXPECT_EQ(renderMessageCode("let x = 1", "swift").tokenAt(0), SyntaxToken::keyword);
    EXPECT_EQ(renderMessageCode("const x = 1", "javascript").tokenAt(0), SyntaxToken::declaration);
    EXPECT_FALSE(renderMessageCode("let x = 1", "").tokenAt(0));
}

TEST(MessageCodeBlock, LongLinesFoldEveryWidthCharacters)
{
    const struct {
        const char* name;
        QString code;
        QString folded;
    } cases[] = {
        {"short lines stay", "abc\nde", "abc\nde"},
        {"exactly the width", "abcd\nxy", "abcd\nxy"},
        {"one long line", "abcdefghij", "abcd\nefgh\nij"},
        {"only the long line", "ab\nabcdef\n", "ab\nabcd\nef\n"},
        {"a pair stays whole", QStringLiteral("abc😀x"), QStringLiteral("abc😀\nx")},
    };
    for (const auto& c : cases) EXPECT_EQ(foldedCodeLines(c.code, 4), c.folded) << c.name;
    // A growing line keeps the folds it has: the shown text only grows at its end.
    const QString line = QString(23, u'x');
    for (qsizetype end = 0; end < line.size(); ++end)
        EXPECT_TRUE(foldedCodeLines(line, 4).startsWith(foldedCodeLines(line.left(end), 4))) << end;
}

TEST(MessageCodeBlock, HighlightsOnceAndDropsCancelledJobs)
{
    MessageCodeHighlightCache& cache = MessageCodeHighlightCache::shared();
    cache.values().clear();
    {
        MessageCodeBlockState block;
        block.setLanguage(QStringLiteral("python"));
        block.setCode(QStringLiteral("a = 1"));
        EXPECT_EQ(block.shown().text, QStringLiteral("a = 1")) << "plain at once";
        QCoreApplication::processEvents(); // the job starts
        utilityPool().waitForDone();      // and its result waits for the main thread
        block.setCode(QStringLiteral("b = 2"));
        ASSERT_TRUE(waitUntil([&] { return cache.value(QStringLiteral("python"), QStringLiteral("b = 2")).has_value(); }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(cache.value(QStringLiteral("python"), QStringLiteral("a = 1"))) << "cancelled: neither kept nor shown";
        EXPECT_EQ(block.shown().text, QStringLiteral("b = 2"));
    }
    // Another block with the same code takes the cached result at once: no job.
    cache.values().resetStatistics();
    MessageCodeBlockState again;
    again.setLanguage(QStringLiteral("python"));
    again.setCode(QStringLiteral("b = 2"));
    EXPECT_EQ(cache.values().hits(), 1);
    EXPECT_EQ(again.shown().text, QStringLiteral("b = 2"));

    // While streaming nothing is highlighted.
    MessageCodeBlockState streaming;
    streaming.setStreaming(true);
    streaming.setCode(QStringLiteral("c = 3"));
    QCoreApplication::processEvents();
    utilityPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(cache.value(QString(), QStringLiteral("c = 3")));
}

TEST(MessageCodeBlock, CopyPutsTheRawCode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const QString& code : {QStringLiteral("  if x:\n\tpass"), QString()}) {
        clipboard->setText(QStringLiteral("avant"));
        MessageCodeBlockState block;
        block.setCode(code);
        block.copy();
        EXPECT_EQ(clipboard->text(), code);
    }
}
} // namespace

// A row given another message gets its new text and its role one after the other. An answer's
// text must never reach the user's bubble meanwhile: a long answer laid out there as one plain
// text held the window for seconds.
TEST(MessageView, AnAnswerGivenToAQuestionsRowIsNeverLaidOutAsABubble)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\nMessageView { width: 600; column: ChatColumnState {}\n"
                      "messageID: 'M1'; role: 'user'; text: 'Bonjour' }",
                      QUrl(QStringLiteral("qrc:/test/Row.qml")));
    std::unique_ptr<QQuickItem> row(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(row) << qPrintable(component.errorString());
    QObject* bubble = row->findChild<QObject*>(QStringLiteral("bubbleText"));
    ASSERT_NE(bubble, nullptr);
    const auto shown = [&] { return bubble->property("length").toInt(); };
    EXPECT_EQ(shown(), 7);

    const QString answer = QStringLiteral("Le parseur lit chaque bloc une fois. ").repeated(800);
    row->setProperty("text", answer);
    EXPECT_LT(shown(), 100);
    row->setProperty("role", QStringLiteral("assistant"));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), 0);

    // Back to a question: its text shows once both are given.
    row->setProperty("role", QStringLiteral("user"));
    row->setProperty("text", QStringLiteral("Encore"));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), 6);
}
