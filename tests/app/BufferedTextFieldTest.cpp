/*
 * Drives a field's draft with a hand-moved clock and checks when it is written to the owner. A
 * draft is published once the delay passes without more typing, or at once by publish(). The owner
 * hands each published text back to the field, so the tests tell that echo apart from a value the
 * owner sets itself.
 */
#include "app/BufferedTextField.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace {
// A field over an owner's text: the owner writes every published text back, as a binding does.
struct FieldFixture : testing::Test {
    ManualClock clock;
    QString owner;
    QStringList writes;
    BufferedTextFieldState field;

    void SetUp() override
    {
        QObject::connect(&field, &BufferedTextFieldState::published, [this](const QString& text) {
            writes.append(text);
            // This re-enters the field while it is still publishing, as a two-way binding would.
            setOwner(text);
        });
        field.setDelayMilliseconds(180);
        field.setText(owner);
    }

    void setOwner(const QString& text)
    {
        owner = text;
        field.setText(text);
    }

    void type(const QString& draft, double afterSeconds = 0)
    {
        // The clock moves before the draft changes, so a pause that has run out publishes the
        // previous draft first.
        clock.advance(afterSeconds);
        field.setDraft(draft);
    }
};

TEST_F(FieldFixture, OneWritePerPauseWithEverythingTyped)
{
    type(QStringLiteral("a"));
    type(QStringLiteral("ab"), 0.05);
    type(QStringLiteral("abc"), 0.05);
    // Each keystroke restarts the delay: 0.279 s have passed since "a" but only 0.179 s since
    // "abc", just short of 0.18 s.
    clock.advance(0.179);
    EXPECT_TRUE(writes.isEmpty());
    clock.advance(0.002);
    EXPECT_EQ(writes, QStringList{QStringLiteral("abc")});
    EXPECT_EQ(owner, QStringLiteral("abc"));
    EXPECT_FALSE(field.isWaiting());
}

TEST_F(FieldFixture, ReturnFocusLossAndDisappearanceWriteAtOnceAndOnlyOnce)
{
    type(QStringLiteral("x"));
    field.publish(); // Return
    EXPECT_EQ(writes, QStringList{QStringLiteral("x")});
    clock.advance(1);
    EXPECT_EQ(writes.size(), 1);

    type(QStringLiteral("xy"));
    field.publish(); // focus lost
    field.publish(); // then the field goes away
    EXPECT_EQ(writes, (QStringList{QStringLiteral("x"), QStringLiteral("xy")}));
}

TEST_F(FieldFixture, TypingBackToTheOwnersTextWritesNothing)
{
    setOwner(QStringLiteral("abc"));
    type(QStringLiteral("abcd"));
    // The first draft is still waiting at 0.05 s, and going back to the owner's text has to cancel
    // its write.
    type(QStringLiteral("abc"), 0.05);
    clock.advance(1);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(field.draft(), QStringLiteral("abc"));
}

TEST_F(FieldFixture, AnOutsideValueReplacesUnpublishedTyping)
{
    setOwner(QStringLiteral("old"));
    type(QStringLiteral("typed"));
    setOwner(QString()); // a clear button
    EXPECT_EQ(field.draft(), QString());
    clock.advance(1);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(owner, QString());
}

TEST_F(FieldFixture, TheFieldsOwnValueComingBackKeepsTheDraft)
{
    type(QStringLiteral("ab"));
    field.publish();
    type(QStringLiteral("abc"));
    // The owner echoes the value the field last published while the user types on.
    setOwner(QStringLiteral("ab"));
    EXPECT_EQ(field.draft(), QStringLiteral("abc"));
    // The echo must not drop the waiting draft: 0.2 s is past the 0.18 s delay, so "abc" still
    // gets written.
    clock.advance(0.2);
    EXPECT_EQ(writes, (QStringList{QStringLiteral("ab"), QStringLiteral("abc")}));
}

TEST_F(FieldFixture, TheDelayIsTheCallersChoice)
{
    field.setDelayMilliseconds(90);
    type(QStringLiteral("q"));
    // Just past the new 90 ms, and well short of the fixture's 180 ms.
    clock.advance(0.091);
    EXPECT_EQ(writes, QStringList{QStringLiteral("q")});
}
} // namespace
