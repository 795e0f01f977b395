#pragma once

#include "platform/Identifiers.h"
#include "runtime/RuntimeDisplay.h"
#include "state/AppModelFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

// A model over an injected store (no loops) with scripted runtimes, where a test hands agent
// requests to the bridge handling directly. Chats live in ~/project unless told otherwise.
class ConversationTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // A message stored after another is later than it, as on a real clock.
        clock.setReadingStep(0.001);
    }
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    QString project() const { return Sandbox::home() + QStringLiteral("/project"); }

    ChatThread chat(const QString& id, const QString& title, double updatedAt = 1'800'000'000.0,
                    const QString& host = hostID, const QString& folder = QString())
    {
        QDir().mkpath(project());
        ChatThread thread = addThread(id, updatedAt, host, folder);
        thread.title = title;
        store().save(thread);
        return thread;
    }
    ChatMessage message(const QString& threadID, const QString& id, const QString& role, const QString& text,
                        double at = 1'700'000'000.0)
    {
        const ChatMessage stored{id, threadID, role, text, Date{at}};
        store().save(stored);
        return stored;
    }

    AppModel& start() { return makeModel(Options{true, false}); }

    // Sends a message to the chat, whose scripted turn then runs until ended; the message's id.
    QString startTurn(const QString& threadID, const QString& text = QStringLiteral("Travaille"))
    {
        const ScriptedRuntime* previous = runtimes.last(threadID);
        const QString id = newIdentifier();
        EXPECT_TRUE(model().sendMessage(text, threadID, false, {}, id));
        EXPECT_TRUE(waitUntil([&] {
            const ScriptedRuntime* runtime = runtimes.last(threadID);
            return runtime && runtime != previous && !runtime->calls.isEmpty();
        }, 20000)) << "busy " << model().isBusy(threadID) << ", runtimes " << runtimes.made.size() << ", error "
            << qPrintable(model().errorText().value_or(QString()));
        return id;
    }
    // The rows the chat's running turn shows, once the display's batching has passed.
    QList<ActivityTimelineEvent> liveRows(const QString& threadID)
    {
        clock.advance(RuntimeDisplay::batchDelay);
        const auto display = model().chatState(threadID).runtimeDisplay;
        return display ? display->timelineEvents() : QList<ActivityTimelineEvent>();
    }
    // Ends the chat's running turn with `reply` (none: a failure with `error`).
    void endTurn(const QString& threadID, const std::optional<QString>& reply,
                 const std::optional<QString>& error = std::nullopt)
    {
        // Once the chat holds its runtime, the last one made for it is that one.
        ASSERT_TRUE(waitUntil([&] {
            return model().chatState(threadID).runtime && runtimes.last(threadID)
                && !runtimes.last(threadID)->calls.isEmpty();
        })) << "no running turn in " << qPrintable(threadID);
        qsizetype index = runtimes.made.size() - 1;
        while (runtimes.made[index]->thread.id != threadID) --index;
        if (reply) runtimes.emits[index](RuntimeEvents::FinalText{*reply});
        runtimes.emits[index](RuntimeEvents::Completed{reply.has_value(), error});
        EXPECT_TRUE(waitUntil([&] { return !model().isBusy(threadID); }, 10000));
    }

    ConversationBridgeRequest request(const QString& kind, const QString& source, const QString& sourceMessage,
                                      const QString& id = newIdentifier())
    {
        ConversationBridgeRequest request;
        request.id = id;
        request.kind = kind;
        request.sourceThreadID = source;
        request.sourceMessageID = sourceMessage;
        return request;
    }
    Host machine(const QString& id)
    {
        for (const Host& host : model().hosts())
            if (host.id == id) return host;
        ADD_FAILURE() << "no machine " << qPrintable(id);
        return {};
    }
    Host localHost() { return machine(hostID); }
    Host remoteHost() { return machine(remoteHostID); }
    QJsonObject handle(const ConversationBridgeRequest& request, const std::optional<Host>& host = std::nullopt)
    {
        return model().handleConversationBridge({host.value_or(localHost()), request});
    }
    static QString error(const QJsonObject& answer) { return answer.value(QStringLiteral("error")).toString(); }

    // A second, read-only look at the store.
    std::unique_ptr<Database> reader() { return std::make_unique<Database>(Database::defaultPath(), true); }
    std::optional<ConversationCall> storedCall(const QString& id) { return reader()->conversationCall(id); }
};
