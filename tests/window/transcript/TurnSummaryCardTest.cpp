#include "code/workspace/GitFixture.h"
#include "code/workspace/TurnTrees.h"
#include "state/AppModelFixture.h"
#include "window/transcript/TurnSummaryCard.h"

#include <QThreadPool>

namespace {
TurnChanges withFiles(int count)
{
    TurnChanges changes;
    changes.messageID = QStringLiteral("U1");
    for (int i = 0; i < count; ++i)
        changes.files.append({QStringLiteral("src/file%1.cpp").arg(i), QStringLiteral("modified"), i + 1, 1});
    return changes;
}

TEST(TurnSummaryCard, TextsAndRows)
{
    const struct {
        int files;
        const char* title;
        int shown;
        const char* expansion;
        const char* totals;
    } cases[] = {
        {0, "0 fichiers modifiés", 0, nullptr, "+0−0"},
        {1, "1 fichier modifié", 1, nullptr, "+1−1"},
        {3, "3 fichiers modifiés", 3, nullptr, "+6−3"},
        {4, "4 fichiers modifiés", 3, "Afficher 1 autre fichier", "+10−4"},
        {10, "10 fichiers modifiés", 3, "Afficher 7 autres fichiers", "+55−10"},
    };
    for (const auto& c : cases) {
        TurnSummaryCardState card;
        card.setProperty("appLanguage", QStringLiteral("fr"));
        card.setChanges(withFiles(c.files));
        EXPECT_EQ(card.titleText(), QString::fromUtf8(c.title)) << c.files;
        EXPECT_EQ(card.additionsText() + card.deletionsText(), QString::fromUtf8(c.totals)) << c.files;
        EXPECT_EQ(card.shownFiles().size(), c.shown) << c.files;
        EXPECT_EQ(card.showsExpansion(), c.expansion != nullptr) << c.files;
        if (!c.expansion) continue;
        EXPECT_EQ(card.expansionText(), QString::fromUtf8(c.expansion));
        card.toggleExpanded();
        EXPECT_EQ(card.shownFiles().size(), c.files);
        EXPECT_EQ(card.expansionText(), "Afficher moins");
    }

    // Missing counts show and add 0; a binary file is a file like any other here.
    TurnChanges binary = withFiles(1);
    binary.files.append({QStringLiteral("logo.png"), QStringLiteral("added"), std::nullopt, std::nullopt});
    TurnSummaryCardState card;
    card.setChanges(binary);
    const QVariantMap row = card.shownFiles().last().toMap();
    EXPECT_EQ(row["additionsText"].toString() + row["deletionsText"].toString(), "+0−0");
    EXPECT_EQ(row["symbol"].toString(), "photo");
    EXPECT_EQ(card.additionsText(), "+1");
    // Without a chat no undo is offered.
    EXPECT_FALSE(card.undoOffered());
}

// The header keeps the title and the open button whole as long as the undo button's arrow alone
// leaves them room; past that the open button shortens first, the title last.
TEST(TurnSummaryCard, HeaderKeepsTheTitleAndTheOpenButtonWholeFirst)
{
    // Natural widths: title column 115, undo 60 (0: not offered) or 15 with its arrow alone, open 150.
    const struct {
        const char* name;
        double width;
        double undo;
        double undoArrow;
        TurnSummaryCardState::HeaderWidths fitted;
    } cases[] = {
        {"wide", 600, 60, 15, {115, 60, 150, false}},
        {"undo to its arrow", 400, 60, 15, {115, 15, 150, true}},
        {"open shortened", 300, 60, 15, {115, 15, 89, true}},
        {"title shortened past the floors", 200, 60, 15, {56, 15, 48, true}},
        {"nothing fits", 50, 60, 15, {0, 15, 48, true}},
        {"no undo", 300, 0, 0, {115, 0, 114, false}},
        {"undone: no arrow to keep", 400, 60, 60, {115, 60, 144, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TurnSummaryCardState::fitHeader(c.width, 115, c.undo, c.undoArrow, 150), c.fitted) << c.name;
    // A button narrower than the floor keeps its own width.
    EXPECT_EQ(TurnSummaryCardState::fitHeader(200, 115, 30, 15, 40), (TurnSummaryCardState::HeaderWidths{64, 15, 40, true}));
}

// A chat whose folder is a real git repository on this machine, and one turn that edited it.
class TurnSummaryUndo : public AppModelTest {
protected:
    std::unique_ptr<GitRepo> repo;
    TurnChanges changes;

    void SetUp() override
    {
        AppModelTest::SetUp();
        repo = std::make_unique<GitRepo>(Sandbox::home() + "/project");
        repo->write("notes.txt", "avant\n");
        repo->write("keep.txt", "stable\n");
        repo->commitAll();
        addThread("T", 1'800'000'000.0, hostID, repo->path());
        addThread("R", 1'800'000'000.0, remoteHostID, "/srv/projet");
        const Host local{hostID, QStringLiteral("Ce Mac"), std::nullopt, "/"};
        changes.messageID = QStringLiteral("U1");
        changes.threadID = QStringLiteral("T");
        changes.beforeTree = captureTurnTree(local, repo->path());
        repo->write("notes.txt", "après le tour\n");
        repo->write("new.txt", "nouveau\n");
        changes.afterTree = captureTurnTree(local, repo->path());
        changes.files = {{"new.txt", "added", 1, 0}, {"notes.txt", "modified", 1, 1}};
        ASSERT_TRUE(changes.beforeTree && changes.afterTree);
    }
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    std::unique_ptr<TurnSummaryCardState> card(const QString& threadID = QStringLiteral("T"))
    {
        auto made = std::make_unique<TurnSummaryCardState>();
        made->setModel(&model());
        made->setThreadID(threadID);
        made->setChanges(changes);
        return made;
    }
    static bool settled(TurnSummaryCardState& card)
    {
        return waitUntil([&] { return !card.preparingUndo(); }, 20000);
    }
};

TEST_F(TurnSummaryUndo, ConfirmRestoresAndKeepTouchesNothing)
{
    makeModel(Options{true});
    auto first = card();
    ASSERT_TRUE(first->undoOffered());
    ASSERT_TRUE(first->undoEnabled());

    first->undo();
    EXPECT_TRUE(first->preparingUndo());
    EXPECT_FALSE(first->undoEnabled());
    ASSERT_TRUE(settled(*first));
    ASSERT_TRUE(first->confirming());
    EXPECT_EQ(first->undoPreview(),
              "2 fichier(s) seront restaurés à leur état avant ce tour :\nnew.txt\nnotes.txt");

    // "Conserver": nothing touched, the button is back.
    first->keep();
    EXPECT_FALSE(first->confirming());
    EXPECT_TRUE(first->undoEnabled());
    EXPECT_EQ(repo->read("notes.txt"), "après le tour\n");
    EXPECT_TRUE(repo->exists("new.txt"));

    first->undo();
    ASSERT_TRUE(settled(*first));
    ASSERT_TRUE(first->confirming());
    first->confirmUndo();
    ASSERT_TRUE(settled(*first));
    EXPECT_TRUE(first->undoComplete());
    EXPECT_FALSE(first->undoEnabled());
    EXPECT_EQ(first->undoError(), QString());
    EXPECT_EQ(repo->read("notes.txt"), "avant\n");
    EXPECT_FALSE(repo->exists("new.txt"));
    EXPECT_EQ(repo->read("keep.txt"), "stable\n");
    // The card keeps its record.
    EXPECT_EQ(first->shownFiles().size(), 2);
}

TEST_F(TurnSummaryUndo, FailuresShowTheirText)
{
    makeModel(Options{true});
    // A file changed after the turn: the conflict alert, nothing restored.
    repo->write("notes.txt", "changé ensuite\n");
    auto conflicted = card();
    conflicted->undo();
    ASSERT_TRUE(settled(*conflicted));
    EXPECT_FALSE(conflicted->confirming());
    EXPECT_EQ(conflicted->undoError(),
              "Le fichier « notes.txt » a changé depuis la fin du tour. Aucun fichier n’a été restauré.");
    EXPECT_EQ(repo->read("notes.txt"), "changé ensuite\n");
    conflicted->dismissError();
    EXPECT_EQ(conflicted->undoError(), QString());
    EXPECT_TRUE(conflicted->undoEnabled());

    // Without trees: unavailable, through the alert; a remote chat is offered no undo.
    changes.afterTree.reset();
    EXPECT_FALSE(card()->undoOffered());
    changes.afterTree = QStringLiteral("not-a-tree");
    auto malformed = card();
    malformed->undo();
    ASSERT_TRUE(settled(*malformed));
    EXPECT_EQ(malformed->undoError(), "Annulation indisponible : les arbres Git de ce tour ne sont pas disponibles");
    EXPECT_FALSE(card("R")->undoOffered());
}

TEST_F(TurnSummaryUndo, NoUndoWhileTheChatIsBusyAndOnePerFolder)
{
    makeModel(Options{true});
    auto first = card();
    auto second = card();

    // One undo per folder: while the first prepares, the second waits.
    first->undo();
    EXPECT_FALSE(second->undoEnabled());
    second->undo();
    EXPECT_FALSE(second->preparingUndo());
    ASSERT_TRUE(settled(*first));
    EXPECT_TRUE(second->undoEnabled());
    ASSERT_TRUE(first->confirming());

    // A turn starts while the confirmation is open: the undo is refused, no file touched.
    model().selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(model().sendMessage(QStringLiteral("Encore"), "T", false));
    ASSERT_TRUE(model().isBusy("T"));
    EXPECT_FALSE(second->undoEnabled());
    second->undo();
    EXPECT_FALSE(second->preparingUndo());
    first->confirmUndo();
    EXPECT_FALSE(first->preparingUndo());
    EXPECT_EQ(first->undoError(), "Annulation indisponible : un tour est en cours dans ce chat");
    EXPECT_EQ(repo->read("notes.txt"), "après le tour\n");

    // A card that goes away mid-task gives the folder back.
    model().stopSelected();
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy("T"); }));
    second->undo();
    ASSERT_TRUE(second->preparingUndo());
    second.reset();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return !TurnSummaryCardState::folderIsBusy(repo->path());
    }, 20000));
    first->dismissError();
    EXPECT_TRUE(first->undoEnabled());
}
} // namespace
