/*
 * Replays scripted presses, drags and releases through a ResizeHandleState and checks which
 * distances it reports. The run helper feeds the events to a fresh handle in list order and
 * collects the values of its two signals, changed and ended, in separate lists. Times are passed
 * in with the events, so the results don't depend on how fast the test runs.
 */
#include "app/ResizeHandle.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
struct Event {
    enum Kind { press, drag, release } kind;
    double x;
    // Left at 0 for releases, since run passes only x to release.
    double time = 0;
};

struct Reports {
    QList<double> changes;
    QList<double> ends;
};

Reports run(const QList<Event>& events)
{
    ResizeHandleState handle;
    Reports reports;
    QObject::connect(&handle, &ResizeHandleState::changed, [&](double delta) { reports.changes.append(delta); });
    QObject::connect(&handle, &ResizeHandleState::ended, [&](double delta) { reports.ends.append(delta); });
    for (const Event& event : events) {
        if (event.kind == Event::press) handle.press(event.x, event.time);
        else if (event.kind == Event::drag) handle.drag(event.x, event.time);
        else handle.release(event.x);
    }
    return reports;
}

TEST(ResizeHandle, ReportsThinnedDistancesAndTheFinalOne)
{
    const struct {
        const char* name;
        QList<Event> events;
        QList<double> changes;
        // Distances count from the press, but a new change needs enough movement since the last
        // reported one. In the small steps case 0.6 is reported, 0.8 and 1.0 are not, and 1.2 is.
        // Returning to the start still ends with 0 once a change went out, while a press and
        // release in place ends with nothing.
        QList<double> ends;
    } cases[] = {
        {"press and release in place", {{Event::press, 100, 1}, {Event::release, 100}}, {}, {}},
        {"0.3 points", {{Event::press, 100, 1}, {Event::drag, 100.3, 1.1}, {Event::release, 100.3}}, {}, {}},
        {"0.8 points too soon", {{Event::press, 100, 1}, {Event::drag, 100.8, 1.01}, {Event::release, 100.8}}, {}, {0.8}},
        {"to the left", {{Event::press, 100, 1}, {Event::drag, 90, 1.1}, {Event::release, 80}}, {-10}, {-20}},
        {"small steps add up", {{Event::press, 0, 1}, {Event::drag, 0.2, 1.02}, {Event::drag, 0.4, 1.04},
                                {Event::drag, 0.6, 1.06}, {Event::drag, 0.8, 1.08}, {Event::drag, 1.0, 1.10},
                                {Event::drag, 1.2, 1.12}, {Event::release, 1.2}},
         {0.6, 1.2}, {1.2}},
        {"back to the start after a drag", {{Event::press, 50, 1}, {Event::drag, 60, 1.1}, {Event::release, 50}}, {10}, {0}},
        {"events without a press", {{Event::drag, 10, 1}, {Event::release, 20}}, {}, {}},
    };
    for (const auto& c : cases) {
        const Reports reports = run(c.events);
        // Stops the test on a size mismatch, so the loop below can't index past the end.
        ASSERT_EQ(reports.changes.size(), c.changes.size()) << c.name;
        // Differences such as 100.8 - 100 aren't exact in binary, hence the tolerance.
        for (qsizetype i = 0; i < c.changes.size(); ++i) EXPECT_NEAR(reports.changes[i], c.changes[i], 1e-9) << c.name;
        ASSERT_EQ(reports.ends.size(), c.ends.size()) << c.name;
        for (qsizetype i = 0; i < c.ends.size(); ++i) EXPECT_NEAR(reports.ends[i], c.ends[i], 1e-9) << c.name;
    }
}

TEST(ResizeHandle, AFastDragReportsAtMostOncePerFrame)
{
    // 100 points in 200 events over 100 ms.
    QList<Event> events = {{Event::press, 0, 5.0}};
    for (int i = 1; i <= 200; ++i) events.append({Event::drag, i * 0.5, 5.0 + i * 0.0005});
    events.append({Event::release, 100});
    const Reports reports = run(events);
    EXPECT_GE(reports.changes.size(), 1);
    // Six reports in 100 ms leaves about 16.7 ms for each, one frame at 60 Hz.
    EXPECT_LE(reports.changes.size(), 6);
    EXPECT_TRUE(std::is_sorted(reports.changes.begin(), reports.changes.end()));
    EXPECT_EQ(reports.ends, QList<double>{100});
}

TEST(ResizeHandle, ASecondPressStartsAfresh)
{
    const Reports reports = run({{Event::press, 0, 1}, {Event::drag, 30, 1.1}, {Event::release, 30},
                                 {Event::press, 200, 2}, {Event::drag, 190, 2.1}, {Event::release, 195}});
    // The second drag counts from its own press: 190 - 200 = -10, and the release gives 195 - 200
    // = -5.
    EXPECT_EQ(reports.changes, (QList<double>{30, -10}));
    EXPECT_EQ(reports.ends, (QList<double>{30, -5}));
}
} // namespace
