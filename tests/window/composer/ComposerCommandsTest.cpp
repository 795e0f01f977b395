/*
 * Pins down the slash commands of the composer as pure functions from a draft to a result. The
 * same draft goes through three views: the suggestions shown while the command word is typed, the
 * parsed command with its argument, and what the Return key does with it. Tables of drafts and
 * expected results drive most of the tests.
 */
#include "window/composer/ComposerCommands.h"

#include <gtest/gtest.h>

namespace {
using Kind = ComposerSlash::Submission::Kind;

// Turns commands into their texts so that they compare with plain string lists.
QStringList names(const QList<ComposerSlashCommand>& commands)
{
    QStringList result;
    for (const ComposerSlashCommand command : commands) result.append(ComposerSlash::rawText(command));
    return result;
}

TEST(ComposerSlash, SuggestionsFollowTheCommandWordBeingTyped)
{
    // Any white space after the slash ends the suggestions, the no-break space included, and so
    // does anything before the slash. Case does not matter.
    const struct {
        const char* draft;
        QStringList expected;
    } cases[] = {
        {"", {}},
        {"/", {"goal", "help"}},
        {"/g", {"goal"}},
        {"/GO", {"goal"}},
        {"/h", {"help"}},
        {"/x", {}},
        {"/goal now", {}},
        {"/goal ", {}},
        {"/goal\n", {}},
        {"/\xe2\x80\xa8", {}},
        {"/\u00a0", {}},
        {"goal", {}},
        {" /goal", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(ComposerSlash::suggestions(QString::fromUtf8(c.draft))), c.expected) << c.draft;
}

TEST(ComposerSlash, ParseTakesACompleteWordAndTrimsItsArgument)
{
    // The word has to be followed by white space or the end of the draft, so "/goal2" is no
    // command. The argument is trimmed at its ends but keeps its inner line breaks.
    const struct {
        const char* draft;
        std::optional<ComposerSlash::Parsed> expected;
    } cases[] = {
        {"/goal", ComposerSlash::Parsed{ComposerSlashCommand::goal, ""}},
        {"/GOAL  Ship the release \n", ComposerSlash::Parsed{ComposerSlashCommand::goal, "Ship the release"}},
        {"/help me", ComposerSlash::Parsed{ComposerSlashCommand::help, "me"}},
        {"/goal\nline one\nline two", ComposerSlash::Parsed{ComposerSlashCommand::goal, "line one\nline two"}},
        {"/goal2", std::nullopt},
        {"/", std::nullopt},
        {"/ goal", std::nullopt},
        {"goal", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ComposerSlash::parse(QString::fromUtf8(c.draft)), c.expected) << c.draft;
}

TEST(ComposerSlash, ReturnRunsCompletesOrRejects)
{
    // The selection is an index into the filtered suggestions: "/" offers goal and help, so 1 is
    // help, while "/h" has help at 0. An index past the end, such as 5, falls on the last one. A
    // complete word runs whatever the selection, and a draft that does not begin with a slash is
    // an ordinary message.
    const struct {
        const char* draft;
        int selection;
        Kind expected;
    } cases[] = {
        {"/", 0, Kind::completeGoal},
        {"/", 1, Kind::openHelp},
        {"/", 5, Kind::openHelp},
        {"/h", 0, Kind::openHelp},
        {"/goal", 0, Kind::run},
        {"/help anything", 0, Kind::run},
        {"/x", 0, Kind::unknown},
        {"/goal2", 0, Kind::unknown},
        {"/ ", 0, Kind::unknown},
        {"/x\nmore", 0, Kind::unknown},
        {" /goal x", 0, Kind::message},
        {"Hello", 0, Kind::message},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposerSlash::submission(QString::fromUtf8(c.draft), c.selection).kind, c.expected) << c.draft;
}

TEST(ComposerSlash, TheHighlightWrapsAtBothEnds)
{
    // The arguments are the current index, the step and the number of rows: 1 + 1 wraps to 0, and
    // 0 - 1 wraps to 1.
    EXPECT_EQ(ComposerSlash::movedSelection(0, 1, 2), 1);
    EXPECT_EQ(ComposerSlash::movedSelection(1, 1, 2), 0);
    EXPECT_EQ(ComposerSlash::movedSelection(0, -1, 2), 1);
    EXPECT_EQ(ComposerSlash::movedSelection(0, 1, 1), 0);
}

TEST(ComposerSlash, CommandsKnowTheirTexts)
{
    EXPECT_EQ(ComposerSlash::fromRawText(QStringLiteral("help")), ComposerSlashCommand::help);
    // The lookup is strict about case, unlike parse(), which accepts "/GOAL".
    EXPECT_EQ(ComposerSlash::fromRawText(QStringLiteral("Help")), std::nullopt);
    EXPECT_EQ(ComposerSlash::symbol(ComposerSlashCommand::goal), QStringLiteral("target"));
    EXPECT_EQ(ComposerSlash::description(ComposerSlashCommand::help), QStringLiteral("Afficher les commandes disponibles"));
}
} // namespace
