#include "window/ChatWindowFixture.h"

#include <QQuickItem>

namespace {
using namespace RuntimeEvents;

const QString chatID = QStringLiteral("A");

// The animations under `object` that run, by the type of the item that holds them: a running
// animation keeps the window drawing a frame every vsync, even for an item an ancestor hides.
void collectRunning(QObject* object, QStringList& running)
{
    if (object->inherits("QQuickAbstractAnimation") && object->property("running").toBool()) {
        QObject* holder = object->parent();
        while (holder && holder->inherits("QQuickAbstractAnimation")) holder = holder->parent();
        running.append(holder ? QString::fromLatin1(holder->metaObject()->className()) : QStringLiteral("?"));
    }
    for (QObject* child : object->children()) collectRunning(child, running);
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != item) collectRunning(child, running);
}

class IdleWindow : public ChatWindowTest {
protected:
    QStringList runningAnimations()
    {
        QStringList running;
        collectRunning(window->contentItem(), running);
        running.removeDuplicates();
        return running;
    }
};

// A turn's working badge moves while the turn runs; once it ended, nothing in the window does.
TEST_F(IdleWindow, OnlyWhatIsShownAnimates)
{
    addThread(chatID, 1'800'000'000.0, hostID, Sandbox::home());
    for (int i = 0; i < 6; ++i)
        store().save(ChatMessage{messageID(chatID, i), chatID, i % 2 ? "assistant" : "user",
                                 QStringLiteral("Message %1").arg(i), Date{1'700'000'000.0 + i * 60}});
    AppModel& model = makeModel();
    openWindow(model);
    model.selectThread(chatID);
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(settles([&] { return model.messages().size() == 6; }));
    // A transition of the opening ends; an endless animation does not.
    const auto atRest = [&] { return settles([&] { return runningAnimations().isEmpty(); }, 3000); };
    EXPECT_TRUE(atRest()) << "a chat at rest runs " << runningAnimations().join(u", ").toStdString();

    ASSERT_TRUE(model.sendMessage(QStringLiteral("Encore ?"), chatID, false));
    ASSERT_TRUE(settles([&] { return model.chatState(chatID).runtime != nullptr; }));
    ASSERT_TRUE(settles([&] { return !runningAnimations().isEmpty(); })) << "the working badge of a running turn";

    model.receive(Completed{true, std::nullopt}, chatID);
    ASSERT_TRUE(waitWithClock([&] { return !model.isBusy(chatID); }));
    EXPECT_TRUE(atRest()) << "after the turn, still running: " << runningAnimations().join(u", ").toStdString();
}
} // namespace
