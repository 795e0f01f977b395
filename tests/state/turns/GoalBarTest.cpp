#include "state/AppModelFixture.h"
#include "state/turns/GoalBar.h"

#include <QDir>
#include <QSignalSpy>
#include <QThreadPool>
#include <cmath>
#include <limits>

namespace {
TEST(GoalBarDuration, ReadsMinutesAndHours)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0m 0s"},       {59.9, "0m 59s"},       {3599, "59m 59s"},     {3600, "1h 0m 0s"},
        {93661, "26h 1m 1s"}, {-1, "0m 0s"},        {std::nan(""), "0m 0s"}, {-std::numeric_limits<double>::infinity(), "0m 0s"},
    };
    for (const auto& c : cases) EXPECT_EQ(GoalBarState::duration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

class GoalBar : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        QDir().mkpath(Sandbox::home() + "/project");
        addThread("T");
    }
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
};

TEST_F(GoalBar, FollowsTheGoalAndCallsTheModel)
{
    AppModel& model = makeModel(Options{true});
    GoalBarState bar;
    bar.setModel(&model);
    bar.setThreadID("T");
    EXPECT_FALSE(bar.hasGoal());

    ASSERT_TRUE(model.createGoal(QStringLiteral("Livrer la v2"), QString("T")));
    ASSERT_TRUE(bar.hasGoal());
    EXPECT_EQ(bar.label(), "Objectif en cours");
    EXPECT_EQ(bar.status(), "active");
    EXPECT_EQ(bar.durationText(), "0m 0s");
    EXPECT_EQ(bar.refreshInterval(), 1);

    // Active: the time moves every second.
    QSignalSpy redraws(&bar, &GoalBarState::durationTextChanged);
    clock.advance(3.0);
    EXPECT_EQ(bar.durationText(), "0m 3s");
    EXPECT_EQ(redraws.count(), 3);

    // Paused: frozen, redrawn once a minute.
    bar.pause();
    EXPECT_EQ(model.chatState("T").goal->status, GoalStatus::paused);
    EXPECT_EQ(bar.label(), "Objectif en pause");
    EXPECT_EQ(bar.refreshInterval(), 60);
    redraws.clear();
    clock.advance(120);
    EXPECT_EQ(bar.durationText(), "0m 3s");
    EXPECT_EQ(redraws.count(), 0);

    bar.resume();
    EXPECT_EQ(model.chatState("T").goal->status, GoalStatus::active);
    bar.edit(QStringLiteral("Livrer la v3"));
    EXPECT_EQ(bar.text(), "Livrer la v3");

    ASSERT_TRUE(model.setGoalStatus(GoalStatus::completed, QString("T")));
    EXPECT_EQ(bar.label(), "Objectif terminé");
    ASSERT_TRUE(model.setGoalStatus(GoalStatus::cancelled, QString("T")));
    EXPECT_EQ(bar.label(), "Objectif terminé");

    bar.remove();
    EXPECT_FALSE(model.chatState("T").goal);
    EXPECT_FALSE(bar.hasGoal());
    EXPECT_EQ(bar.durationText(), QString());
}
} // namespace
