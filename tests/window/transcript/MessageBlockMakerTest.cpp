#include "window/transcript/AssistantMessageBody.h"
#include "window/transcript/MessageBlockMaker.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Sixty blocks of mixed kinds and heights: far taller than the 400-point viewport.
QString longAnswer()
{
    QString text;
    for (int i = 0; i < 15; ++i) {
        text += QStringLiteral("## Partie %1\n").arg(i);
        text += QStringLiteral("Le cache garde les blocs déjà lus. ").repeated(1 + i % 6) + u'\n';
        text += QStringLiteral("- point %1 avec **gras** et `code`\n").arg(i);
        text += QStringLiteral("```swift\nlet a = %1\nlet b = a + 1\n```\n").arg(i);
    }
    return text;
}

// An answer in a flickable, as the transcript holds a stored answer.
class MessageBlockMakerTest : public ::testing::Test {
protected:
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* flick = nullptr;
    QQuickItem* body = nullptr;
    MessageBlocksModel* blocks = nullptr;
    MessageBlockMaker* maker = nullptr;

    void open(bool viewport, bool followsEnd, bool streaming = false)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQuick\nimport Zudev\n"
                                         "Window { width: 700; height: 400; visible: true\n"
                                         "Flickable { objectName: 'flick'; id: flick; anchors.fill: parent;"
                                         " contentHeight: body.height\n"
                                         // A view that follows its end, as the transcript does.
                                         "onContentHeightChanged: if (body.followsEnd)"
                                         " contentY = Math.max(0, contentHeight - height)\n"
                                         "AssistantMessageBody { id: body; objectName: 'body'; width: 640;"
                                         " viewport: %1; followsEnd: %2; streaming: %3 } } }")
                              .arg(viewport ? "flick" : "null", followsEnd ? "true" : "false",
                                   streaming ? "true" : "false")
                              .toUtf8(),
                          QUrl(QStringLiteral("qrc:/test/Maker.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window) << qPrintable(component.errorString());
        flick = window->findChild<QQuickItem*>(QStringLiteral("flick"));
        body = window->findChild<QQuickItem*>(QStringLiteral("body"));
        ASSERT_TRUE(flick && body);
        blocks = body->findChild<AssistantMessageBodyState*>()->blocks();
        maker = body->findChild<MessageBlockMaker*>();
        if (!streaming) body->setProperty("content", longAnswer());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        drawn();
    }

    // Waits for the next drawn frame (the blocks are made before it).
    void drawn()
    {
        bool swapped = false;
        const auto connection = QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] { swapped = true; });
        window->requestUpdate();
        QTest::qWaitFor([&] { return swapped; }, 2000);
        QObject::disconnect(connection);
    }

    void scrollTo(double contentY)
    {
        flick->setProperty("contentY", contentY);
        drawn();
    }
    double contentY() const { return flick->property("contentY").toDouble(); }
    double bottom() const { return flick->property("contentHeight").toDouble() - flick->height(); }

    int count() const { return blocks->rowCount(); }
    bool made(int row) const { return maker->made(row); }
    int madeCount() const
    {
        int made = 0;
        for (int row = 0; row < count(); ++row) made += this->made(row);
        return made;
    }
    // A block's top and bottom in the viewport's coordinates: its view's, or where its stand-in
    // space puts it.
    double top(int row) const
    {
        if (QQuickItem* item = maker->itemAt(row)) return item->mapToItem(flick, QPointF(0, 0)).y();
        return body->mapToItem(flick, QPointF(0, maker->top(row))).y();
    }
    double end(int row) const { return row + 1 < count() ? top(row + 1) : body->mapToItem(flick, QPointF(0, body->height())).y(); }

    // Every block that shows is made; none far below or above the viewport is.
    void expectOnlyVisibleMade(const char* where)
    {
        for (int row = 0; row < count(); ++row) {
            if (end(row) > 0 && top(row) < flick->height()) EXPECT_TRUE(made(row)) << where << ": block " << row << " shows";
            if (top(row) > flick->height() + 4 * MessageBlockMaker::lookAhead || end(row) < -4 * MessageBlockMaker::lookAhead)
                EXPECT_FALSE(made(row)) << where << ": block " << row << " is far from view";
        }
        EXPECT_LT(madeCount(), count() / 2) << where;
        // The views show their own rows, and the column is as tall as the blocks.
        for (int row = 0; row < count(); ++row)
            if (QQuickItem* item = maker->itemAt(row))
                EXPECT_EQ(item->property("text").toString(), blocks->blocks().at(row).text) << where << ": block " << row;
        EXPECT_NEAR(body->implicitHeight(), maker->top(count()), 0.5) << where;
    }
};

