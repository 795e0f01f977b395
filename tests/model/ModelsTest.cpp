/*
 * Covers small rules of the model types, each through its public function and without a database
 * or a window. Tables compare review prompts, pasted-text detection and provider names with exact
 * results; later tests look at equality, totals, and the sorting of activity lines into kinds. The
 * activity tests belong together: from(lines) drops some lines and classifies the rest, and
 * TurnActivityCounts sums up the same lines.
 */
#include "model/Models.h"
#include "model/PostRunActivityEntry.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

TEST(Models, ReviewPromptAppendsOneItemPerComment)
{
    const ReviewComment onNew{"1", "T", "src/a.cpp", "new", 12, "int a = 0;", "Initialise plus tard", Date{}};
    const ReviewComment onOld{"2", "T", "b.h", "old", 3, "#pragma once", "Garde-le", Date{}};
    // "OLD" and the empty side must both give "ligne nouvelle": the side is compared exactly, and
    // whatever is not "old" counts as new.
    const ReviewComment upperCase{"3", "T", "c.h", "OLD", 4, "x", "y", Date{}};
    const ReviewComment emptySide{"4", "T", "d.h", "", 5, "x", "y", Date{}};
    struct Case {
        const char* name;
        QList<ReviewComment> comments;
        QString prompt;
        QString expected;
    };
    // Without comments the prompt comes back untouched, trailing spaces and line feed included.
    // With comments a blank line separates prompt and block, but an empty prompt adds no leading
    // blank line. Items are joined by one line feed and the last has none after it, so the result
    // can be compared whole. Comments keep the order given.
    const Case cases[] = {
        {"no comments", {}, "Corrige  \n", "Corrige  \n"},
        {"no comments, empty prompt", {}, "", ""},
        {"one comment",
         {onNew},
         "Corrige",
         "Corrige\n\nRevue des modifications :\n- src/a.cpp, ligne nouvelle 12\n  Code : int a = 0;\n  Commentaire : "
         "Initialise plus tard"},
        {"empty prompt gives the block alone",
         {onOld},
         "",
         "Revue des modifications :\n- b.h, ligne ancienne 3\n  Code : #pragma once\n  Commentaire : Garde-le"},
        {"two comments, one line feed between",
         {onOld, onNew},
         "P",
         "P\n\nRevue des modifications :\n- b.h, ligne ancienne 3\n  Code : #pragma once\n  Commentaire : Garde-le\n- "
         "src/a.cpp, ligne nouvelle 12\n  Code : int a = 0;\n  Commentaire : Initialise plus tard"},
        {"side other than exactly old",
         {upperCase, emptySide},
         "P",
         "P\n\nRevue des modifications :\n- c.h, ligne nouvelle 4\n  Code : x\n  Commentaire : y\n- d.h, ligne nouvelle "
         "5\n  Code : x\n  Commentaire : y"},
    };
    for (const Case& c : cases) EXPECT_EQ(reviewPrompt(c.comments, c.prompt), c.expected) << c.name;
}

TEST(Models, PastedTextIsAComposerFileInTheAttachmentsFolder)
{
    // Uses the folder the application itself reports, because isPastedText takes no folder
    // argument.
    const QString folder = applicationSupportDirectory() + QStringLiteral("/Attachments");
    struct Case {
        const char* name;
        QString path;
        QString mimeType;
        bool expected;
    };
    // The test creates none of these files, so the answers rest on path and media type. "sub/.."
    // must be resolved before the folder is compared, while "sub" alone is one level too deep. The
    // media type must match whole: an added charset is enough to refuse it.
    const Case cases[] = {
        {"composer file", folder + "/message-long-2026-01-02-ABCDEF12.txt", "text/plain", true},
        {"through a dot-dot", folder + "/sub/../message-long-x.txt", "text/plain", true},
        {"one folder deeper", folder + "/sub/message-long-x.txt", "text/plain", false},
        {"without the prefix", folder + "/notes.txt", "text/plain", false},
        {"other media type", folder + "/message-long-x.txt", "text/markdown", false},
        {"media type with charset", folder + "/message-long-x.txt", "text/plain; charset=utf-8", false},
        {"another folder", "/tmp/message-long-x.txt", "text/plain", false},
    };
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    for (const Case& c : cases)
        EXPECT_EQ((DraftAttachment{"D", "n", c.path, c.mimeType, 1}.isPastedText()), c.expected) << c.name;
}

