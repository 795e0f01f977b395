/*
 * Checks how account usage limits are turned into text, colours and cards, first through pure
 * functions and then through a live UsageState. The presentation tests pass a fixed instant and a
 * language code, so their results do not depend on the wall clock. The state tests swap the fetch
 * for one that queues requests, and the test then answers them by account while the state still
 * sees asynchronous replies. They read results back through the card maps, and tell a superseded
 * reading from the current one by whether its context object still exists.
 */
#include "platform/UserDefaults.h"
#include "settings/pages/UsageView.h"
#include "state/AppModelFixture.h"

#include <QThreadPool>
#include <cmath>
#include <limits>

namespace {
TEST(UsageResetPresentation, CountdownsAndWindowNames)
{
    const Date now{1'800'000'000.0};
    // Seconds round up to whole minutes before the split into units: 59 min 1 s becomes 60 minutes
    // and reads "1 h", and 1439 min 30 s becomes 1440 and reads "1 j". From one day on, minutes
    // are dropped and a zero hour is left out, so 1499 minutes (24 h 59) is still "1 j" while 1500
    // is "1 j 1 h". Zero, negative, non-finite or unrepresentable spans give no text at all.
    const struct {
        const char* name;
        double seconds;
        std::optional<QString> expected;
    } countdowns[] = {
        {"30 seconds", 30, QStringLiteral("1 min")},
        {"59 minutes", 59 * 60, QStringLiteral("59 min")},
        {"59 minutes 1 second", 59 * 60 + 1, QStringLiteral("1 h")},
        {"90 minutes", 90 * 60, QStringLiteral("1 h 30 min")},
        {"1439 minutes 30 seconds", 1439 * 60 + 30, QStringLiteral("1 j")},
        {"1499 minutes", 1499 * 60, QStringLiteral("1 j")},
        {"1500 minutes", 1500 * 60, QStringLiteral("1 j 1 h")},
        {"10079 minutes", 10079 * 60, QStringLiteral("6 j 23 h")},
        {"now", 0, std::nullopt},
        {"past", -600, std::nullopt},
        {"not a number", std::nan(""), std::nullopt},
        {"infinite", std::numeric_limits<double>::infinity(), std::nullopt},
        {"beyond 64-bit minutes", 1e300, std::nullopt},
    };
    for (const auto& c : countdowns)
        EXPECT_EQ(UsageResetPresentation::countdown(now.addingSeconds(c.seconds), now, QStringLiteral("fr")), c.expected) << c.name;
    EXPECT_EQ(UsageResetPresentation::countdown(now.addingSeconds(90 * 60), now, QStringLiteral("en")), QStringLiteral("1 h 30 min"));

    // Whole days and hours get their own unit (10080 = 7 × 24 × 60, 300 = 5 × 60), yet 60 stays in
    // minutes instead of becoming one hour. A window without a length falls back to the generic
    // word.
    const struct {
        std::optional<qint64> minutes;
        const char* expected;
    } labels[] = {{std::nullopt, "Limite"}, {10080, "7 jours"}, {300, "5 heures"}, {60, "60 minutes"}};
    for (const auto& c : labels)
        EXPECT_EQ(UsageResetPresentation::label(c.minutes, QStringLiteral("fr")), QString::fromUtf8(c.expected));
    EXPECT_EQ(UsageResetPresentation::label(10080, QStringLiteral("en")), QStringLiteral("7 days"));
}

TEST(UsageWindowPresentation, SharesBarsAndResetLines)
{
    const Date now{1'800'000'000.0};
    // The share shown is what remains, 100 minus used, held within 0 to 100: 120 used gives 0 and
    // -20 gives 100. The colour follows the remainder, with 5 red, 20 orange and 25 blue. The two
    // 64-bit extremes matter because a plain 100 - used overflows for the lowest value.
    const struct {
        const char* name;
        qint64 used;
        qint64 shown;
        const char* color;
        const char* share;
    } shares[] = {
        {"95 used", 95, 5, "red", "5 % restants"},
        {"80 used", 80, 20, "orange", "20 % restants"},
        {"75 used", 75, 25, "blue", "25 % restants"},
        {"none used", 0, 100, "blue", "100 % restants"},
        {"over the limit", 120, 0, "red", "0 % restants"},
        {"negative", -20, 100, "blue", "100 % restants"},
        {"lowest 64-bit value", std::numeric_limits<qint64>::min(), 100, "blue", "100 % restants"},
        {"highest 64-bit value", std::numeric_limits<qint64>::max(), 0, "red", "0 % restants"},
    };
    for (const auto& c : shares) {
        const auto row = UsageWindowPresentation::of(AccountUsageWindow{c.used, 300, now.addingSeconds(3600)}, now, QStringLiteral("fr"));
        EXPECT_EQ(row.shown, c.shown) << c.name;
        EXPECT_EQ(row.barColor, QLatin1String(c.color)) << c.name;
        EXPECT_EQ(row.shareText, QString::fromUtf8(c.share)) << c.name;
        EXPECT_EQ(row.resetText, QStringLiteral("Réinitialisation dans 1 h")) << c.name;
    }

    // A reset falling exactly at now already counts as past. The 40 used no longer describes the
    // current window, so no percentage is shown and the bar takes a neutral colour.
    const auto past = UsageWindowPresentation::of(AccountUsageWindow{40, 300, now}, now, QStringLiteral("fr"));
    EXPECT_TRUE(past.past);
    EXPECT_EQ(past.shareText, QStringLiteral("Mesure à actualiser"));
    EXPECT_EQ(past.barColor, QStringLiteral("tertiary"));
    EXPECT_EQ(past.resetSymbol, QStringLiteral("clock.arrow.circlepath"));
    EXPECT_EQ(past.resetText, QStringLiteral("Réinitialisation prévue passée · actualiser"));
    EXPECT_FALSE(past.resetDate.isEmpty()) << "the reset time is still written";

    const auto without = UsageWindowPresentation::of(AccountUsageWindow{40, std::nullopt, std::nullopt}, now, QStringLiteral("fr"));
    EXPECT_EQ(without.resetText, QStringLiteral("Heure de réinitialisation non fournie"));
    EXPECT_EQ(without.shareText, QStringLiteral("60 % restants"));
    EXPECT_EQ(without.label, QStringLiteral("Limite"));

    // NaN compares false with everything, so the window is not past, but it has no countdown
    // either. The text falls back to "less than a minute" and the date stays empty.
    const auto nan = UsageWindowPresentation::of(AccountUsageWindow{40, 300, Date{std::nan("")}}, now, QStringLiteral("fr"));
    EXPECT_FALSE(nan.past);
    EXPECT_EQ(nan.resetText, QStringLiteral("Réinitialisation dans moins d’une minute"));
    EXPECT_EQ(nan.resetDate, QString());
}

// The tab over the harness model, reading through a fake fetch whose answers the test gives,
// in the order it chooses; like the real service, an answer whose context is gone is dropped.
class UsageStateTest : public AppModelTest {
protected:
    struct Request {
        QString accountID;
        // QPointer turns null when its object is destroyed, which lets answer() recognise a
        // dropped request without touching a dangling pointer.
        QPointer<QObject> context;
        std::function<void(AccountUsageSnapshot)> done;
    };

    void SetUp() override
    {
        AppModelTest::SetUp();
        // The expected card texts below are French, so the language is fixed before any state is
        // built.
        UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("fr"));
        keepOnlyFixtureRows();
    }
    void TearDown() override
    {
        // The state was handed the model's address, so it must go before the model does. Work left
        // in the global pool then finishes before the base fixture is torn down.
        usage.reset();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    UsageState& open()
    {
        usage = std::make_unique<UsageState>();
        // The fake must be in place before setModel(), because attaching the model starts the
        // first reading at once.
        usage->setFetch([this](const Account& account, const QList<Host>&, QObject* context,
                               std::function<void(AccountUsageSnapshot)> done) {
            requests.append({account.id, context, std::move(done)});
        });
        usage->setModel(&model());
        return *usage;
    }
    // Answers the oldest unanswered request of the account.
    bool answer(const QString& accountID, qint64 used, double resetIn = 3600)
    {
        for (qsizetype i = 0; i < requests.size(); ++i) {
            if (requests[i].accountID != accountID) continue;
            // Taken out of the list before done runs, so a callback that triggers another fetch
            // can append to requests safely.
            Request request = requests.takeAt(i);
            if (!request.context) return false;
            AccountUsageBucket bucket{QStringLiteral("b"), QStringLiteral("Limites"),
                                      AccountUsageWindow{used, 300, clock.now().addingSeconds(resetIn)}, std::nullopt};
            request.done(AccountUsageSnapshot{accountID, hostID, clock.now(), AccountUsageState::available({bucket})});
            return true;
        }
        return false;
    }
    // Gives the share text of the first window in the first bucket, or the card's body word, such
    // as "none" or "empty", when it has no buckets. An account without a card gives a null string.
    QString shareOf(const QString& accountID)
    {
        for (const QVariant& card : usage->cards()) {
            const QVariantMap map = card.toMap();
            if (map.value("id") != accountID) continue;
            const QVariantList buckets = map.value("buckets").toList();
            if (buckets.isEmpty()) return map.value("body").toString();
            return buckets[0].toMap().value("windows").toList()[0].toMap().value("shareText").toString();
        }
        return QString();
    }

    QList<Request> requests;
    std::unique_ptr<UsageState> usage;
};

TEST_F(UsageStateTest, OneReadingAtATimeAndASupersededOneDropsItsLateAnswers)
{
    makeModel();
    UsageState& state = open();
    ASSERT_EQ(requests.size(), 2) << "one fetch per account";
    EXPECT_EQ(state.loading(), (QSet<QString>{accountID, claudeAccountID}));
    EXPECT_FALSE(state.canRefresh());
    EXPECT_EQ(shareOf(accountID), QStringLiteral("none")) << "nothing but the header while it loads";

    ASSERT_TRUE(answer(claudeAccountID, 30));
    EXPECT_EQ(shareOf(claudeAccountID), QStringLiteral("70 % restants"));
    EXPECT_EQ(state.loading(), QSet<QString>{accountID});

    // A usage update for a listed account supersedes the reading; the first one's answer is dropped.
    Q_EMIT model().accountUsageUpdated(claudeAccountID, hostID);
    EXPECT_EQ(state.refreshSequence(), 1);
    EXPECT_FALSE(answer(accountID, 90)) << "its context went with the superseded reading";
    EXPECT_EQ(shareOf(claudeAccountID), QStringLiteral("70 % restants")) << "measures stay while the next arrive";
    EXPECT_EQ(state.loading(), (QSet<QString>{accountID, claudeAccountID}));
    Q_EMIT model().accountUsageUpdated(QStringLiteral("UNKNOWN"), hostID);
    EXPECT_EQ(state.refreshSequence(), 1) << "an account that is not listed changes nothing";

    ASSERT_TRUE(answer(accountID, 95));
    ASSERT_TRUE(answer(claudeAccountID, 50));
    EXPECT_TRUE(state.loading().isEmpty());
    EXPECT_TRUE(state.canRefresh());
    EXPECT_EQ(shareOf(accountID), QStringLiteral("5 % restants"));
    EXPECT_EQ(shareOf(claudeAccountID), QStringLiteral("50 % restants"));
    // The key starts with the refresh sequence, which the single accepted update moved from 0 to
    // 1.
    EXPECT_TRUE(state.activeRequestKey().startsWith(QStringLiteral("1:")));
}

TEST_F(UsageStateTest, CountdownsMoveOnOnceAMinuteWithoutANewReading)
{
    makeModel();
    UsageState& state = open();
    // This window resets 30 seconds after the answer, so advancing the clock by 60 puts the reset
    // in the past; the other account keeps the default hour. The card must change by recomputing
    // from the stored measure, with no request queued and the sequence still 0.
    ASSERT_TRUE(answer(accountID, 40, 30));
    ASSERT_TRUE(answer(claudeAccountID, 40));
    EXPECT_EQ(shareOf(accountID), QStringLiteral("60 % restants"));
    clock.advance(60);
    EXPECT_EQ(shareOf(accountID), QStringLiteral("Mesure à actualiser"));
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(state.refreshSequence(), 0);
}

TEST_F(UsageStateTest, WithoutMachinesMeasuresGoAndNothingIsRead)
{
    // Both hosts go before the model is built, so the state never sees a machine to read from. The
    // account keeps its card, but its body is "empty", not the "none" shown during loading.
    store().deleteHost(hostID);
    store().deleteHost(remoteHostID);
    makeModel();
    UsageState& state = open();
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_FALSE(state.canRefresh());
    EXPECT_TRUE(state.loading().isEmpty());
    EXPECT_EQ(shareOf(accountID), QStringLiteral("empty"));
}
} // namespace
