/*
 * These tests drive the controller that keeps a transcript scrolled to its bottom until the user
 * moves away. The fixture stands in for the list: it supplies the geometry, carries out the
 * scrolls and records the reported states. Two kinds of time are advanced by hand, the clock for
 * delays and the age of user input, and nextPass for queued requests. A position change counts as
 * the user's only when it follows recent input, so the order of userInput, clock steps and moves
 * matters in every test.
 */
#include "window/transcript/TranscriptScrollPositionObserver.h"

#include "support/ManualClock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {
// A transcript 1000 pt long in a 400-pt viewport, scrolled by hand or by the controller.
struct Following : testing::Test {
    ManualClock clock;
    // The values are the document's top and height, then the viewport's position and height. The
    // view starts at the bottom, since 1000 - 400 = 600.
    ScrollGeometry list{0, 1000, 600, 400};
    // When false, the controller is told there is no geometry at all.
    bool attached = true;
    int scrolls = 0;
    QList<bool> reports;
    // Declared after the members its callbacks use, so they exist before it and outlive it.
    BottomFollowController controller{[this]() -> std::optional<ScrollGeometry> {
                                          if (!attached) return std::nullopt;
                                          return list;
                                      },
                                      [this] {
                                          ++scrolls;
                                          // A document shorter than the viewport stays at its top:
                                          // with a height of 300 the bottom position would be
                                          // -100, and max brings it back to 0.
                                          moveTo(std::max(list.documentMinY,
                                                          list.documentMinY + list.documentHeight - list.viewportHeight));
                                      },
                                      [this](bool atBottom) { reports.append(atBottom); }};

    void moveTo(double y)
    {
        list.viewportY = y;
        controller.reportCurrentPosition();
    }
    // The user scrolls to `y` (the position measured from the top).
    void userScrollsTo(double y)
    {
        // Input must be announced before the move, or the new position would be judged as a move
        // without a user.
        controller.userInput();
        moveTo(y);
    }
    void grow(double height)
    {
        // The view stays where it is, so growth alone increases the distance from the bottom: from
        // 1000 to 1400 it goes from 0 to 400.
        list.documentHeight = height;
        controller.reportCurrentPosition();
    }
    // Runs what was queued for the next pass of the event loop.
    static void nextPass() { QCoreApplication::processEvents(); }
};

TEST_F(Following, UserScrollsDecideTheReportedState)
{
    controller.attach();
    const struct {
        const char* name;
        double distanceFromBottom;
        bool atBottom;
    } cases[] = {{"5 pt above", 5, false}, {"3 pt above", 3, true}, {"far above", 300, false}, {"at the bottom", 0, true}};
    for (const auto& c : cases) {
        clock.advance(1);
        // Positions are counted back from 600, the bottom. Being 3 pt short still counts as at the
        // bottom, 5 pt does not.
        userScrollsTo(600 - c.distanceFromBottom);
        ASSERT_FALSE(reports.isEmpty()) << c.name;
        EXPECT_EQ(reports.last(), c.atBottom) << c.name;
        EXPECT_EQ(controller.manualScrollDetached(), !c.atBottom) << c.name;
    }
}

TEST_F(Following, MovesWithoutRecentInputReportNothing)
{
    controller.attach();
    userScrollsTo(500);
    ASSERT_EQ(reports, QList<bool>({false}));
    // Less than a point, input or not.
    userScrollsTo(500.5);
    // More than 0.5 s after the input.
    controller.userInput();
    // The input is now 0.6 s old, so even arriving exactly at the bottom must not add a true
    // report.
    clock.advance(0.6);
    moveTo(600);
    // Content growing and the program's own scrolls.
    grow(1400);
    controller.requestBottomScroll(QStringLiteral("new"), false, true);
    nextPass();
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(reports, QList<bool>({false}));
}

