/*
 * Checks how the recorded changes of one turn become a list of steps, a one-line summary, and a
 * row that is hidden, static or expandable. Two helpers build the input: one makes a stored step,
 * the other wraps texts and an optional timeline in a TurnChanges with a fixed message id and
 * capture time. The first tests pass these to events() and summary() directly; the last goes
 * through the setters of PostRunActivityDisclosureState. Expected French texts are compared whole,
 * so a changed word, separator or plural fails here.
 */
#include "app/PostRunActivityDisclosure.h"

#include <gtest/gtest.h>

namespace {
// The timestamp lies 100 seconds after record()'s capture time and the step is marked as
// succeeded, so a stored step can't be mistaken for one derived from a text, which carries the
// capture time and no outcome.
ActivityTimelineEvent step(const QString& id, ActivityTimelineEvent::Kind kind)
{
    ActivityTimelineEvent event;
    event.id = id;
    event.kind = kind;
    event.title = id;
    event.timestamp = Date{1'700'000'100.0};
    event.succeeded = true;
    return event;
}

// Leaving out the timeline gives nullopt, which differs from an empty list: summary() falls back
// to the texts for the first but not for the second.
TurnChanges record(std::optional<QStringList> activities, std::optional<QList<ActivityTimelineEvent>> timeline = {})
{
    TurnChanges changes;
    // This id becomes the middle part of the ids expected below, as in legacy-M1-1.
    changes.messageID = QStringLiteral("M1");
    changes.capturedAt = Date{1'700'000'000.0};
    changes.activities = std::move(activities);
    changes.timelineEvents = std::move(timeline);
    return changes;
}

TEST(PostRunActivityDisclosure, LegacyTextsBecomeStepsThatKeepTheirPositions)
{
    // The first text yields no step, yet the next one is still numbered 1: ids follow the position
    // in the input, not in the result. The spaces and line break around "Exécute : make" must be
    // gone from its title.
    const TurnChanges changes = record(QStringList{"Analyse la demande", "  Exécute : make \n", "Réflexion : plan",
                                                   "Fichier créé", "Rechercher x", "Utilise l’outil", "Divers"});
    const QList<ActivityTimelineEvent> events = PostRunActivityDisclosure::events(changes);
    using Kind = ActivityTimelineEvent::Kind;
    const struct {
        const char* id;
        Kind kind;
        const char* title;
        const char* symbol;
    } expected[] = {
        {"legacy-M1-1", Kind::tool, "Exécute : make", "terminal"},
        {"legacy-M1-2", Kind::reasoning, "Réflexion : plan", "sparkle"},
        {"legacy-M1-3", Kind::tool, "Fichier créé", "doc.text"},
        {"legacy-M1-4", Kind::tool, "Rechercher x", "magnifyingglass"},
        {"legacy-M1-5", Kind::tool, "Utilise l’outil", "square.stack.3d.up"},
        {"legacy-M1-6", Kind::tool, "Divers", "circle.dotted"},
    };
    // Stops the test on a size mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(events[i].id, QString::fromUtf8(expected[i].id));
        EXPECT_EQ(events[i].kind, expected[i].kind) << expected[i].id;
        EXPECT_EQ(events[i].title, QString::fromUtf8(expected[i].title));
        EXPECT_EQ(events[i].symbolName, QString::fromUtf8(expected[i].symbol));
        EXPECT_EQ(events[i].detail, std::nullopt);
        EXPECT_EQ(events[i].timestamp, changes.capturedAt) << "all at the capture time";
        EXPECT_TRUE(events[i].isComplete);
        EXPECT_EQ(events[i].succeeded, std::nullopt) << "never success or failure";
    }
}

TEST(PostRunActivityDisclosure, StoredStepsWinOverTexts)
{
    const QList<ActivityTimelineEvent> stored{step("A", ActivityTimelineEvent::Kind::tool)};
    // Ids alone tell the source of the steps: "A" comes from the timeline, legacy-M1-0 from the
    // first text.
    const struct {
        const char* name;
        TurnChanges changes;
        QStringList ids;
    } cases[] = {
        {"stored steps, whatever the texts say", record(QStringList{"Exécute : ls"}, stored), {"A"}},
        {"an empty stored list shows the texts", record(QStringList{"Exécute : ls"}, QList<ActivityTimelineEvent>{}),
         {"legacy-M1-0"}},
        {"no list", record(std::nullopt), {}},
        {"only texts that carry no step", record(QStringList{" ", "Réfléchit", "Analyse la demande"}), {}},
    };
    for (const auto& c : cases) {
        QStringList ids;
        for (const ActivityTimelineEvent& event : PostRunActivityDisclosure::events(c.changes)) ids.append(event.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    // Compares the whole event rather than its id, so a stored step must come through with its own
    // time and outcome.
    EXPECT_EQ(PostRunActivityDisclosure::events(record(QStringList{}, stored)).first(), stored.first());
}

TEST(PostRunActivityDisclosure, SummaryJoinsDurationAndCounts)
{
    // Takes the changes by value, so a case sets its counts without touching the others.
    const auto with = [](TurnChanges changes, std::optional<qint64> seconds, std::optional<qint64> messages = {},
                         std::optional<qint64> actions = {}) {
        changes.executionDurationSeconds = seconds;
        changes.intermediateMessageCount = messages;
        changes.intermediateActionCount = actions;
        return changes;
    };
    // Two steps share the id "A" and count as one action, hence "1 message · 1 action" for three
    // entries.
    const QList<ActivityTimelineEvent> timeline{step("A", ActivityTimelineEvent::Kind::tool),
                                                step("A", ActivityTimelineEvent::Kind::tool),
                                                step("B", ActivityTimelineEvent::Kind::message)};
    const QStringList texts{"Réflexion : a", "Exécute : b", "Modifie c"};
    // Stored counts are used when both are set: 3 and 1 win over the timeline, while 3 messages
    // without an action count gives way to it. Durations keep the zero units below the largest
    // one: 3600 becomes 1 h 0 min 0 s, and 125 becomes 2 min 5 s.
    const struct {
        const char* name;
        TurnChanges changes;
        QString summary;
    } cases[] = {
        {"nothing", with(record(std::nullopt), std::nullopt), QStringLiteral("Activité")},
        {"duration only", with(record(std::nullopt), 125), QStringLiteral("Durée d’exécution : 2 min 5 s")},
        {"stored counts first", with(record(texts, timeline), 7, 3, 1),
         QStringLiteral("Durée d’exécution : 7 s · 3 messages · 1 action")},
        {"one stored count alone is not used", with(record(texts, timeline), std::nullopt, 3),
         QStringLiteral("Activité · 1 message · 1 action")},
        {"an empty timeline counts nothing", with(record(texts, QList<ActivityTimelineEvent>{}), 3600),
         QStringLiteral("Durée d’exécution : 1 h 0 min 0 s")},
        {"texts when there is no timeline", with(record(texts), std::nullopt),
         QStringLiteral("Activité · 1 message · 2 actions")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PostRunActivityDisclosure::summary(c.changes, QStringLiteral("fr")), c.summary) << c.name;
    EXPECT_EQ(PostRunActivityDisclosure::summary(with(record(std::nullopt), 5), QStringLiteral("en")),
              QStringLiteral("Run time: 5 s"));
}

TEST(PostRunActivityDisclosure, TheRowShowsNothingAStaticSummaryOrAButton)
{
    const auto timed = [](std::optional<QStringList> texts, std::optional<qint64> seconds) {
        TurnChanges changes = record(std::move(texts));
        changes.executionDurationSeconds = seconds;
        return changes;
    };
    // The middle case separates the two flags: "Réfléchit" yields no step, but 4 seconds of run
    // time are enough to show the row, without anything to expand.
    const struct {
        const char* name;
        TurnChanges changes;
        bool hidden;
        bool hasEvents;
    } cases[] = {
        {"no step, no duration", timed(std::nullopt, std::nullopt), true, false},
        {"duration without steps", timed(QStringList{"Réfléchit"}, 4), false, false},
        {"steps", timed(QStringList{"Exécute : ls"}, std::nullopt), false, true},
    };
    for (const auto& c : cases) {
        // A fresh state for each case keeps the changes of one from reaching the next.
        PostRunActivityDisclosureState state;
        state.setAppLanguage(QStringLiteral("fr"));
        state.setChanges(QVariant::fromValue(c.changes));
        EXPECT_EQ(state.hidden(), c.hidden) << c.name;
        EXPECT_EQ(state.hasEvents(), c.hasEvents) << c.name;
    }
    // No changes are set here: the spoken value depends on the argument and the language alone.
    PostRunActivityDisclosureState state;
    state.setAppLanguage(QStringLiteral("en"));
    EXPECT_EQ(state.accessibilityValue(true), QStringLiteral("Expanded"));
    EXPECT_EQ(state.accessibilityValue(false), QStringLiteral("Collapsed"));
}
} // namespace
