/*
 * Checks how AppModel keeps each chat's unsent work: composer text, attachments and review
 * comments. Tests edit through the model, push the fixture's clock past the save delay, then
 * compare the model's state with what a separate connection reads from the same database file.
 * Selecting a chat and adding attachments both need waiting for, with waitForSelectionLoad() and
 * settleAttachmentCopies(), before their results are looked at. SQL triggers put into that file
 * count the draft writes or make them fail.
 */
#include "state/AppModelFixture.h"

#include "model/StoreFixture.h"
#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"
#include "state/chats/Attachments.h"
#include "support/AttachmentCopies.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>

namespace {
const QString chatA = QStringLiteral("A");
const QString chatB = QStringLiteral("B");

// Returns a copy, so a list taken before a deletion can still be compared afterwards. It is also
// called with an unknown chat id, for which chatState() is expected to give an empty list.
QList<ReviewComment> commentsOf(AppModel& model, const QString& threadID)
{
    return model.chatState(threadID).reviewComments;
}
} // namespace

// Helpers that read the database open a connection of their own, so they see what was committed
// and not what the model merely holds in memory.
class AppModelDrafts : public AppModelTest {
protected:
    // Two chats, A selected with its first page loaded.
    AppModel& modelWithSelectedChat()
    {
        addThread(chatA);
        addThread(chatB);
        AppModel& made = makeModel();
        made.selectThread(chatA);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a reference.
        EXPECT_TRUE(waitForSelectionLoad());
        return made;
    }

    // Counts every write that touches a chat's draft row (insert, update or delete).
    void countDraftWrites()
    {
        store(); // the schema first
        RawConnection raw(Database::defaultPath());
        // The triggers live in the database file, so they also log writes made through the model's
        // own connection. A trigger can only be created on an existing table, hence the schema
        // first. A failing ASSERT leaves this helper but not the calling test.
        ASSERT_TRUE(raw.exec(QStringLiteral(
            "CREATE TABLE draft_writes (thread_id TEXT);"
            "CREATE TRIGGER count_insert AFTER INSERT ON drafts BEGIN INSERT INTO draft_writes VALUES (new.thread_id); END;"
            "CREATE TRIGGER count_update AFTER UPDATE ON drafts BEGIN INSERT INTO draft_writes VALUES (new.thread_id); END;"
            "CREATE TRIGGER count_delete AFTER DELETE ON drafts BEGIN INSERT INTO draft_writes VALUES (old.thread_id); END;")))
            << qPrintable(raw.lastError);
    }
    // Gives the running total since countDraftWrites(), which must have been called first because
    // it creates the table. The id is pasted into the SQL text, so it must not contain a quote.
    int draftWrites(const QString& threadID)
    {
        RawConnection raw(Database::defaultPath());
        return raw.value("SELECT COUNT(*) FROM draft_writes WHERE thread_id='" + threadID + "'").toInt();
    }
    // The draft as stored, read through a connection of its own.
    Database::Draft storedDraft(const QString& threadID) { return Database(std::nullopt, true).draft(threadID); }

    QString writeSourceFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = Sandbox::temp() + "/sources/" + name;
        Sandbox::writeFile(path, bytes);
        return path;
    }
};

// A is saved through the delayed path and B through the immediate one, so that both kinds of write
// are read back by the second model.
TEST_F(AppModelDrafts, DraftsAndReviewCommentsSurviveANewModelOnTheSameFiles)
{
    AppModel& model = modelWithSelectedChat();
    model.updateComposerDraft("Corrige le test", chatA);
    model.addPastedTextAttachment(QString(3000, QLatin1Char('z')));
    settleAttachmentCopies();
    ASSERT_EQ(model.draftAttachments().size(), 1);
    const QList<DraftAttachment> attachments = model.draftAttachments();
    // The spaces and the newline around the remark are there to be trimmed: it is expected back as
    // "Renomme x".
    model.addReviewComment(chatA, "src/main.cpp", "new", 12, "int x = 0;", "  Renomme x \n");
    model.updateComposerDraft("Brouillon de B", chatB);
    // Lets the delayed write of A's text happen before the model goes away, so the test does not
    // depend on what the destructor saves.
    clock.advance(0.35);

    destroyModel();
    AppModel& reopened = makeModel();
    // "lastSelectedThreadID" brings A back; its draft comes from the store.
    ASSERT_EQ(reopened.selectedThreadID(), chatA);
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(reopened.composer(), "Corrige le test");
    EXPECT_EQ(reopened.draftAttachments(), attachments);
    const QList<ReviewComment> comments = commentsOf(reopened, chatA);
    ASSERT_EQ(comments.size(), 1);
    EXPECT_EQ(comments.first().text, "Renomme x");
    EXPECT_EQ(comments.first().filePath, "src/main.cpp");
    EXPECT_EQ(comments.first().lineNumber, 12);

    reopened.selectThread(chatB);
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(reopened.composer(), "Brouillon de B");
    EXPECT_TRUE(reopened.draftAttachments().isEmpty());
}

