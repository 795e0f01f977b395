// The live display while an agent streams a long turn: every timeline update applied in its own
// batch, as when the agent is slower than the 0.12 s batch interval. Half the updates are new
// rows, half new states of the latest message row (streamed text). The cost per update must not
// grow with the turn (complexity O(N)).
//
// Every round builds a fresh display, as every turn does. By default the allocator gives a small
// round mostly the memory the previous round freed, but hands a large round's blocks back to the
// kernel, so every large round faults all its pages in again (tens of microseconds a page on a
// virtual machine), which says nothing of the display: here the process keeps what it frees, so
// every size works on recycled memory alike. "faults" counts the page faults per update left.
#include "runtime/RuntimeDisplay.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

namespace {
// Batches never fire by themselves here: takeTimelineEvents() applies each one at once.
class IdleClock final : public Clock {
public:
    Date now() const override { return Date{1'800'000'000.0}; }
    double monotonic() const override { return 0; }
    ScheduledCall after(double, QObject*, std::function<void()>) override
    {
        return ScheduledCall(std::make_shared<ScheduledCall::State>());
    }
};

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void timelineUpdates(benchmark::State& state)
{
    static const bool keepsFreedMemory = [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20); // the highest the allocator accepts
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        return true;
    }();
    benchmark::DoNotOptimize(keepsFreedMemory);
    IdleClock clock;
    Clock::setShared(&clock);
    const int updates = static_cast<int>(state.range(0));
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        RuntimeDisplay display;
        QString latest;
        for (int i = 0; i < updates; ++i) {
            ActivityTimelineEvent event;
            if (i % 2 == 0) {
                latest = QStringLiteral("row-%1").arg(i);
                event.kind = (i % 4 == 0) ? ActivityTimelineEvent::Kind::message : ActivityTimelineEvent::Kind::tool;
            } else {
                event.kind = ActivityTimelineEvent::Kind::message;
            }
            event.id = latest;
            event.title = QStringLiteral("Titre");
            event.detail = QStringLiteral("Un paragraphe de réponse qui grandit %1").arg(i);
            display.addTimelineEvent(event);
            benchmark::DoNotOptimize(display.takeTimelineEvents().size());
        }
        benchmark::DoNotOptimize(display.timelineMessageText().size());
    }
    state.counters["faults"] = double(minorFaults() - faultsBefore) / (double(state.iterations()) * updates);
    state.SetComplexityN(updates);
    // Seconds per update, to read the growth from 1,000 to 50,000 directly.
    state.counters["per_update"] =
        benchmark::Counter(double(updates), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Clock::setShared(nullptr);
}
} // namespace

BENCHMARK(timelineUpdates)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)->Complexity()->Unit(benchmark::kMillisecond);
