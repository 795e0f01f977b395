#include "window/ChatWindowFixture.h"
#include "window/sidebar/SidebarState.h"

#include <QDir>
#include <QQmlComponent>
#include <QTcpServer>

namespace {
// Text an agent, a server or the store hands the window is drawn as written: its tags show as
// characters and the images it names are never fetched. A loopback server stands for the address
// such a text would make the window reach.
class UntrustedTextWindow : public ChatWindowTest {
protected:
    void SetUp() override
    {
        ChatWindowTest::SetUp();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });
        hostile = QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\"> <b>b</b> &lt;T&gt;").arg(server.serverPort());

        // Chat "T", titled with the text, runs a turn and holds the text as its queued message.
        QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
        clock.setReadingStep(0.001);
        ChatThread thread = addThread(QStringLiteral("T"));
        thread.title = hostile;
        store().save(thread);
        AppModel& model = makeModel();
        model.selectThread(QStringLiteral("T"));
        ASSERT_TRUE(waitForSelectionLoad());
        ASSERT_TRUE(model.sendMessage(QStringLiteral("Premier"), QStringLiteral("T"), false));
        ASSERT_TRUE(model.queueComposerMessage(hostile, std::nullopt));
        openWindow(model);
    }

    // Walks up from an item, and from a popup to the object that declares it (its visual parent
    // may be the window's overlay).
    static bool inside(QObject* object, const char* component)
    {
        while (object) {
            if (QByteArray(object->metaObject()->className()).startsWith(component)) return true;
            if (object->inherits("QQuickPopup") || object->inherits("QQuickPopupItem")) object = object->parent();
            else if (auto* item = qobject_cast<QQuickItem*>(object); item && item->parentItem()) object = item->parentItem();
            else object = object->parent();
        }
        return false;
    }

    // The visible text item of that component that shows the hostile text, once it is drawn.
    QQuickItem* shownIn(const char* component)
    {
        QQuickItem* found = nullptr;
        settles([&] {
            found = findItem(window->contentItem(), [&](QQuickItem* item) {
                return item->isVisible() && (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) &&
                       item->property("text").toString() == hostile && inside(item, component);
            });
            return found != nullptr;
        });
        return found;
    }

    // The surface shows the characters as they came, plainly; nothing reached the server.
    void expectLiteral(const char* component)
    {
        QQuickItem* text = shownIn(component);
        ASSERT_NE(text, nullptr) << component << " shows no text equal to " << qPrintable(hostile);
        EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText)) << component;
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        window->grabWindow();
        QTest::qWait(300);
        EXPECT_EQ(connections, 0) << component << " fetched the image its text names";
    }

    QTcpServer server;
    int connections = 0;
    QString hostile;
};

// The probe itself: a text read as markup does reach the server, so its silence below means something.
TEST_F(UntrustedTextWindow, AStyledTextWouldReachTheServer)
{
    QQmlComponent component(engine.get());
    component.setData("import QtQuick\nText { textFormat: Text.StyledText }\n", QUrl(QStringLiteral("qrc:/test/Probe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    ASSERT_NE(probe, nullptr) << qPrintable(component.errorString());
    auto* text = qobject_cast<QQuickItem*>(probe.get());
    text->setParentItem(window->contentItem());
    text->setProperty("text", hostile);
    EXPECT_TRUE(QTest::qWaitFor([&] { return connections > 0; }, 5000));
}

TEST_F(UntrustedTextWindow, TheErrorAlert)
{
    model().setErrorText(hostile);
    expectLiteral("ErrorAlert");
}

TEST_F(UntrustedTextWindow, TheSidebarTitleAndTheRunningChatsList)
{
    expectLiteral("ThreadSidebarRow");
    ASSERT_NE(view(), nullptr);
    view()->sidebar()->setActivityPresented(true);
    expectLiteral("SidebarRunningChatsButton");
}

TEST_F(UntrustedTextWindow, TheQueuedMessage)
{
    expectLiteral("QueuedMessageStack");
}

TEST_F(UntrustedTextWindow, TheSearchResult)
{
    ASSERT_NE(view(), nullptr);
    view()->openSearch();
    QQuickItem* palette = nullptr;
    ASSERT_TRUE(settles([&] {
        palette = findItem(window->contentItem(), [](QQuickItem* item) {
            return QByteArray(item->metaObject()->className()).startsWith("SearchPalette_");
        });
        return palette != nullptr;
    }));
    QObject* rules = palette->property("rules").value<QObject*>();
    ASSERT_NE(rules, nullptr);
    rules->setProperty("searchText", QStringLiteral("img"));
    expectLiteral("SearchResultRow");
}
} // namespace