TEST_F(AppModelDrafts, TheSelectedChatsDraftIsWrittenOnceAfterTheLastQuickEdit)
{
    countDraftWrites();
    AppModel& model = modelWithSelectedChat();

    const int revision = model.composerMutationRevision();
    model.updateComposerDraft("a", chatA);
    clock.advance(0.3);
    model.updateComposerDraft("ab", chatA);
    clock.advance(0.3);
    model.updateComposerDraft("abc", chatA);
    clock.advance(0.3);
    EXPECT_EQ(draftWrites(chatA), 0) << "each edit postpones the write";
    EXPECT_EQ(model.composerMutationRevision(), revision + 3);
    clock.advance(0.1);
    EXPECT_EQ(draftWrites(chatA), 1);
    EXPECT_EQ(storedDraft(chatA).text, "abc");

    // A character typed and deleted again leaves the stored draft as it is.
    model.updateComposerDraft("abcd", chatA);
    // Returning to the stored text saves the write, but both edits still raise the mutation
    // revision. Three edits before, these two and the clearing below make the six expected at the
    // end.
    model.updateComposerDraft("abc", chatA);
    clock.advance(1);
    EXPECT_EQ(draftWrites(chatA), 1);

    // Clearing a stored draft removes its row.
    model.updateComposerDraft("", chatA);
    clock.advance(0.35);
    // The second write is the DELETE, logged by count_delete; the first was the write of "abc".
    EXPECT_EQ(draftWrites(chatA), 2);
    EXPECT_EQ(storedDraft(chatA), Database::Draft());

    // The same text sent again by the editor is no edit.
    EXPECT_EQ(model.composerMutationRevision(), revision + 6);
    model.updateComposerDraft("", chatA);
    EXPECT_EQ(model.composerMutationRevision(), revision + 6);
}

// Tries three ways to save an empty composer: the delayed save, the direct one and leaving the
// chat. The triggers fire once per affected row, so a DELETE that matched no row would not be
// counted.
TEST_F(AppModelDrafts, EmptyComposersOfChatsWithoutADraftWriteNothing)
{
    countDraftWrites();
    AppModel& model = modelWithSelectedChat();
    model.scheduleDraftSave();
    model.persistCurrentDraft();
    clock.advance(1);
    model.selectThread(chatB); // leaving A persists its (empty) composer
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(draftWrites(chatA), 0);
}

TEST_F(AppModelDrafts, OtherChatsAreWrittenAtOnceAndUnknownChatsIgnored)
{
    countDraftWrites();
    AppModel& model = modelWithSelectedChat();
    // This edit is left waiting on purpose: the calls for B and for the unknown chat must neither
    // write it early into the wrong chat nor cancel its timer.
    model.updateComposerDraft("en attente", chatA);
    const int revision = model.composerMutationRevision();

    model.updateComposerDraft("pour B", chatB);
    EXPECT_EQ(storedDraft(chatB).text, "pour B") << "no debounce for a chat that is not shown";
    EXPECT_EQ(model.composer(), "en attente");
    // The revision follows the composer on screen, so an edit to B's draft leaves it alone.
    EXPECT_EQ(model.composerMutationRevision(), revision);

    model.updateComposerDraft("perdu", "UNKNOWN");
    clock.advance(1);
    EXPECT_EQ(draftWrites("UNKNOWN"), 0);
    EXPECT_EQ(storedDraft(chatA).text, "en attente") << "the unknown chat cancelled nothing";
}

