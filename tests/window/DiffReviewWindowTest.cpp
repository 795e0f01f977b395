#include "code/diff/ContinuousReviewModel.h"
#include "code/diff/DiffReviewState.h"
#include "code/pane/CodePane.h"
#include "code/workspace/GitFixture.h"
#include "code/workspace/TurnTrees.h"
#include "model/database/Database.h"
#include "support/AgentTurn.h"
#include "support/SshServer.h"
#include "window/ChatWindowFixture.h"

#include <QDir>
#include <QThreadPool>

// The review of a turn as the user reaches it in the main window: "Modifications" shows every
// file the turn changed in one scroll, a remark typed on a line becomes a stored comment, and
// the file's own tab shows its diff with that comment.
namespace {

class DiffReviewWindow : public ChatWindowTest {
protected:
    QString folder;

    // Chat "T" on a real repository, and its last turn: one file edited, one added, between
    // two trees captured around the edit. The record is kept under `recordMessage`; the
    // transcript shows its card only under the turn's user message, "T-m1".
    void seed(const QString& recordMessage = QStringLiteral("T-m2"))
    {
        keepOnlyFixtureRows();
        folder = Sandbox::home() + "/project";
        GitRepo repo(folder);
        repo.write("notes.txt", "avant\nstable\n");
        repo.commitAll();
        const Host local{hostID, QStringLiteral("Ce Mac"), std::nullopt, "/"};
        TurnChanges changes;
        changes.messageID = recordMessage;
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
    // Numbered lines "<prefix> n", one to `count`.
    static QByteArray numbered(const QString& prefix, int count)
    {
        QByteArray text;
        for (int n = 1; n <= count; ++n) text += QStringLiteral("%1 %2\n").arg(prefix).arg(n).toUtf8();
        return text;
    }
    // A turn that changed four files, enough rows to scroll: "a.txt" in five hunks far apart,
    // a block inserted in "b.txt", and two new files.
    void seedLongTurn()
    {
        keepOnlyFixtureRows();
        folder = Sandbox::home() + "/project";
        GitRepo repo(folder);
        repo.write("a.txt", numbered("ligne", 200));
        repo.write("b.txt", numbered("base", 40));
        repo.commitAll();
        const Host local{hostID, QStringLiteral("Ce Mac"), std::nullopt, "/"};
        TurnChanges changes;
        changes.messageID = QStringLiteral("T-m2");
        changes.threadID = QStringLiteral("T");
        changes.capturedAt = Date{1'700'000'002.0};
        changes.beforeTree = captureTurnTree(local, folder);
        QByteArray a = numbered("ligne", 200);
        for (const int n : {10, 50, 90, 130, 170})
            a.replace(QStringLiteral("ligne %1\n").arg(n).toUtf8(), QStringLiteral("LIGNE %1\n").arg(n).toUtf8());
        repo.write("a.txt", a);
        QByteArray b = numbered("base", 40);
        b.replace("base 20\n", "base 20\n" + numbered("insérée", 50));
        repo.write("b.txt", b);
        repo.write("c.txt", numbered("nouvelle", 60));
        repo.write("d.txt", numbered("dernière", 30));
        changes.afterTree = captureTurnTree(local, folder);
        ASSERT_TRUE(changes.beforeTree && changes.afterTree);
        changes.files = {{"a.txt", "modified", 5, 5}, {"b.txt", "modified", 50, 0},
                         {"c.txt", "added", 60, 0}, {"d.txt", "added", 30, 0}};
        addThread("T", 1'800'000'100.0, hostID, folder);
        store().save(ChatMessage{"T-m1", "T", "user", "Modifie les fichiers", Date{1'700'000'000.0}});
        store().save(ChatMessage{"T-m2", "T", "assistant", "Fait.", Date{1'700'000'001.0}});
        store().save(changes);
    }
    // Opens the window on chat "T" and its "Modifications"; the review's rows once the first
    // section has its diff.
    ContinuousReviewModel* openModifications(AppModel& app)
    {
        app.selectThread("T");
        if (!waitForSelectionLoad()) return nullptr;
        openWindow(app);
        if (!window) return nullptr;
        click(railButton(QStringLiteral("Modifications")));
        QQuickItem* review = nullptr;
        if (!waitUntil([&] { return (review = item(QStringLiteral("continuousDiffReview"))) != nullptr; }, 20000))
            return nullptr;
        auto* rows = review->property("review").value<ContinuousReviewModel*>();
        if (!rows || !waitUntil([&] { return rows->sectionPreview(0).has_value(); }, 20000)) return nullptr;
        return rows;
    }
    // The long turn's "a.txt" in a tab of its own, its five hunks counted.
    void openLongFileTab(QQuickItem*& single, DiffReviewState*& state)
    {
        ASSERT_NO_FATAL_FAILURE(seedLongTurn());
        AppModel& app = makeModel();
        ASSERT_NE(openModifications(app), nullptr);
        pane()->openTab(CodePaneMode::changes, QStringLiteral("a.txt"));
        ASSERT_TRUE(waitUntil([&] { return (single = item(QStringLiteral("diffReview"))) != nullptr; }, 20000));
        state = single->property("reviewState").value<DiffReviewState*>();
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(waitUntil([&] { return state->hunkCount() == 5; }, 20000));
    }
    QQuickItem* reviewList() { return item(QStringLiteral("continuousDiffReview"))->property("list").value<QQuickItem*>(); }
    // The created header of a section, and its distance below the top of the review's viewport.
    QQuickItem* sectionHeader(const QString& path)
    {
        return findItem(reviewList(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("headerPath").toString() == path;
        });
    }
    std::optional<double> headerOffset(const QString& path)
    {
        QQuickItem* header = sectionHeader(path);
        if (!header) return std::nullopt;
        return header->y() - reviewList()->property("contentY").toDouble();
    }
    QQuickItem* treeRow(const QString& path)
    {
        return findItem(item(QStringLiteral("fileList")), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("nodeID").toString() == path &&
                   candidate->property("selected").isValid();
        });
    }
    // (The offscreen window may drop the first synthetic click it gets, hence the retries.)
    bool clickUntil(const std::function<QQuickItem*()>& target, const std::function<bool()>& done)
    {
        for (int i = 0; i < 3 && !done(); ++i) {
            QQuickItem* found = target();
            if (!found) return false;
            click(found);
            waitUntil(done, 1000);
        }
        return done();
    }
    QString hunkPosition()
    {
        QQuickItem* text = item(QStringLiteral("hunkPosition"));
        return text ? text->property("text").toString() : QString();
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

// The review and the file tree follow each other: scrolling marks the file at the top, a click
// on another file brings its section to the top (and the scroll that jump makes leaves that
// file marked, not one it passed on the way).
TEST_F(DiffReviewWindow, ScrollingMarksTheFileAndAClickInTheTreeJumpsToIt)
{
    ASSERT_NO_FATAL_FAILURE(seedLongTurn());
    AppModel& app = makeModel();
    ContinuousReviewModel* rows = openModifications(app);
    ASSERT_NE(rows, nullptr);
    QQuickItem* list = reviewList();

    // Scrolled down a frame at a time, as a flick would.
    for (int i = 0; i < 300 && pane()->selectedPath() != "c.txt"; ++i) {
        list->setProperty("contentY", list->property("contentY").toDouble() + 30);
        QTest::qWait(16);
    }
    ASSERT_EQ(pane()->selectedPath().value_or("").toStdString(), "c.txt")
        << "contentY " << list->property("contentY").toDouble() << " of " << list->property("contentHeight").toDouble()
        << ", c.txt at " << headerOffset("c.txt").value_or(-1e9);
    const std::optional<double> top = headerOffset("c.txt");
    ASSERT_TRUE(top);
    EXPECT_LE(*top, 64);
    ASSERT_TRUE(waitUntil([&] { return treeRow("c.txt") && treeRow("c.txt")->property("selected").toBool(); }));
    EXPECT_FALSE(treeRow("a.txt")->property("selected").toBool());

    // A section too near the end to reach the top stops where the list ends.
    const auto atTopOrEnd = [&](std::optional<double> offset) {
        return offset && (std::abs(*offset) < 1 || (*offset > 0 && list->property("atYEnd").toBool()));
    };
    // Back up to "b.txt", down to the last file, up to the first, by a click each.
    for (const QString path : {QStringLiteral("b.txt"), QStringLiteral("d.txt"), QStringLiteral("a.txt")}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(clickUntil([&] { return treeRow(path); }, [&] { return pane()->selectedPath() == path; }));
        // Sections load on the way and the file's own: the list settles with the file at the top.
        ASSERT_TRUE(waitUntil([&] {
            return rows->sectionPreview(rows->headerRow(path) >= 0 ? int(path.front().unicode() - 'a') : 0) &&
                   atTopOrEnd(headerOffset(path));
        }, 20000));
        QTest::qWait(500);
        EXPECT_TRUE(atTopOrEnd(headerOffset(path))) << headerOffset(path).value_or(-1e9);
        EXPECT_EQ(pane()->selectedPath().value_or("").toStdString(), path.toStdString());
        EXPECT_TRUE(treeRow(path)->property("selected").toBool());
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// A file's tab: the hunk bar moves through the five hunks with wrap-around and scrolls each to
// the top; switching to side by side shows the two columns and starts again at the first hunk.
TEST_F(DiffReviewWindow, FileTabMovesBetweenHunksAndSwitchesLayout)
{
    QQuickItem* single = nullptr;
    DiffReviewState* state = nullptr;
    ASSERT_NO_FATAL_FAILURE(openLongFileTab(single, state));
    ASSERT_TRUE(waitUntil([&] { return hunkPosition() == "Bloc 1 / 5"; }));
    // The list of the current layout (each layout has its own).
    const auto currentList = [&] { return single->property("list").value<QQuickItem*>(); };
    ASSERT_NE(currentList(), nullptr);
    // The created row of the current hunk, and its distance below the top.
    const auto currentHunkOffset = [&]() -> std::optional<double> {
        const qsizetype entry = state->hunkEntries().value(state->index());
        QQuickItem* list = currentList();
        QQuickItem* row = findItem(list, [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("hunkEntry").toInt() == int(entry) &&
                   candidate->property("hunkEntry").isValid();
        });
        if (!row) return std::nullopt;
        return row->y() - list->property("contentY").toDouble();
    };
    // A hunk too near the end to reach the top stops where the list ends.
    const auto atTopOrEnd = [&](std::optional<double> offset) {
        QQuickItem* list = currentList();
        return offset && (std::abs(*offset) < 1 || (*offset > 0 && list->property("atYEnd").toBool()));
    };

    struct Step {
        const char* button;
        const char* shown;
    };
    const Step steps[] = {{"nextHunk", "Bloc 2 / 5"},     {"nextHunk", "Bloc 3 / 5"},
                          {"previousHunk", "Bloc 2 / 5"}, {"previousHunk", "Bloc 1 / 5"},
                          {"previousHunk", "Bloc 5 / 5"}, {"nextHunk", "Bloc 1 / 5"}};
    QString shown = hunkPosition();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.button) + " → " + step.shown);
        const QString before = shown;
        ASSERT_TRUE(clickUntil([&] { return item(QString::fromLatin1(step.button)); },
                               [&] { return hunkPosition() != before; }));
        shown = hunkPosition();
        EXPECT_EQ(shown, QString::fromUtf8(step.shown));
        // The hunk comes to the top and stays current once the scroll has settled.
        ASSERT_TRUE(waitUntil([&] { return atTopOrEnd(currentHunkOffset()); }))
            << "offset " << currentHunkOffset().value_or(-1);
        QTest::qWait(100);
        EXPECT_EQ(hunkPosition(), shown);
    }
    ASSERT_TRUE(clickUntil([&] { return item(QStringLiteral("nextHunk")); },
                           [&] { return hunkPosition() == "Bloc 2 / 5"; }));

    // Side by side: "AVANT" and "APRÈS" over the columns, the bar back on the first hunk.
    const auto textShown = [&](QQuickItem* root, const QString& text) {
        return findItem(root, [&](QQuickItem* candidate) {
                   return candidate->isVisible() && candidate->property("text").toString() == text;
               }) != nullptr;
    };
    ASSERT_TRUE(clickUntil([&] { return item(QStringLiteral("toolbarButton-diffLayout")); },
                           [&] { return pane()->diffLayout() == "split"; }));
    ASSERT_TRUE(waitUntil([&] { return textShown(single, "AVANT") && textShown(single, "APRÈS"); }));
    EXPECT_EQ(hunkPosition(), "Bloc 1 / 5");
    EXPECT_EQ(state->hunkCount(), 5);
    EXPECT_TRUE(findItem(single, [&](QQuickItem* candidate) {
                    return candidate->isVisible() && candidate->property("newNumber").isValid();
                }) != nullptr);
    ASSERT_TRUE(clickUntil([&] { return item(QStringLiteral("nextHunk")); },
                           [&] { return hunkPosition() == "Bloc 2 / 5"; }));
    ASSERT_TRUE(waitUntil([&] { return atTopOrEnd(currentHunkOffset()); }));

    // And back to one column.
    ASSERT_TRUE(clickUntil([&] { return item(QStringLiteral("toolbarButton-diffLayout")); },
                           [&] { return pane()->diffLayout() == "unified"; }));
    ASSERT_TRUE(waitUntil([&] { return !textShown(single, "AVANT"); }));
    EXPECT_EQ(hunkPosition(), "Bloc 1 / 5");
    EXPECT_NE(lineRow("a.txt", "addition"), nullptr);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// Rows that move without a scroll move the bar too: with the second hunk just below the top,
// an editor opened on the line above it pushes it down, and the bar goes back to the hunk that
// now holds the top.
TEST_F(DiffReviewWindow, TheHunkBarFollowsRowsThatMoveWithoutAScroll)
{
    QQuickItem* single = nullptr;
    DiffReviewState* state = nullptr;
    ASSERT_NO_FATAL_FAILURE(openLongFileTab(single, state));
    auto* list = single->property("list").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    const qsizetype second = state->hunkEntries().at(1);
    const auto hunkRow = [&](qsizetype entry) {
        return findItem(list, [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("hunkEntry").isValid() &&
                   candidate->property("hunkEntry").toLongLong() == entry;
        });
    };
    // The second hunk's row 10 below the top: it is the current one.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, int(second)), Q_ARG(int, 0));
    ASSERT_TRUE(waitUntil([&] { return hunkRow(second) != nullptr; }));
    list->setProperty("contentY", hunkRow(second)->y() - 10);
    ASSERT_TRUE(waitUntil([&] { return hunkPosition() == "Bloc 2 / 5"; }));

    // The editor opens on the line above it; nothing scrolls.
    const double contentY = list->property("contentY").toDouble();
    state->unifiedRows()->openEditor(int(second - 1), QString());
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("diffCommentField")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_EQ(list->property("contentY").toDouble(), contentY);
    const QHash<qsizetype, double> offsets = createdRowOffsets(list, "hunkEntry");
    ASSERT_GT(offsets.value(second), 20) << "the row went down past the top band";
    const int expected = DiffReviewState::synchronizeVisibleHunk(offsets, state->hunkEntries(), 1);
    ASSERT_EQ(expected, 0);
    EXPECT_TRUE(waitUntil([&] { return hunkPosition() == "Bloc 1 / 5"; })) << qPrintable(hunkPosition());

    // Closed again, the row comes back up and the bar with it.
    state->unifiedRows()->closeEditor();
    EXPECT_TRUE(waitUntil([&] { return hunkPosition() == "Bloc 2 / 5"; })) << qPrintable(hunkPosition());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// Pending comments shown as bubbles: the bubble's cross deletes its comment (from the chat and
// the store), and "Envoyer à l’agent" sends the others to the agent as the review message.
TEST_F(DiffReviewWindow, ABubbleIsDeletedAndTheOthersGoToTheAgent)
{
    const FakeAgent agent("ravev", {R"({"type":"thread.started","thread_id":"R-1"})",
                                    R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"Corrigé."}})"});
    ASSERT_NO_FATAL_FAILURE(seedLongTurn());
    AppModel& app = makeModel(Options{.builtInRuntimes = true});
    app.selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    app.addReviewComment("T", "a.txt", "new", 10, "LIGNE 10", "Pourquoi en capitales ?");
    app.addReviewComment("T", "a.txt", "old", 50, "ligne 50", "À supprimer");
    app.addReviewComment("T", "b.txt", "new", 21, "insérée 1", "Bloc <b>inutile</b>");
    ASSERT_EQ(app.chatState("T").reviewComments.size(), 3);
    QString doomed;
    for (const ReviewComment& comment : app.chatState("T").reviewComments)
        if (comment.text == "À supprimer") doomed = comment.id;
    ContinuousReviewModel* rows = openModifications(app);
    ASSERT_NE(rows, nullptr);

    const auto bubble = [&](const QString& id) {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("commentID").toString() == id;
        });
    };
    ASSERT_TRUE(waitUntil([&] { return bubble(doomed) != nullptr; }, 20000));
    const auto cross = [&]() -> QQuickItem* {
        QQuickItem* shown = bubble(doomed);
        return shown ? findItem(shown, [](QQuickItem* candidate) {
            return candidate->property("symbol").toString() == "xmark.circle.fill";
        })
                     : nullptr;
    };
    ASSERT_NE(cross(), nullptr);
    ASSERT_TRUE(clickUntil(cross, [&] { return app.chatState("T").reviewComments.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return bubble(doomed) == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return store().reviewComments("T").size() == 2; }));
    for (const ReviewComment& comment : store().reviewComments("T")) EXPECT_NE(comment.id, doomed);

    const QList<ReviewComment> kept = app.chatState("T").reviewComments;
    QQuickItem* send = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (send = item(QStringLiteral("sendReviewComments"))) != nullptr && send->property("enabled").toBool();
    }));
    ASSERT_TRUE(clickUntil([&] { return item(QStringLiteral("sendReviewComments")); },
                           [&] { return app.chatState("T").reviewComments.isEmpty(); }));
    ASSERT_TRUE(waitWithClock([&] { return !app.isBusy("T"); }, 20000));
    const QString input = agent.record().value("input").toString();
    EXPECT_TRUE(input.contains("Revue des modifications :")) << qPrintable(input);
    EXPECT_TRUE(input.contains("Pourquoi en capitales ?")) << qPrintable(input);
    EXPECT_TRUE(input.contains("Bloc <b>inutile</b>")) << qPrintable(input);
    EXPECT_FALSE(input.contains("À supprimer")) << qPrintable(input);
    for (const ReviewComment& comment : kept) EXPECT_TRUE(waitUntil([&] { return bubble(comment.id) == nullptr; }));
    EXPECT_TRUE(store().reviewComments("T").isEmpty());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// The turn's card keeps its title and its open button whole in the column that "Modifications"
// narrows: the undo button shows its arrow alone, and the buttons stay inside the card right of
// the title.
// build/screenshots/turn-summary-narrow.png
TEST_F(DiffReviewWindow, TurnCardTitleKeepsItsRoomInANarrowColumn)
{
    ASSERT_NO_FATAL_FAILURE(seed(QStringLiteral("T-m1")));
    AppModel& app = makeModel();
    app.selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    openWindow(app);
    QQuickItem* card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = item(QStringLiteral("turn-summary"))) != nullptr; }, 20000));
    const auto textIn = [](QQuickItem* root) {
        return findItem(root, [](QQuickItem* candidate) { return candidate->property("truncated").isValid(); });
    };
    QQuickItem* title = findItem(card, [](QQuickItem* candidate) {
        return candidate->property("text").toString() == QStringLiteral("2 fichiers modifiés");
    });
    QQuickItem* undo = item(QStringLiteral("undo-turn-changes"));
    QQuickItem* open = item(QStringLiteral("open-turn-changes"));
    ASSERT_TRUE(title && undo && open);
    const auto sceneRect = [](QQuickItem* shown) {
        return shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
    };
    const auto check = [&](const char* column, bool undoText) {
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        EXPECT_FALSE(title->property("truncated").toBool()) << column << ": " << title->width();
        EXPECT_FALSE(textIn(open)->property("truncated").toBool()) << column << ": " << open->width();
        EXPECT_EQ(textIn(undo)->isVisible(), undoText) << column;
        EXPECT_FALSE(undoText && textIn(undo)->property("truncated").toBool()) << column;
        const QRectF cardRect = sceneRect(card), titleRect = sceneRect(title);
        const QRectF undoRect = sceneRect(undo), openRect = sceneRect(open);
        EXPECT_GE(undoRect.left(), titleRect.left() + title->implicitWidth() + 10) << column;
        EXPECT_GE(openRect.left(), undoRect.right() + 10) << column;
        EXPECT_LE(openRect.right(), cardRect.right() - 11 + 0.5) << column;
    };
    check("wide column", true);

    // The review beside the chat leaves the column about 430 points wide.
    QTest::mouseMove(window, QPoint(500, 400));
    click(railButton(QStringLiteral("Modifications")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("continuousDiffReview")) != nullptr; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return card->width() < 500; })) << card->width();
    check("narrow column", false);

