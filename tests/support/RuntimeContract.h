#pragma once

#include "runtime/Runtime.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>

// The rules every runtime keeps, as one parameterised suite. A runtime's tests instantiate it:
//   INSTANTIATE_TEST_SUITE_P(Claude, RuntimeContract,
//       testing::Values(RuntimeContractCase{"local", [] { return std::make_unique<MySubject>(); }}),
//       RuntimeContract::caseName);
class RuntimeContractSubject {
public:
    virtual ~RuntimeContractSubject() = default;
    // A runtime whose turn ends by itself, successfully or not, within a few seconds.
    virtual std::unique_ptr<ChatRuntime> makeRuntime(RuntimeEmit emitEvent) = 0;
    // A runtime whose turn runs longer than longTurnMilliseconds() unless cancelled or stopped.
    virtual std::unique_ptr<ChatRuntime> makeLongRuntime(RuntimeEmit emitEvent) = 0;
    // A runtime whose start cannot run (missing agent, wrong account, no script…).
    virtual std::unique_ptr<ChatRuntime> makeUnrunnableRuntime(RuntimeEmit emitEvent) = 0;
    virtual int longTurnMilliseconds() const { return 3000; }
    // The start operation under test; send() of one user message unless overridden.
    virtual void start(ChatRuntime& runtime);
};

struct RuntimeContractCase {
    std::string name;
    std::function<std::unique_ptr<RuntimeContractSubject>()> make;
};

class RuntimeContract : public testing::TestWithParam<RuntimeContractCase> {
public:
    static std::string caseName(const testing::TestParamInfo<RuntimeContractCase>& info) { return info.param.name; }

protected:
    void SetUp() override { subject = GetParam().make(); }

    // Like the turn engine's callback: copies the event and applies it later on the main thread.
    RuntimeEmit emitter();
    bool waitForCompleted(int timeoutMs);
    int completedCount() const;
    // Keeps pumping events for `ms`, so late events have their chance to arrive.
    static void settle(int ms);

    std::unique_ptr<RuntimeContractSubject> subject;
    std::shared_ptr<QList<RuntimeEvent>> events = std::make_shared<QList<RuntimeEvent>>();
};