// Covers the race between reading the stored draft and the user typing. Selecting a chat starts
// the read, and text entered before the result arrives must win, both in the composer and later in
// the store.
TEST_F(AppModelDrafts, AStaleStoredDraftIsNotAppliedOverANewerComposerChange)
{
    struct Case {
        const char* name;
        bool typeBeforeTheDraftArrives;
        QString composer;
        // Goes up when a stored draft is put into the composer: 1 if it was applied, 0 if the
        // typing came first.
        int composerLoadRevision;
    };
    const Case cases[] = {
        {"stored draft applied", false, "ancien brouillon", 1},
        {"typing wins", true, "nouveau texte", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addThread(chatA);
        // Both cases start from the same stored text, so only the moment of typing differs.
        store().saveDraft(chatA, "ancien brouillon", {});
        AppModel& model = makeModel();
        model.selectThread(chatA);
        // The stored draft reaches the main thread only once events are processed.
        if (c.typeBeforeTheDraftArrives) model.updateComposerDraft("nouveau texte", chatA);
        ASSERT_TRUE(waitForSelectionLoad());
        EXPECT_EQ(model.composer(), c.composer);
        EXPECT_EQ(model.chatState(chatA).composerLoadRevision, c.composerLoadRevision);
        // Looked at before the save delay has run. It is set only when the stored draft was taken
        // in; after early typing it stays empty until the new text is saved.
        EXPECT_EQ(model.chatState(chatA).lastPersistedDraft.has_value(), !c.typeBeforeTheDraftArrives);
        clock.advance(0.35);
        EXPECT_EQ(storedDraft(chatA).text, c.composer);
        destroyModel();
        // Without this the next model would select A by itself from the remembered id, and the
        // draft could start loading before the case's own selectThread().
        UserDefaults::shared().remove("lastSelectedThreadID");
    }
}

// The stored file is named by the attachment's id plus the last extension in lower case: "Rapport
// Final.PDF" gives ".pdf", "notes.tar.gz" gives only ".gz" and "LISEZMOI" gives none. The name
// shown to the user keeps its original form.
TEST_F(AppModelDrafts, AttachmentsAreCopiedUnderAttachmentsWithTheirStoredNames)
{
    AppModel& model = modelWithSelectedChat();
    const QString report = writeSourceFile("Rapport Final.PDF", "%PDF-1.4");
    const QString archive = writeSourceFile("notes.tar.gz", "gz");
    const QString bare = writeSourceFile("LISEZMOI", "texte");
    QMimeData image;
    image.setData("image/png", QByteArray("\x89PNG\r\n\x1a\n", 8));

    model.addAttachment(QUrl::fromLocalFile(report));
    model.addAttachment(QUrl::fromLocalFile(archive));
    model.addAttachment(QUrl::fromLocalFile(bare));
    model.addPasteboardImage(&image);
    model.addPastedTextAttachment("Première ligne\n" + QString(2000, QLatin1Char('x')));
    settleAttachmentCopies();
    EXPECT_EQ(model.errorText(), std::nullopt);

    struct Expected {
        QString name;
        QString extension; // of the stored file, "" for none
        QString mimeType;
        qint64 byteCount;
    };
    // The sizes are the lengths of the contents written above: 8 for "%PDF-1.4", 2 for "gz", 5 for
    // "texte". A file without extension is expected as application/octet-stream even though it
    // holds text.
    const Expected expected[] = {
        {"Rapport Final.PDF", ".pdf", "application/pdf", 8},
        {"notes.tar.gz", ".gz", "application/gzip", 2},
        {"LISEZMOI", "", "application/octet-stream", 5},
    };
    const QList<DraftAttachment> attachments = model.draftAttachments();
    // Attachments keep the order in which they were added: three files, the image, then the pasted
    // text. The indexes below rely on it, and so does the comparison with the stored list.
    ASSERT_EQ(attachments.size(), 5);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        const DraftAttachment& attachment = attachments.at(i);
        EXPECT_TRUE(isUUIDText(attachment.id));
        EXPECT_EQ(attachment.name, expected[i].name);
        EXPECT_EQ(attachment.localPath, AttachmentStore::directory() + "/" + attachment.id + expected[i].extension);
        // The same path again through storedAttachmentName(), so that this function and the paths
        // the model produces cannot drift apart.
        EXPECT_EQ(attachment.localPath, AttachmentStore::directory() + "/" +
                                            storedAttachmentName(attachment.id, attachment.name));
        EXPECT_EQ(attachment.mimeType, expected[i].mimeType);
        EXPECT_EQ(attachment.byteCount, expected[i].byteCount);
        EXPECT_TRUE(QFile::exists(attachment.localPath));
    }
    EXPECT_EQ(attachments.at(3).localPath, AttachmentStore::directory() + "/image-" + attachments.at(3).id + ".png");
    EXPECT_EQ(attachments.at(3).mimeType, "image/png");
    EXPECT_TRUE(attachments.at(4).isPastedText());
    EXPECT_TRUE(attachments.at(4).localPath.startsWith(AttachmentStore::directory() + "/"));

    // The composer's attachments are a draft like its text.
    clock.advance(0.35);
    EXPECT_EQ(storedDraft(chatA).attachments, attachments);
}