    const QString shots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    QTest::mouseMove(window, QPoint(500, 600));
    EXPECT_TRUE(picture().save(shots + "/turn-summary-narrow.png"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// build/screenshots/modifications-{unified,split}.png: "Modifications" after a turn that edited
// code in two files, added one and touched the notes, with a pending comment.
TEST_F(DiffReviewWindow, ModificationsScreenshots)
{
    keepOnlyFixtureRows();
    folder = Sandbox::home() + "/project";
    GitRepo repo(folder);
    repo.write("src/parser.py", "import re\n\n\ndef tokens(text):\n    \"\"\"Split on blanks.\"\"\"\n"
                                "    return text.split()\n\n\ndef parse(text):\n    words = tokens(text)\n"
                                "    if not words:\n        return None\n    return {\"head\": words[0], \"rest\": words[1:]}\n");
    repo.write("README.md", "# Outil\n\nLit une commande et la découpe.\n\n## Usage\n\n    outil \"texte\"\n");
    repo.write("src/main.c", "#include <stdio.h>\n\nint main(void)\n{\n    printf(\"bonjour\\n\");\n    return 0;\n}\n");
    repo.write("src/lexer.cpp",
               "// Découpe une ligne de commande en mots.\n#include \"lexer.hpp\"\n\n#include <cctype>\n\n"
               "namespace outil {\n\n/* Les guillemets gardent les blancs. */\nstd::vector<std::string> Lexer::words(const "
               "std::string& line) const\n{\n    std::vector<std::string> out;\n    std::string current;\n"
               "    bool quoted = false;\n    for (char c : line) {\n        if (c == '\"') {\n"
               "            quoted = !quoted;\n            continue;\n        }\n"
               "        if (!quoted && std::isspace(static_cast<unsigned char>(c))) {\n"
               "            if (!current.empty()) out.push_back(std::move(current));\n            current.clear();\n"
               "        } else {\n            current += c;\n        }\n    }\n"
               "    if (!current.empty()) out.push_back(current);\n    return out; // 0 mot pour une ligne vide\n}\n\n"
               "} // namespace outil\n");
    repo.commitAll();
    const Host local{hostID, QStringLiteral("Ce Mac"), std::nullopt, "/"};
    TurnChanges changes;
    changes.messageID = QStringLiteral("T-m2");
    changes.threadID = QStringLiteral("T");
    changes.capturedAt = Date{1'700'000'002.0};
    changes.beforeTree = captureTurnTree(local, folder);
    repo.write("src/parser.py", "import re\n\nBLANKS = re.compile(r\"\\s+\")\n\n\ndef tokens(text):\n"
                                "    \"\"\"Split on runs of blanks, quotes kept together.\"\"\"\n"
                                "    return [t for t in BLANKS.split(text.strip()) if t]\n\n\ndef parse(text):\n"
                                "    words = tokens(text)\n    if not words:\n        raise ValueError(\"empty command\")\n"
                                "    return {\"head\": words[0], \"rest\": words[1:]}\n");
    repo.write("src/quotes.py", "def unquote(word):\n    if len(word) >= 2 and word[0] == word[-1] == '\"':\n"
                                "        return word[1:-1]\n    return word\n");
    repo.write("README.md", "# Outil\n\nLit une commande, la découpe et signale une commande vide.\n\n## Usage\n\n"
                            "    outil \"texte\"\n");
    repo.write("src/main.c", "#include <stdio.h>\n\nint main(int argc, char** argv)\n{\n"
                             "    printf(\"bonjour %s\\n\", argc > 1 ? argv[1] : \"\");\n    return 0;\n}\n");
    changes.afterTree = captureTurnTree(local, folder);
    ASSERT_TRUE(changes.beforeTree && changes.afterTree);
    changes.files = {{"README.md", "modified", 1, 1},
                     {"src/main.c", "modified", 2, 2},
                     {"src/parser.py", "modified", 5, 3},
                     {"src/quotes.py", "added", 4, 0}};
    addThread("T", 1'800'000'100.0, hostID, folder);
    store().save(ChatMessage{"T-m1", "T", "user", "Signale les commandes vides", Date{1'700'000'000.0}});
    store().save(ChatMessage{"T-m2", "T", "assistant", "C’est fait.", Date{1'700'000'001.0}});
    store().save(changes);

    AppModel& app = makeModel();
    app.selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    app.addReviewComment("T", "src/main.c", "new", 5, "", "Et si argv[1] contient un retour à la ligne ?");
    ContinuousReviewModel* rows = openModifications(app);
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < 4; ++i)
            if (!rows->sectionPreview(i)) return false;
        return true;
    }, 20000));
    const QString shots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    // The pointer leaves the rail button that opened the review: its tooltip would cover the pictures.
    QTest::mouseMove(window, QPoint(500, 400));
    EXPECT_TRUE(picture().save(shots + "/modifications-unified.png"));

    // review-comment-editor.png: a remark being written under an added line of the parser.
    QQuickItem* line = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (line = lineRow("src/parser.py", "addition")) != nullptr; }));
    rows->openEditor(line->property("index").toInt(), QString());
    QQuickItem* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = item(QStringLiteral("diffCommentField"))) != nullptr; }));
    field->setProperty("text", QStringLiteral("Un nom plus parlant que BLANKS ?"));
    EXPECT_TRUE(picture().save(shots + "/review-comment-editor.png"));
    // review-comment-sent.png: "Ajouter" makes it a bubble; the bar and the composer count two.
    ASSERT_TRUE(clickUntil([&] { return item(QStringLiteral("diffCommentAdd")); },
                           [&] { return app.chatState("T").reviewComments.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("diffCommentField")) == nullptr; }));
    EXPECT_TRUE(picture().save(shots + "/review-comment-sent.png"));