TEST_F(MessageBlockMakerTest, MakesOnlyTheBlocksInView)
{
    open(true, false);
    ASSERT_EQ(count(), 60);
    EXPECT_TRUE(made(0));
    EXPECT_FALSE(made(count() - 1));
    expectOnlyVisibleMade("top");

    // A jump to the middle makes what is there; what left the view has no view any more.
    scrollTo(bottom() / 2);
    expectOnlyVisibleMade("middle");
    EXPECT_FALSE(made(0));
    scrollTo(0);
    expectOnlyVisibleMade("top again");
    EXPECT_TRUE(made(0));
}

// Made with its text, before anything is drawn, the answer is as tall as its blocks' estimates:
// a list places its rows by their heights, and rows that looked empty would all be made.
TEST_F(MessageBlockMakerTest, IsAsTallAsItsBlocksOnceMade)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\n"
                      "Item { width: 700; height: 400; property string answer\n"
                      "Flickable { id: flick; anchors.fill: parent }\n"
                      "AssistantMessageBody { objectName: 'body'; width: 640; viewport: flick; content: answer } }",
                      QUrl(QStringLiteral("qrc:/test/Made.qml")));
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{"answer", longAnswer()}}));
    ASSERT_TRUE(root) << qPrintable(component.errorString());
    body = root->findChild<QQuickItem*>(QStringLiteral("body"));
    ASSERT_TRUE(body);
    blocks = body->findChild<AssistantMessageBodyState*>()->blocks();
    maker = body->findChild<MessageBlockMaker*>();
    ASSERT_EQ(count(), 60);
    EXPECT_EQ(madeCount(), 0);
    EXPECT_GT(body->implicitHeight(), 2000);
    EXPECT_NEAR(body->implicitHeight(), maker->top(count()), 0.5);

    // A new width estimates again at once.
    const auto spaces = [&] { return maker->above() + maker->below(); };
    const double before = spaces();
    body->setWidth(320);
    EXPECT_GT(spaces(), before + 100);
    EXPECT_NEAR(spaces(), maker->top(count()), 0.5);
}

TEST_F(MessageBlockMakerTest, WithoutAViewportEveryBlockIsMade)
{
    open(false, false);
    for (int row = 0; row < count(); ++row) EXPECT_TRUE(made(row)) << row;
}

// Opened at its end, the answer makes its last blocks and its end stays at the bottom of the
// view while the stand-ins' estimates are corrected.
TEST_F(MessageBlockMakerTest, OpensAtItsEnd)
{
    open(true, true);
    QTest::qWait(150);
    EXPECT_TRUE(made(count() - 1));
    EXPECT_FALSE(made(0));
    EXPECT_NEAR(contentY(), bottom(), 1);
    expectOnlyVisibleMade("end");
}

// Scrolling up brings stand-ins into view; once made they grow or shrink upwards, so a block
// already on screen moves by the scroll alone.
TEST_F(MessageBlockMakerTest, ScrollingUpKeepsWhatIsOnScreen)
{
    open(true, true);
    QTest::qWait(150);
    body->setProperty("followsEnd", false);
    int anchor = -1;
    for (int row = 0; row < count() && anchor < 0; ++row)
        if (top(row) >= 0 && made(row)) anchor = row;
    ASSERT_GE(anchor, 0);
    int firstMade = 0;
    while (!made(firstMade)) ++firstMade;
    double expected = top(anchor);
    while (expected + 120 < flick->height()) {
        scrollTo(contentY() - 120);
        expected += 120;
        ASSERT_NEAR(top(anchor), expected, 0.5) << "block " << anchor;
    }
    EXPECT_FALSE(made(count() - 1));
    EXPECT_TRUE(made(firstMade - 1));
    expectOnlyVisibleMade("after scrolling up");
}

// A streaming answer at the bottom of its view: each update gives views to its last blocks and
// takes them from the blocks that left the view above, so the views stay few however long the
// answer grows, and the rows that changed show their new text.
TEST_F(MessageBlockMakerTest, AStreamingAnswerKeepsViewsOnlyNearItsEnd)
{
    open(true, true, true);
    const QString text = longAnswer();
    for (qsizetype end = 0; end < text.size(); end += 97) {
        body->setProperty("content", text.left(end));
        drawn();
    }
    body->setProperty("content", text);
    drawn();
    QTest::qWait(50);
    ASSERT_EQ(count(), 60);
    EXPECT_TRUE(made(count() - 1));
    EXPECT_NEAR(contentY(), bottom(), 1);
    expectOnlyVisibleMade("streamed");

    // A shorter text (another answer in the same view) drops the rows past its end.
    body->setProperty("content", text.left(text.size() * 2 / 3));
    drawn();
    QTest::qWait(50);
    expectOnlyVisibleMade("shorter");
    EXPECT_TRUE(made(count() - 1));
}

} // namespace
