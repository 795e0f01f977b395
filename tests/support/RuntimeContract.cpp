/*
 * Puts a runtime through five turns: a natural end, a start that cannot run, a cancel, a stop and
 * a second start. Each test gets its runtime from the subject, wired to emitter(), whose events
 * are posted to the main thread and gathered in one shared list. The tests therefore pump the
 * event loop with waitForCompleted() or settle() before they judge what that list holds.
 */
#include "support/RuntimeContract.h"

#include "platform/MainQueue.h"
#include "model/ZudevError.h"
#include "support/Wait.h"

// GoogleTest otherwise reports a failure in a program that links this suite without instantiating
// it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RuntimeContract);

void RuntimeContractSubject::start(ChatRuntime& runtime)
{
    const ChatMessage message{QStringLiteral("M1"), QStringLiteral("T1"), QStringLiteral("user"),
                              QStringLiteral("Bonjour"), Date{}};
    runtime.send({message}, {}, {}, std::nullopt);
}

RuntimeEmit RuntimeContract::emitter()
{
    // A weak reference, so an event still queued when the test's list is gone is dropped instead
    // of written to freed memory.
    std::weak_ptr<QList<RuntimeEvent>> weak = events;
    return [weak](const RuntimeEvent& event) {
        postToMain([weak, event] {
            if (const auto list = weak.lock()) list->append(event);
        });
    };
}

int RuntimeContract::completedCount() const
{
    return std::count_if(events->begin(), events->end(),
                         [](const RuntimeEvent& e) { return std::holds_alternative<RuntimeEvents::Completed>(e); });
}

bool RuntimeContract::waitForCompleted(int timeoutMs)
{
    return waitUntil([this] { return completedCount() > 0; }, timeoutMs);
}

void RuntimeContract::settle(int ms)
{
    // The condition never holds, so the wait lasts its full time.
    waitUntil([] { return false; }, ms);
}

TEST_P(RuntimeContract, ANaturalEndCompletesExactlyOnceWithFinalTextJustBefore)
{
    auto runtime = subject->makeRuntime(emitter());
    subject->start(*runtime);
    ASSERT_TRUE(waitForCompleted(30000));
    // Half a second more, in which a wrong second completed would show itself.
    settle(500);
    ASSERT_FALSE(events->isEmpty());
    EXPECT_TRUE(std::holds_alternative<RuntimeEvents::Status>(events->first())) << "a start reports a first status";
    EXPECT_EQ(completedCount(), 1);
    EXPECT_TRUE(std::holds_alternative<RuntimeEvents::Completed>(events->last())) << "nothing after completed";
    // With five events, finalText may stand only at index 3, just before completed at 4; a turn
    // without finalText passes too.
    for (qsizetype i = 0; i < events->size(); ++i)
        if (std::holds_alternative<RuntimeEvents::FinalText>(events->at(i)))
            EXPECT_EQ(i, events->size() - 2) << "finalText comes right before completed";
    runtime->stop();
    settle(200);
    EXPECT_EQ(completedCount(), 1);
}

TEST_P(RuntimeContract, AStartThatCannotRunThrowsAndEmitsNothing)
{
    auto runtime = subject->makeUnrunnableRuntime(emitter());
    EXPECT_THROW(subject->start(*runtime), ZudevError);
    settle(300);
    EXPECT_TRUE(events->isEmpty());
}

TEST_P(RuntimeContract, CancelCompletesOnceWithoutText)
{
    auto runtime = subject->makeLongRuntime(emitter());
    subject->start(*runtime);
    settle(300);
    runtime->cancel();
    settle(50);
    ASSERT_EQ(completedCount(), 1) << "cancel() reports the end at once";
    // Waits past the turn's natural end: 3500 ms for the default of 3000, so a turn that survived
    // cancel() would be caught reporting.
    settle(subject->longTurnMilliseconds() + 500);
    EXPECT_EQ(completedCount(), 1);
    EXPECT_EQ(events->last(), RuntimeEvent(RuntimeEvents::Completed{false, std::nullopt}));
    for (const RuntimeEvent& event : *events) EXPECT_FALSE(std::holds_alternative<RuntimeEvents::FinalText>(event));
}

TEST_P(RuntimeContract, StopIsSilent)
{
    auto runtime = subject->makeLongRuntime(emitter());
    subject->start(*runtime);
    settle(300);
    runtime->stop();
    settle(50);
    // Counted after 50 ms, which lets events posted before stop() land first.
    const qsizetype before = events->size();
    settle(subject->longTurnMilliseconds() + 500);
    EXPECT_EQ(events->size(), before);
    EXPECT_EQ(completedCount(), 0);
}

TEST_P(RuntimeContract, ASecondStartWhileRunningFailsWithoutDisturbingTheTurn)
{
    auto runtime = subject->makeLongRuntime(emitter());
    subject->start(*runtime);
    EXPECT_THROW(subject->start(*runtime), ZudevError);
    settle(300);
    EXPECT_EQ(completedCount(), 0);
    runtime->cancel();
    settle(subject->longTurnMilliseconds() + 500);
    EXPECT_EQ(completedCount(), 1);
}