    ASSERT_TRUE(clickUntil([&] { return item(QStringLiteral("toolbarButton-diffLayout")); },
                           [&] { return pane()->diffLayout() == "split"; }));
    EXPECT_TRUE(picture().save(shots + "/modifications-split.png"));

    // code-pane-cpp.png: a C++ source in the project's files, coloured.
    pane()->openTab(CodePaneMode::projectFiles, QStringLiteral("src/lexer.cpp"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return pane()->viewerKind() == "source" && pane()->selectedPath() == "src/lexer.cpp" &&
                   pane()->contents().contains("namespace");
        },
        20000))
        << qPrintable(pane()->viewerKind());
    EXPECT_TRUE(picture().save(shots + "/code-pane-cpp.png"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

class RemoteDiffReviewWindow : public DiffReviewWindow {
protected:
    void SetUp() override
    {
        DiffReviewWindow::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
    }
    void TearDown() override
    {
        SshServer::closeMasterConnections();
        DiffReviewWindow::TearDown();
        if (!remoteFolder.isEmpty()) RemoteFolder::remove(remoteFolder);
    }
    QString remoteFolder;
};

// A chat on an ssh machine: its turn's diff is read there through ssh and shows as rows, and the
// header offers no opening in a local application.
TEST_F(RemoteDiffReviewWindow, ATurnOnAnSshMachineLoadsThroughSsh)
{
    keepOnlyFixtureRows();
    remoteFolder = RemoteFolder::create(QStringLiteral("projet distant"));
    RemoteFolder::run(remoteFolder, "git init -q && printf 'avant\\nstable\\n' > notes.txt && git add notes.txt"
                                    " && git -c user.name=t -c user.email=t@t commit -qm one");
    const Host remote{remoteHostID, QStringLiteral("Distant"), SshServer::alias(), QStringLiteral("/home/zudev-test")};
    TurnChanges changes;
    changes.messageID = QStringLiteral("T-m2");
    changes.threadID = QStringLiteral("T");
    changes.capturedAt = Date{1'700'000'002.0};
    changes.beforeTree = captureTurnTree(remote, remoteFolder);
    RemoteFolder::run(remoteFolder, "printf 'après\\nstable\\n' > notes.txt && printf 'nouveau\\n' > new.txt");
    changes.afterTree = captureTurnTree(remote, remoteFolder);
    ASSERT_TRUE(changes.beforeTree && changes.afterTree);
    ASSERT_NE(*changes.beforeTree, *changes.afterTree);
    changes.files = {{"new.txt", "added", 1, 0}, {"notes.txt", "modified", 1, 1}};
    addThread("T", 1'800'000'100.0, remoteHostID, remoteFolder);
    store().save(ChatMessage{"T-m1", "T", "user", "Modifie les notes", Date{1'700'000'000.0}});
    store().save(ChatMessage{"T-m2", "T", "assistant", "Fait.", Date{1'700'000'001.0}});
    store().save(changes);

    AppModel& app = makeModel();
    ContinuousReviewModel* rows = openModifications(app);
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(waitUntil([&] { return rows->sectionPreview(1).has_value(); }, 30000));
    for (const int section : {0, 1}) {
        const std::optional<FilePreview> preview = rows->sectionPreview(section);
        ASSERT_TRUE(preview);
        EXPECT_FALSE(preview->failed) << qPrintable(preview->display);
        EXPECT_TRUE(preview->isDiff()) << qPrintable(preview->display);
    }
    EXPECT_FALSE(rows->local());
    ASSERT_TRUE(waitUntil([&] { return lineRow("notes.txt", "addition") && lineRow("notes.txt", "deletion"); }));
    EXPECT_NE(lineRow("new.txt", "addition"), nullptr);
    EXPECT_EQ(item(QStringLiteral("openInDefaultApplication")), nullptr);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}
} // namespace