TEST_F(Following, JumpsToTheTopDetach)
{
    // A document 300 pt taller than its viewport.
    list = ScrollGeometry{0, 700, 300, 400};
    // From 200 the jump to 10 detaches without any input; from 40, already near the top, it is
    // ignored.
    for (const double start : {200.0, 40.0}) {
        reports.clear();
        controller.attach();
        moveTo(start);
        moveTo(10); // no input of the user's
        if (start > 48) {
            EXPECT_EQ(reports, QList<bool>({false})) << start;
            EXPECT_TRUE(controller.manualScrollDetached()) << start;
        } else {
            EXPECT_TRUE(reports.isEmpty()) << start;
            EXPECT_FALSE(controller.manualScrollDetached()) << start;
        }
        // The same jump made by the user reports through the distance from the bottom.
        reports.clear();
        // Detaching and attaching again clears the detached state left by the first jump before
        // the user's move is tried.
        controller.detach();
        controller.attach();
        moveTo(start);
        clock.advance(1);
        userScrollsTo(10);
        EXPECT_EQ(reports, QList<bool>({false})) << start;
        EXPECT_TRUE(controller.manualScrollDetached()) << start;
        controller.detach();
    }

    // Rows made above the first one (the list's top moves up with its view): no jump.
    reports.clear();
    controller.attach();
    // 59 pt of rows are added above: the top moves from 0 to -59 and the height from 700 to 759,
    // so the document's end stays at 700.
    list = ScrollGeometry{-59, 759, -59, 400};
    controller.reportCurrentPosition();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_FALSE(controller.manualScrollDetached());
}

TEST_F(Following, RequestsWhileTheUserScrollsAreDropped)
{
    controller.attach();
    moveTo(300);
    // The clock does not move before the next pass, so the request runs while the input is still
    // recent.
    controller.userInput();
    controller.requestFromNotification(false);
    nextPass();
    EXPECT_EQ(scrolls, 0);
    clock.advance(0.6);
    nextPass();
    EXPECT_EQ(scrolls, 0) << "dropped, not retried";
    controller.requestFromNotification(false);
    nextPass();
    EXPECT_EQ(scrolls, 1);
}

TEST_F(Following, StabilisedRequestsScrollThreeTimes)
{
    controller.attach();
    controller.requestFromNotification(true);
    nextPass();
    EXPECT_EQ(scrolls, 1);
    // The first scroll comes with the next pass, and two more follow on the clock: nothing yet at
    // 0.05 s, the second by 0.07 s, still two at 0.12 s and the third by 0.19 s.
    clock.advance(0.05);
    EXPECT_EQ(scrolls, 1);
    clock.advance(0.02);
    EXPECT_EQ(scrolls, 2);
    clock.advance(0.05);
    EXPECT_EQ(scrolls, 2);
    clock.advance(0.07);
    EXPECT_EQ(scrolls, 3);
    clock.advance(1);
    EXPECT_EQ(scrolls, 3);

    controller.requestFromNotification(false);
    nextPass();
    clock.advance(1);
    // A request that is not stabilised adds a single scroll, however long the clock runs.
    EXPECT_EQ(scrolls, 4);
}

TEST_F(Following, HostRequestsReattachAfterTheUserLeft)
{
    controller.attach();
    controller.requestBottomScroll(QStringLiteral("T:initial"), true, true);
    nextPass();
    clock.advance(1);
    EXPECT_EQ(scrolls, 3);

    userScrollsTo(100);
    EXPECT_TRUE(controller.manualScrollDetached());
    clock.advance(1);
    controller.requestFromNotification(false);
    nextPass();
    EXPECT_EQ(scrolls, 3) << "detached: notifications do nothing";
    controller.requestBottomScroll(QStringLiteral("T:initial"), true, true);
    nextPass();
    EXPECT_EQ(scrolls, 3) << "the same request again does nothing";

    // A new identifier is what makes the host's request count, and it ends the detached state.
    controller.requestBottomScroll(QStringLiteral("T:M1"), true, true);
    nextPass();
    EXPECT_EQ(scrolls, 4);
    EXPECT_FALSE(controller.manualScrollDetached());
    clock.advance(1);
    controller.requestFromNotification(false);
    nextPass();
    // Four so far, two delayed repeats of the host's request during the second that passed, and
    // one for the notification.
    EXPECT_EQ(scrolls, 7) << "following again";
}

TEST_F(Following, RequestsWaitForTheList)
{
    attached = false;
    // With no geometry to scroll, the request is kept and carried out after attach.
    controller.requestBottomScroll(QStringLiteral("early"), false, true);
    nextPass();
    EXPECT_EQ(scrolls, 0);
    attached = true;
    controller.attach();
    nextPass();
    EXPECT_EQ(scrolls, 1);

    // The geometry is still available here, so it is the detach that makes the notification do
    // nothing.
    controller.detach();
    controller.requestFromNotification(false);
    nextPass();
    EXPECT_EQ(scrolls, 1) << "nothing on screen";
}
} // namespace