TEST_F(AppModelDrafts, AttachmentFailuresReachErrorTextAndAddNothing)
{
    AppModel& model = modelWithSelectedChat();
    const QMimeData textOnly;
    struct Case {
        const char* name;
        std::function<void()> add;
        // Only the start is compared, because the text for a missing file goes on after the colon.
        QString errorStart;
    };
    const Case cases[] = {
        {"empty pasteboard", [&] { model.addPasteboardImage(&textOnly); }, "Aucune image dans le presse-papiers."},
        {"no pasteboard", [&] { model.addPasteboardImage(nullptr); }, "Aucune image dans le presse-papiers."},
        {"missing file", [&] { model.addAttachment(QUrl::fromLocalFile(Sandbox::temp() + "/absent.txt")); },
         "Lecture impossible : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, otherwise the message of the previous one could satisfy the
        // checks.
        model.setErrorText(std::nullopt);
        c.add();
        settleAttachmentCopies();
        ASSERT_TRUE(model.errorText());
        EXPECT_TRUE(model.errorText()->startsWith(c.errorStart)) << qPrintable(*model.errorText());
        EXPECT_TRUE(model.draftAttachments().isEmpty());
    }
}

// A copied file may be named by the draft being edited and by messages already sent. Removing it
// from the draft deletes the file only if no sent message still points to the same path.
TEST_F(AppModelDrafts, RemovingADraftAttachmentDeletesItsFileOnlyWhenNothingElseNamesIt)
{
    addThread("OTHER");
    AppModel& model = modelWithSelectedChat();
    model.addPastedTextAttachment(QString(3000, QLatin1Char('a')));
    model.addPastedTextAttachment(QString(3000, QLatin1Char('b')));
    settleAttachmentCopies();
    // Copies, since both are still needed after the model has dropped them from its list.
    const DraftAttachment own = model.draftAttachments().at(0);
    const DraftAttachment shared = model.draftAttachments().at(1);
    // The draft is stored first: the store naming the file must not keep it alive.
    model.persistCurrentDraft();
    ASSERT_EQ(storedDraft(chatA).attachments.size(), 2);
    // A message of another chat was sent with the same stored file.
    model.database()->save(ChatMessage{"M1", "OTHER", "user", "voir pièce jointe", Date{1'700'000'000.0}});
    // This row carries the same localPath as the draft's second attachment, which is what must
    // keep the file on disk.
    model.database()->save(ChatAttachment{"ATT", "M1", "OTHER", shared.name, shared.localPath, shared.mimeType,
                                          shared.byteCount});

    model.removeDraftAttachment("UNKNOWN");
    EXPECT_EQ(model.draftAttachments().size(), 2);

    model.removeDraftAttachment(own.id);
    EXPECT_EQ(model.draftAttachments(), QList<DraftAttachment>{shared});
    EXPECT_FALSE(QFile::exists(own.localPath));
    // Read without moving the clock: a removal is stored at once and does not wait for the save
    // delay. The file is gone by then, so a row still naming it would point to nothing.
    EXPECT_EQ(storedDraft(chatA).attachments, QList<DraftAttachment>{shared});

    model.removeDraftAttachment(shared.id);
    EXPECT_TRUE(model.draftAttachments().isEmpty());
    EXPECT_TRUE(QFile::exists(shared.localPath)) << "still attached to a sent message";
}

// A refused comment leaves no trace: no entry, no new revision and no error text. An accepted one
// is trimmed, dated, given a UUID and stored.
TEST_F(AppModelDrafts, ReviewCommentsAreCheckedStoredAndDeleted)
{
    AppModel& model = modelWithSelectedChat();
    struct Case {
        const char* name;
        QString threadID;
        QString side;
        qint64 line;
        QString remark;
    };
    const Case ignored[] = {
        {"blank remark", chatA, "new", 3, " \n\t"},
        {"line 0", chatA, "old", 0, "remarque"},
        {"negative line", chatA, "old", -4, "remarque"},
        {"unknown side", chatA, "both", 3, "remarque"},
        {"unknown chat", "UNKNOWN", "new", 3, "remarque"},
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        model.addReviewComment(c.threadID, "a.cpp", c.side, c.line, "code", c.remark);
        EXPECT_TRUE(commentsOf(model, c.threadID).isEmpty());
        EXPECT_EQ(model.chatState(c.threadID).reviewRevision, 0);
        EXPECT_EQ(model.errorText(), std::nullopt);
    }

    clock.advance(1);
    model.addReviewComment(chatA, "a.cpp", "old", 1, "ancien();", "Pourquoi ?");
    // Gives the two comments different dates, so the check of createdAt against clock.now() can
    // only fit the second.
    clock.advance(1);
    model.addReviewComment(chatA, "b.cpp", "new", 40, "nouveau();", "\tGarde ce nom\n");
    const QList<ReviewComment> comments = commentsOf(model, chatA);
    ASSERT_EQ(comments.size(), 2);
    EXPECT_EQ(comments.at(0).text, "Pourquoi ?");
    EXPECT_EQ(comments.at(1).text, "Garde ce nom");
    EXPECT_EQ(comments.at(1).side, "new");
    EXPECT_EQ(comments.at(1).code, "nouveau();");
    EXPECT_EQ(comments.at(1).createdAt, clock.now());
    EXPECT_TRUE(isUUIDText(comments.at(1).id));
    // One step for each accepted comment; the five refused ones added nothing. The deletion below
    // makes it 3.
    EXPECT_EQ(model.chatState(chatA).reviewRevision, 2);

    model.deleteReviewComment(comments.at(0).id, chatA);
    EXPECT_EQ(commentsOf(model, chatA), QList<ReviewComment>{comments.at(1)});
    EXPECT_EQ(model.chatState(chatA).reviewRevision, 3);
    EXPECT_EQ(Database(std::nullopt, true).reviewComments(chatA), QList<ReviewComment>{comments.at(1)});
}

// After a failed write the composer keeps its text and the last persisted draft keeps its old
// value, so the text still counts as unsaved and the next attempt writes it. A refused review
// comment, by contrast, is not kept in memory.
TEST_F(AppModelDrafts, StoreFailuresKeepTheEditAndAreRetried)
{
    AppModel& model = modelWithSelectedChat();
    {
        RawConnection raw(Database::defaultPath());
        // RAISE(ABORT) makes the INSERT fail with the given message, which the model is expected
        // to pass on unchanged as its error text.
        ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse_drafts BEFORE INSERT ON drafts BEGIN SELECT RAISE(ABORT, 'brouillon refusé'); END;"
                             "CREATE TRIGGER refuse_comments BEFORE INSERT ON review_comments BEGIN SELECT RAISE(ABORT, 'commentaire refusé'); END;"));
    }
    model.updateComposerDraft("texte", chatA);
    clock.advance(0.35);
    EXPECT_EQ(model.errorText(), "brouillon refusé");
    EXPECT_EQ(model.composer(), "texte");
    EXPECT_EQ(model.chatState(chatA).lastPersistedDraft, DraftSnapshot()) << "still the empty draft read at selection";

    model.addReviewComment(chatA, "a.cpp", "new", 2, "x", "remarque");
    EXPECT_EQ(model.errorText(), "commentaire refusé");
    EXPECT_TRUE(commentsOf(model, chatA).isEmpty());
    EXPECT_EQ(model.chatState(chatA).reviewRevision, 0);

    {
        RawConnection raw(Database::defaultPath());
        // Only the draft trigger is dropped, as only the draft is retried.
        ASSERT_TRUE(raw.exec("DROP TRIGGER refuse_drafts;"));
    }
    model.persistCurrentDraft();
    EXPECT_EQ(storedDraft(chatA).text, "texte") << "the same draft is written at the next attempt";
}