TEST(Models, ProvidersMatchTheirRawTextsExactly)
{
    const std::pair<const char*, std::optional<Provider>> cases[] = {
        {"Ravev", Provider::ravev}, {"Claude", Provider::claude}, {"OpenRouter", Provider::openrouter},
        {"ravev", std::nullopt},    {"openrouter", std::nullopt}, {" Claude", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(fromRawText<Provider>(QString::fromLatin1(text)), expected) << text;
    // Pins the order of the list as well as its content.
    EXPECT_EQ(allProviders(), (QList<Provider>{Provider::ravev, Provider::claude, Provider::openrouter}));
}

TEST(Models, ProjectIdentityKeepsTheWholeFolder)
{
    ProjectConfiguration project;
    project.hostID = QStringLiteral("HOST");
    // The folder contains a colon itself. The id must carry it unescaped and whole, so code that
    // splits an id at the last colon would get the wrong folder.
    project.directory = QStringLiteral("/srv/a:b");
    EXPECT_EQ(project.id(), QStringLiteral("HOST:/srv/a:b"));
}

TEST(Models, RecordsDifferingInOneFieldAreNotEqual)
{
    ChatThread chat;
    chat.id = QStringLiteral("T");
    ChatThread ready = chat;
    ready.isReady = true;
    EXPECT_NE(chat, ready);
    ChatMessage sent{"M", "T", "user", "x", Date{1.0}};
    ChatMessage microsecondLater = sent;
    // One microsecond apart: equality must not round dates to milliseconds or seconds.
    microsecondLater.createdAt = Date{1.000001};
    EXPECT_NE(sent, microsecondLater);
}

TEST(Models, ActivityCountsCountEachTimelineRowOnce)
{
    using Kind = ActivityTimelineEvent::Kind;
    // Makes a row from the three values that vary here; the rest is the same in each row.
    auto row = [](const char* id, Kind kind, bool complete) {
        return ActivityTimelineEvent{id, kind, "t", {}, {}, Date{}, complete, {}};
    };
    EXPECT_EQ(TurnActivityCounts::from(QList<ActivityTimelineEvent>{}), (TurnActivityCounts{0, 0}));
    // Four events but three ids, as "A" comes twice with different kinds. The counts add up to 2 +
    // 1 = 3, so a repeated id counts once, and rows that are not complete count too.
    EXPECT_EQ(TurnActivityCounts::from(QList<ActivityTimelineEvent>{row("A", Kind::tool, false), row("A", Kind::message, true),
                                                                    row("B", Kind::message, false),
                                                                    row("C", Kind::reasoning, false)}),
              (TurnActivityCounts{2, 1}));
}

TEST(Models, ActivityLinesAreClassifiedByTheirLeadingWords)
{
    using Kind = PostRunActivityEntry::Kind;
    // Holds the lines that must vanish among the ones that stay: "Analyse la demande" at index 1,
    // "Réfléchit" at 9, and the blank ones at 2 and 11.
    const QStringList lines{"  Réflexion : le plan \n", "Analyse la demande", "", "Exécute : make", "Modifie a.cpp",
                            "Fichier créé", "Recherche « x »", "Utilise l’outil", "Contrôle", "Réfléchit", "Autre chose",
                            " \n "};
    // The first number is the index in the original list, not a running number, so dropped lines
    // leave gaps: 0, 3, then 4 to 8, then 10. The text is trimmed, as the first entry shows.
    const QList<PostRunActivityEntry> expected{
        {0, "Réflexion : le plan", Kind::reasoning}, {3, "Exécute : make", Kind::command},
        {4, "Modifie a.cpp", Kind::files},           {5, "Fichier créé", Kind::files},
        {6, "Recherche « x »", Kind::search},        {7, "Utilise l’outil", Kind::tool},
        {8, "Contrôle", Kind::tool},                 {10, "Autre chose", Kind::other},
    };
    EXPECT_EQ(PostRunActivityEntry::from(lines), expected);
    EXPECT_TRUE(PostRunActivityEntry::from(std::nullopt).isEmpty());
    // The same lines again: one reasoning entry and seven of other kinds, together the eight
    // entries above.
    EXPECT_EQ(TurnActivityCounts::from(std::optional<QStringList>(lines)), (TurnActivityCounts{1, 7}));
}

// Agents write accents composed or decomposed; both forms are one text. Case still counts.
TEST(Models, ActivityLinesCompareAccentsInEitherForm)
{
    using Kind = PostRunActivityEntry::Kind;
    // The first four lines spell their accents as a letter plus a combining mark. "Rechercher",
    // "Utiliser" and "Fichiers" show that the match is on the start of the text and need not end
    // at a word boundary. The lower-case "réflexion" falls to other.
    const struct {
        QString line;
        std::optional<Kind> kind; // none: skipped
    } cases[] = {
        {QStringLiteral("Re\u0301flexion : le plan"), Kind::reasoning},
        {QStringLiteral("Exe\u0301cute : make"), Kind::command},
        {QStringLiteral("Contro\u0302le des tests"), Kind::tool},
        {QStringLiteral("Re\u0301fle\u0301chit"), std::nullopt},
        {QStringLiteral("réflexion : minuscule"), Kind::other},
        {QStringLiteral("Rechercher partout"), Kind::search},
        {QStringLiteral("Utiliser l’outil"), Kind::tool},
        {QStringLiteral("Fichiers lus"), Kind::files},
    };
    for (const auto& c : cases) {
        const QList<PostRunActivityEntry> entries = PostRunActivityEntry::from(QStringList{c.line});
        if (!c.kind) {
            EXPECT_TRUE(entries.isEmpty()) << qPrintable(c.line);
            continue;
        }
        // Stops the test before entries[0] is read from an empty list.
        ASSERT_EQ(entries.size(), 1) << qPrintable(c.line);
        EXPECT_EQ(entries[0].kind, *c.kind) << qPrintable(c.line);
        // QString equality compares code units, so this fails if the text was normalised for
        // matching and then stored in that form.
        EXPECT_EQ(entries[0].text, c.line) << "the text is kept as written";
    }
}

TEST(Models, ChangeTotalsSkipFilesWithoutCounts)
{
    TurnChanges changes;
    // The image has no counts and adds nothing: additions are 3 + 0 = 3 and deletions 2 + 7 = 9.
    changes.files = {{"a.txt", "M", 3, 2}, {"image.png", "A", std::nullopt, std::nullopt}, {"b.txt", "D", 0, 7}};
    EXPECT_EQ(changes.additions(), 3);
    EXPECT_EQ(changes.deletions(), 9);
}
