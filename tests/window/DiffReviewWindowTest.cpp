#include "code/CodePane.h"
#include "code/ContinuousReviewModel.h"
#include "code/GitFixture.h"
#include "code/TurnTrees.h"
#include "model/Database.h"
#include "window/ChatWindowFixture.h"

#include <QThreadPool>

// The review of a turn as the user reaches it in the main window: "Modifications" shows every
// file the turn changed in one scroll, a remark typed on a line becomes a stored comment, and
// the file's own tab shows its diff with that comment.
namespace {

class DiffReviewWindow : public ChatWindowTest {
protected:
    QString folder;

    // Chat "T" on a real repository, and its last turn: one file edited, one added, between
    // two trees captured around the edit.
    void seed()
    {
        keepOnlyFixtureRows();
        folder = Sandbox::home() + "/project";
        GitRepo repo(folder);
        repo.write("notes.txt", "avant\nstable\n");
        repo.commitAll();
        const Host local{hostID, QStringLiteral("Ce Mac"), std::nullopt, "/"};
        TurnChanges changes;
        changes.messageID = QStringLiteral("T-m2");
        changes.threadID = QStringLiteral("T");
        changes.capturedAt = Date{1'700'000'002.0};
        changes.beforeTree = captureTurnTree(local, folder);
        repo.write("notes.txt", "après <b>le tour</b>\nstable\n");
        repo.write("new.txt", "nouveau\n");
        changes.afterTree = captureTurnTree(local, folder);
        ASSERT_TRUE(changes.beforeTree && changes.afterTree);
        changes.files = {{"new.txt", "added", 1, 0}, {"notes.txt", "modified", 1, 1}};
        addThread("T", 1'800'000'100.0, hostID, folder);
        store().save(ChatMessage{"T-m1", "T", "user", "Modifie les notes", Date{1'700'000'000.0}});
        store().save(ChatMessage{"T-m2", "T", "assistant", "Fait.", Date{1'700'000'001.0}});
        store().save(changes);
    }
    void TearDown() override
    {
        closeWindow();
        QThreadPool::globalInstance()->waitForDone();
        ChatWindowTest::TearDown();
    }
    CodePaneState* pane()
    {
        QQuickItem* root = item(QStringLiteral("codePane"));
        return root ? qobject_cast<CodePaneState*>(root->property("pane").value<QObject*>()) : nullptr;
    }
    QQuickItem* railButton(const QString& title)
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->property("entry").toMap().value("title").toString() == title;
        });
    }
    // A created line row of the review: `kind` ("addition"…) in `path`.
    QQuickItem* lineRow(const QString& path, const QString& kind)
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("filePath").toString() == path &&
                   candidate->property("lineKind").toString() == kind && candidate->property("number").toInt() >= 0;
        });
    }
};

TEST_F(DiffReviewWindow, ModificationsShowTheTurnAndTakeALineComment)
{
    ASSERT_NO_FATAL_FAILURE(seed());
    AppModel& app = makeModel();
    app.selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(app.chatState("T").latestTurnChanges);
    openWindow(app);

    click(railButton(QStringLiteral("Modifications")));
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->viewerKind() == "continuousReview"; }));
    QQuickItem* review = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (review = item(QStringLiteral("continuousDiffReview"))) != nullptr; }));
    auto* rows = review->property("review").value<ContinuousReviewModel*>();
    ASSERT_NE(rows, nullptr);

    // Both files of the turn have a section, each loaded as a diff of the turn's two trees.
    ASSERT_TRUE(waitUntil([&] { return rows->headerRow("new.txt") >= 0 && rows->headerRow("notes.txt") >= 0; }));
    ASSERT_TRUE(waitUntil([&] { return rows->sectionPreview(0) && rows->sectionPreview(1); }, 20000));
    EXPECT_TRUE(rows->sectionPreview(0)->isDiff());
    EXPECT_TRUE(rows->sectionPreview(1)->isDiff());
    EXPECT_FALSE(rows->sectionPreview(1)->failed);
    QQuickItem* line = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (line = lineRow("notes.txt", "addition")) != nullptr; }));
    EXPECT_NE(lineRow("new.txt", "addition"), nullptr);

    // Hovering the line shows its "+"; pressing it opens the editor; "Ajouter" stores the remark.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const QPoint hover = line->mapToScene(QPointF(30, 11)).toPoint();
    const QPoint plus = line->mapToScene(QPointF(13, 11)).toPoint();
    QQuickItem* field = nullptr;
    // (The offscreen window drops the first synthetic click it gets, hence the retries.)
    for (int i = 0; i < 3 && !field; ++i) {
        QTest::mouseMove(window, hover);
        QTest::qWait(50);
        QTest::mouseClick(window, Qt::LeftButton, {}, plus);
        waitUntil([&] { return (field = item(QStringLiteral("diffCommentField"))) != nullptr; }, 700);
    }
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    for (const QChar c : QStringLiteral("Pourquoi <b> ?")) {
        const Qt::Key key = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, window, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, key, QString(c), Qt::NoModifier);
    }
    QQuickItem* add = item(QStringLiteral("diffCommentAdd"));
    ASSERT_NE(add, nullptr);
    for (int i = 0; i < 3 && app.chatState("T").reviewComments.isEmpty(); ++i) {
        QTest::mouseClick(window, Qt::LeftButton, {}, add->mapToScene(QPointF(10, 10)).toPoint());
        waitUntil([&] { return !app.chatState("T").reviewComments.isEmpty(); }, 700);
    }
    ASSERT_EQ(app.chatState("T").reviewComments.size(), 1);
    const ReviewComment comment = app.chatState("T").reviewComments.first();
    EXPECT_EQ(comment.filePath, "notes.txt");
    EXPECT_EQ(comment.side, "new");
    EXPECT_EQ(comment.lineNumber, 1);
    EXPECT_EQ(comment.text, "Pourquoi <b> ?");
    ASSERT_TRUE(waitUntil([&] { return store().reviewComments("T").size() == 1; }));
    EXPECT_EQ(store().reviewComments("T").first().id, comment.id);

    // The pane hands the comment back to the review, which shows it as a bubble under the line.
    EXPECT_EQ(pane()->reviewComments().size(), 1);
    ASSERT_TRUE(waitUntil([&] {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
                   return candidate->property("commentID").toString() == comment.id &&
                          candidate->property("text").toString() == comment.text;
               }) != nullptr;
    }));

    // A tab of the file shows its diff alone, with the same comment.
    pane()->openTab(CodePaneMode::changes, QStringLiteral("notes.txt"));
    ASSERT_TRUE(waitUntil([&] { return pane()->viewerKind() == "diff"; }, 20000));
    QQuickItem* single = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (single = item(QStringLiteral("diffReview"))) != nullptr; }));
    EXPECT_EQ(single->property("filePath").toString(), "notes.txt");
    ASSERT_TRUE(waitUntil([&] {
        return findItem(single, [&](QQuickItem* candidate) {
                   return candidate->property("commentID").toString() == comment.id;
               }) != nullptr;
    }));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}
} // namespace
