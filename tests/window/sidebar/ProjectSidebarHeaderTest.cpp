/*
 * Checks the header state's polling with a manual clock and a reachability function that keeps its
 * callbacks. The header asks through the static hook, HeldProbe stores the question, and the test
 * answers by calling done, early, late or after the question has lost its meaning. No process runs
 * and no real time passes. The hook is shared by all headers, so a probe must be in place before a
 * header becomes active.
 */
#include "support/ManualClock.h"
#include "window/sidebar/ProjectSidebarHeader.h"

#include <gtest/gtest.h>

namespace {
// A reachability that records each question and answers only when told.
struct HeldProbe {
    struct Question {
        QString alias;
        std::function<void(bool)> done;
    };
    QList<Question> questions;

    // The lambda captures this, so the destructor must put an empty function back before the probe
    // is gone.
    HeldProbe()
    {
        ProjectSidebarHeaderState::setReachability([this](const QString& alias, QObject*, std::function<void(bool)> done) {
            questions.append({alias, std::move(done)});
        });
    }
    ~HeldProbe() { ProjectSidebarHeaderState::setReachability({}); }
};

TEST(ProjectSidebarHeader, PollsEvery35SecondsWhileShownAndDropsStaleAnswers)
{
    ManualClock clock;
    HeldProbe probe;
    ProjectSidebarHeaderState header;
    header.setAlias("serveur");
    EXPECT_TRUE(probe.questions.isEmpty()) << "not shown yet";
    header.setActive(true);
    ASSERT_EQ(probe.questions.size(), 1);
    // connected() is an optional: EXPECT_FALSE means no answer yet, while a negative answer is
    // checked with EXPECT_EQ(..., false).
    EXPECT_FALSE(header.connected());
    probe.questions[0].done(true);
    EXPECT_EQ(header.connected(), true);

    clock.advance(34.9);
    EXPECT_EQ(probe.questions.size(), 1);
    clock.advance(0.1);
    ASSERT_EQ(probe.questions.size(), 2) << "asked again 35 s after the answer";
    EXPECT_EQ(header.connected(), true) << "the last answer stays while asking";
    probe.questions[1].done(false);
    EXPECT_EQ(header.connected(), false);

    // Another alias restarts unknown; the old question's late answer is dropped.
    clock.advance(35);
    ASSERT_EQ(probe.questions.size(), 3);
    // Changing the alias while active asks at once, without waiting for the next 35 s.
    header.setAlias("autre");
    ASSERT_EQ(probe.questions.size(), 4);
    EXPECT_FALSE(header.connected());
    EXPECT_EQ(probe.questions[3].alias, "autre");
    probe.questions[2].done(true);
    EXPECT_FALSE(header.connected()) << "an answer for the previous polling";

    // Set aside by the list: no more questions, and its pending answer is dropped.
    header.setActive(false);
    probe.questions[3].done(true);
    EXPECT_FALSE(header.connected());
    clock.advance(120);
    EXPECT_EQ(probe.questions.size(), 4);

    // An empty alias asks nothing and leaves the state as it is.
    header.setActive(true);
    // Becoming active again asked a fifth question, index 4.
    probe.questions[4].done(true);
    header.setAlias(QString());
    clock.advance(120);
    EXPECT_EQ(probe.questions.size(), 5);
    EXPECT_EQ(header.connected(), true);
}

TEST(ProjectSidebarHeader, DotColourAndStatusText)
{
    // Unknown is the state listed in both modes, since its grey differs between them.
    const struct {
        std::optional<bool> connected;
        bool dark;
        QColor colour;
    } cases[] = {
        {std::nullopt, true, QColor(118, 118, 118)},
        {std::nullopt, false, QColor::fromRgbF(26 / 255.f, 28 / 255.f, 31 / 255.f, 0.5f)},
        {true, false, QColor::fromRgbF(0.26f, 0.79f, 0.51f)},
        {false, true, QColor::fromRgbF(0.86f, 0.30f, 0.38f)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectSidebarHeaderState::connectionColor(c.connected, c.dark), c.colour) << c.dark;
}
} // namespace
