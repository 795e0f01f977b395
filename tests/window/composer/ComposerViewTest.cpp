/*
 * Drives a ComposerViewState bound to chat "T" of a test application model, from typing to what
 * ends up in the database. Typing enters through editorDraftChanged(), and send() then stores a
 * message, queues it while a turn runs, runs or completes a slash command, turns image mode on, or
 * just stops a dictation. Files that are pasted or dropped are copied by a worker, so tests settle
 * the copies or wait before they look at the model's attachments. A last test covers the functions
 * that name and write a dropped image, without any model.
 */
#include "window/composer/ComposerView.h"

#include "model/ZudevError.h"
#include "state/AppModelFixture.h"
#include "state/chats/Attachments.h"
#include "support/AttachmentCopies.h"
#include "support/FakeDictation.h"
#include "window/composer/ComposerDropTarget.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Chats "T" and "U"; "T" selected with its composer.
class ComposerViewTest : public AppModelTest {
protected:
    // The chats are added before the model is made, and the composer is bound once the selection
    // of "T" has loaded, so each test starts from a settled chat.
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Turns start only in an existing folder.
        QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
        clock.setReadingStep(0.001);
        addThread("T");
        addThread("U");
        makeModel();
        model().selectThread("T");
        ASSERT_TRUE(waitForSelectionLoad());
        composer = std::make_unique<ComposerViewState>();
        composer->setModel(&model());
        composer->setThreadID("T");
        // The fakes are shared with the platform object, so a test can reach the recogniser's
        // handler and reset the fakes between cases.
        composer->dictation()->setPlatform(fakeDictationPlatform(dictation));
    }
    void TearDown() override
    {
        // The composer holds a pointer to the model and has to go first. Waiting for the thread
        // pool afterwards keeps leftover background work from running into the base fixture's
        // teardown.
        composer.reset();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // As the editor reports typing.
    void type(const QString& text) { composer->editorDraftChanged(text); }
    // Writes a file inside the sandbox and returns its path; the content matters just to the tests
    // that pass their own.
    QString file(const QString& name, const QByteArray& bytes = "content")
    {
        const QString path = Sandbox::temp() + QStringLiteral("/files/") + name;
        Sandbox::writeFile(path, bytes);
        return path;
    }
    // The names of the attachments that have reached the model; a file still being copied is not
    // among them.
    QStringList attachmentNames()
    {
        QStringList names;
        for (const DraftAttachment& attachment : model().draftAttachments()) names.append(attachment.name);
        return names;
    }
    // Counts the messages of "T" through a database object of its own, so it shows what was really
    // stored and not what the model holds in memory.
    int storedMessages() { return int(Database(std::nullopt, true).messages("T").size()); }
    // Starts a turn in "T" with a first message. An ASSERT in a helper leaves the helper alone, so
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    void makeBusy()
    {
        ASSERT_TRUE(model().sendMessage("Premier", "T", false));
        ASSERT_TRUE(model().isBusy("T"));
    }

    std::shared_ptr<DictationFakes> dictation = std::make_shared<DictationFakes>();
    std::unique_ptr<ComposerViewState> composer;
};

TEST_F(ComposerViewTest, CanSendNeedsTextAnAttachmentOrAReviewComment)
{
    EXPECT_FALSE(composer->canSend());
    // Spaces, tabs and line breaks do not count as text.
    type(QStringLiteral(" \n\t "));
    EXPECT_FALSE(composer->canSend());
    type(QStringLiteral("Bonjour"));
    EXPECT_TRUE(composer->canSend());
    type(QString());
    // The draft is empty again here, so it is the review comment that makes sending possible.
    model().addReviewComment("T", "a.cpp", "new", 3, "int x;", "Pourquoi ?");
    EXPECT_TRUE(composer->canSend());
    EXPECT_EQ(composer->reviewCommentText(), QStringLiteral("1 remarque"));
    for (int line = 4; line < 6; ++line) model().addReviewComment("T", "a.cpp", "new", line, "x", "Et ici ?");
    EXPECT_EQ(composer->reviewCommentText(), QStringLiteral("3 remarques"));
    // The remark count takes room beside the model menu: its own width plus a gap of 5.
    EXPECT_GT(composer->modelControlWidth(), composer->modelMenuWidth() + 5);
}

TEST_F(ComposerViewTest, ReturnSendsAnAcceptedMessageAndEmptiesTheEditor)
{
    type(QStringLiteral("Bonjour"));
    // Taken before the send, because the editor learns that it must empty itself through a change
    // of this token.
    const int token = composer->editorResetToken();
    composer->send();
    EXPECT_EQ(storedMessages(), 1);
    EXPECT_EQ(composer->text(), QString());
    // The model's clearing and the accepted send both empty the editor.
    EXPECT_GT(composer->editorResetToken(), token);
    // The runtime may start after send() has returned, so the test waits for it instead of ending
    // in the middle of the start.
    EXPECT_TRUE(waitUntil([&] { return runtimes.last("T") != nullptr; }));
}

TEST_F(ComposerViewTest, ABlankDraftIsRefusedByTheModelAndStays)
{
    type(QStringLiteral("  \n"));
    // A refused send must not lose what was typed: the draft stays, spaces included, in the
    // composer as well as in the model.
    composer->send();
    EXPECT_EQ(storedMessages(), 0);
    EXPECT_EQ(composer->text(), QStringLiteral("  \n"));
    EXPECT_EQ(model().composer(), QStringLiteral("  \n"));
}

TEST_F(ComposerViewTest, WhileATurnRunsReturnQueues)
{
    ASSERT_NO_FATAL_FAILURE(makeBusy());
    // A blank draft is refused by the queue too.
    type(QStringLiteral("  "));
    composer->send();
    EXPECT_TRUE(model().chatState("T").queuedMessages.isEmpty());
    type(QStringLiteral("Ensuite"));
    // The running turn makes send() put the text in the queue, and the draft is emptied as after a
    // normal send.
    composer->send();
    ASSERT_EQ(model().chatState("T").queuedMessages.size(), 1);
    EXPECT_EQ(model().chatState("T").queuedMessages.first().text, QStringLiteral("Ensuite"));
    EXPECT_EQ(composer->text(), QString());
}

TEST_F(ComposerViewTest, NothingHappensWhileAnotherChatIsSelected)
{
    type(QStringLiteral("Bonjour"));
    // The composer stays bound to "T" while the model now selects "U". Sending would act on a chat
    // the user is no longer looking at, so send() does nothing.
    model().selectThread("U");
    ASSERT_TRUE(waitForSelectionLoad());
    composer->send();
    EXPECT_EQ(storedMessages(), 0);
}

TEST_F(ComposerViewTest, ImageModeFollowsTheRequestAndItsDismissal)
{
    // Replaces the recogniser of image requests with a simple prefix test, so the cases below do
    // not depend on its real wording.
    composer->setDirectImageRequest([](const QString& text) { return text.startsWith(QLatin1String("Dessine")); });
    type(QStringLiteral("Dessine un chat"));
    EXPECT_TRUE(composer->imageMode());
    // Turning the mode off by hand is remembered while the draft remains a request, so further
    // typing does not bring it back.
    composer->setImageMode(false);
    type(QStringLiteral("Dessine un chat roux"));
    EXPECT_FALSE(composer->imageMode());
    // Return on the request turns image mode on again instead of sending.
    composer->send();
    EXPECT_TRUE(composer->imageMode());
    EXPECT_EQ(storedMessages(), 0);
    composer->setImageMode(false);
    // Emptying the draft forgets the dismissal, and the next request turns the mode on again.
    type(QString());
    type(QStringLiteral("Dessine"));
    EXPECT_TRUE(composer->imageMode());

    // A PDF among the references keeps the request from being sent.
    composer->setImageReady(true);
    composer->setImageModelID(QStringLiteral("google/image"));
    EXPECT_TRUE(composer->canSend());
    // The check already counts a reference whose copy has not landed, so there is no moment at
    // which the PDF could slip through.
    model().addAttachment(QUrl::fromLocalFile(file("r.pdf")));
    EXPECT_FALSE(composer->canSend()) << "already while it is copied";
    settleAttachmentCopies();
    EXPECT_FALSE(composer->canSend());
    composer->send();
    EXPECT_EQ(storedMessages(), 0);
}

TEST_F(ComposerViewTest, AnImageRequestWhileATurnRunsIsQueuedWithItsRequest)
{
    ASSERT_NO_FATAL_FAILURE(makeBusy());
    // Turned on by hand, since this text is not recognised as a request.
    composer->setImageMode(true);
    composer->setImageReady(true);
    composer->setImageModelID(QStringLiteral("google/image"));
    type(QStringLiteral("Un phare"));
    composer->send();
    ASSERT_EQ(model().chatState("T").queuedMessages.size(), 1);
    // The queued message carries the model id with it, so the request no longer depends on the
    // composer's settings, and image mode goes off.
    EXPECT_EQ(model().chatState("T").queuedMessages.first().imageRequest,
              (ImageGenerationRequest{QStringLiteral("google/image"), std::nullopt}));
    EXPECT_FALSE(composer->imageMode());
}

TEST_F(ComposerViewTest, SlashCommandsRunCompleteOrShowTheError)
{
    QStringList goals;
    // What the goal handler answers: true means that the goal was taken and the draft may go,
    // false that it must stay.
    bool accept = true;
    const auto slashGoal = [&](const QString& argument) {
        goals.append(argument);
        return accept;
    };
    composer->setSlashGoal(slashGoal);

    // The menu for "/" offers goal and then help, so one Down picks help and two wrap round to
    // goal. Return on goal completes it to "/goal " because it takes an argument, whereas help
    // opens at once. A command typed in full runs in any case, with the spaces around its argument
    // removed.
    const struct {
        const char* name;
        QStringList keys; // typed text, then "down", "escape" or "return"
        const char* text;
        bool help;
        QStringList goals;
    } cases[] = {
        {"/ then Return completes the goal", {"/", "return"}, "/goal ", false, {}},
        {"Down Down wraps back to goal", {"/", "down", "down", "return"}, "/goal ", false, {}},
        {"Down picks help", {"/", "down", "return"}, "", true, {}},
        {"a hidden menu still completes", {"/h", "escape", "return"}, "", true, {}},
        {"/goal runs with no argument", {"/goal", "return"}, "", false, {""}},
        {"the argument is trimmed", {"/Goal  Finish the migration ", "return"}, "", false, {"Finish the migration"}},
        {"help drops its argument", {"/help anything", "return"}, "", true, {}},
        {"a leading space is a message", {" /goal x", "escape"}, " /goal x", false, {}},
    };
    for (const auto& c : cases) {
        // The composer is shared by the cases, so the recorded goals and the help panel are reset;
        // typing replaces the draft itself.
        goals.clear();
        composer->setShowSlashHelp(false);
        for (const QString& key : c.keys) {
            if (key == QLatin1String("return")) composer->send();
            else if (key == QLatin1String("down")) composer->slashArrow(1);
            else if (key == QLatin1String("escape")) composer->slashEscape();
            else type(key);
        }
        EXPECT_EQ(composer->text(), QString::fromUtf8(c.text)) << c.name;
        // The model keeps its own copy of the draft, and both must agree after a completion or a
        // clearing.
        EXPECT_EQ(model().composer(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(composer->showSlashHelp(), c.help) << c.name;
        EXPECT_EQ(goals, c.goals) << c.name;
    }
    // Nothing that begins with a slash may leave as a message, not even a command that was
    // completed or run.
    EXPECT_EQ(storedMessages(), 0);

    // A refused goal keeps its text in the editor so that the user can correct it.
    accept = false;
    type(QStringLiteral("/goal Refusé"));
    composer->send();
    EXPECT_EQ(composer->text(), QStringLiteral("/goal Refusé"));

    type(QStringLiteral("/x"));
    // An unknown command is neither sent nor cleared: it sets an error, which the next change of
    // the draft removes.
    composer->send();
    EXPECT_EQ(composer->slashError(), ComposerSlash::unknownCommandText);
    EXPECT_FALSE(composer->slashArrow(1)) << "no menu: the caret moves";
    type(QStringLiteral("/x "));
    EXPECT_EQ(composer->slashError(), std::nullopt);
}

TEST_F(ComposerViewTest, TheModelsRevisionsLoadOrEmptyTheDraft)
{
    type(QStringLiteral("Brouillon"));
    model().sendMessage(QStringLiteral("Ailleurs"), "T", false);
    // A send that did not take the composer's draft leaves it; a clear revision empties it.
    EXPECT_EQ(composer->text(), QStringLiteral("Brouillon"));
    // The token is read after the unrelated send, so the difference below belongs to the queueing
    // alone.
    const int token = composer->editorResetToken();
    // Queueing the composer's own text takes the draft, so the model's clear revision empties the
    // editor and raises the token by exactly one.
    model().queueComposerMessage(QStringLiteral("Brouillon"), std::nullopt);
    EXPECT_EQ(composer->text(), QString());
    EXPECT_EQ(composer->editorResetToken(), token + 1);
}

TEST_F(ComposerViewTest, DictationAppendsToTheDraftAndReturnOnlyStopsIt)
{
    const struct {
        const char* draft;
        const char* expected;
    } cases[] = {{"Bonjour", "Bonjour le monde"}, {"Bonjour ", "Bonjour le monde"}, {"", "le monde"}};
    // The spoken text is joined with a single space, which is left out when the draft is empty or
    // already ends with one.
    for (const auto& c : cases) {
        *dictation = DictationFakes();
        type(QString::fromUtf8(c.draft));
        composer->toggleDictation();
        ASSERT_TRUE(composer->dictating());
        EXPECT_FALSE(composer->sendEnabled());
        // Stands in for the recogniser: a result arrives through the handler that the service
        // registered, and it reaches the editor and the model's draft together.
        dictation->handler(SpeechResult{QStringLiteral("le monde"), false}, std::nullopt);
        EXPECT_EQ(composer->text(), QString::fromUtf8(c.expected));
        EXPECT_EQ(model().composer(), QString::fromUtf8(c.expected));
        // While dictating, Return asks the service to finish and sends nothing, so that words
        // still on their way are not cut off from the message.
        composer->send();
        EXPECT_EQ(composer->dictation()->state(), ComposerDictationService::State::finishing);
        EXPECT_EQ(storedMessages(), 0);
        // No last result ever comes from the fake, so moving the clock forward by 6 is what ends
        // the finishing state.
        clock.advance(6);
        EXPECT_FALSE(composer->dictating());
    }
}

TEST_F(ComposerViewTest, ExpandingPastedTextPutsItBackIntoTheDraft)
{
    const struct {
        const char* draft;
        const char* expected;
    } cases[] = {{"", "collé"}, {"Résumé :", "Résumé :\ncollé"}, {"Ligne\n", "Ligne\ncollé"}};
    // The pasted text goes on a line of its own: a line break is added unless the draft is empty
    // or already ends with one.
    for (const auto& c : cases) {
        model().addPastedTextAttachment(QStringLiteral("collé"));
        settleAttachmentCopies();
        ASSERT_EQ(model().draftAttachments().size(), 1);
        // Copied before the expansion, because the id and the path are still needed once the
        // attachment is gone.
        const DraftAttachment pasted = model().draftAttachments().first();
        type(QString::fromUtf8(c.draft));
        composer->expandPastedTextAttachment(pasted.id);
        EXPECT_EQ(composer->text(), QString::fromUtf8(c.expected));
        EXPECT_TRUE(model().draftAttachments().isEmpty());
        // Once its text is back in the draft the stored copy has no use, so it is deleted with the
        // attachment.
        EXPECT_FALSE(QFile::exists(pasted.localPath));
    }

    // Two ways for the stored text to be unreadable: the file is gone, or its bytes are not valid
    // UTF-8. Either one must report an error and leave both the attachment and the draft as they
    // were, so that nothing is lost.
    for (const bool missing : {true, false}) {
        // Cleared for each round, so the error found below is the one this expansion raised.
        model().setErrorText(std::nullopt);
        model().addPastedTextAttachment(QStringLiteral("texte"));
        settleAttachmentCopies();
        const DraftAttachment pasted = model().draftAttachments().first();
        if (missing) QFile::remove(pasted.localPath);
        else Sandbox::writeFile(pasted.localPath, QByteArray("\xff\xfe bad", 6));
        type(QStringLiteral("Avant"));
        composer->expandPastedTextAttachment(pasted.id);
        EXPECT_TRUE(model().errorText().has_value()) << missing;
        EXPECT_EQ(model().draftAttachments().size(), 1) << missing;
        EXPECT_EQ(composer->text(), QStringLiteral("Avant"));
        // Removed by hand because the failed expansion kept it; the next round expects its own
        // attachment to be the first.
        model().removeDraftAttachment(pasted.id);
    }
}

TEST_F(ComposerViewTest, PastedFilesWinOverAClipboardImage)
{
    // The clipboard takes ownership of this object in setMimeData(), which is why it is never
    // deleted here.
    auto* data = new QMimeData;
    // A web address sits between two local files: it is skipped without stopping the second file
    // from being added, and the image data is ignored because files were found.
    data->setUrls({QUrl::fromLocalFile(file("one.txt")), QUrl(QStringLiteral("https://example.com/x.png")),
                   QUrl::fromLocalFile(file("two.txt"))});
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    data->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(data);
    composer->pasteAttachments(QUrl(), false);
    settleAttachmentCopies();
    EXPECT_EQ(attachmentNames(), (QStringList{"one.txt", "two.txt"}));

    // A picture in a format other than PNG or JPEG is stored as PNG.
    auto* bitmap = new QMimeData;
    // Encodes the picture as BMP under its own type and sets no image object, so the paste has to
    // decode these bytes and write them again.
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    bitmap->setData(QStringLiteral("image/bmp"), bmp);
    QGuiApplication::clipboard()->setMimeData(bitmap);
    composer->pasteAttachments(QUrl(), false);
    settleAttachmentCopies();
    ASSERT_EQ(model().draftAttachments().size(), 3);
    EXPECT_EQ(model().draftAttachments().last().name, QStringLiteral("Image collée.png"));
    EXPECT_EQ(model().draftAttachments().last().mimeType, QStringLiteral("image/png"));
}

TEST_F(ComposerViewTest, DroppedFilesAndImagesBecomeAttachments)
{
    // The missing file is in the middle, which shows that one failure does not hold back the files
    // after it.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(file("a.txt")), QUrl::fromLocalFile(Sandbox::temp() + "/gone.txt"),
                   QUrl::fromLocalFile(file("c.txt"))});
    EXPECT_TRUE(composer->receiveDroppedAttachments(files));
    settleAttachmentCopies();
    EXPECT_EQ(attachmentNames(), (QStringList{"a.txt", "c.txt"}));
    EXPECT_TRUE(model().errorText().has_value()) << "the vanished file is reported";

    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/page"))});
    // False tells the caller that the drop was not taken.
    EXPECT_FALSE(composer->receiveDroppedAttachments(web)) << "an address alone is ignored";

    QMimeData photo;
    photo.setData(QStringLiteral("image/jpeg"), "jpeg bytes");
    // The address gives just the name: its last segment "photo" with an extension from the image's
    // type becomes "photo.jpeg". The bytes come from the drop itself.
    photo.setUrls({QUrl(QStringLiteral("https://example.com/images/photo"))});
    EXPECT_TRUE(composer->receiveDroppedAttachments(photo));
    // The picture is first written to a temporary folder in the background and then copied, so its
    // attachment arrives some time after the drop was accepted.
    ASSERT_TRUE(waitUntil([&] { return model().draftAttachments().size() == 3; }));
    EXPECT_EQ(model().draftAttachments().last().name, QStringLiteral("photo.jpeg"));
    // Waits for the pool so that the removal of the temporary folder has also had its chance to
    // run.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("zudev-drop-*")}, QDir::Dirs).isEmpty());

    // The chat was left while the picture was being written: nothing is attached to either.
    QMimeData late;
    late.setData(QStringLiteral("image/png"), "png bytes");
    EXPECT_TRUE(composer->receiveDroppedAttachments(late));
    // Selecting "U" straight after the drop leaves no time for the result to reach "T", which is
    // the situation under test.
    model().selectThread("U");
    settleAttachmentCopies();
    ASSERT_TRUE(waitForSelectionLoad());
    // Delivers whatever the background work queued for the main thread; a wrong attachment would
    // appear here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model().draftAttachments().isEmpty());
    model().selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(model().draftAttachments().size(), 3);
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({QStringLiteral("zudev-drop-*")}, QDir::Dirs).isEmpty());
}

// A 2 GiB file dropped on the composer: its chip shows at once, the window keeps answering
// while the file is copied, and a Return pressed meanwhile sends once the copy has landed.
TEST_F(ComposerViewTest, ABigDroppedFileIsCopiedOffTheWindowAndTheSendWaitsForIt)
{
    const QString path = file(QStringLiteral("grand.bin"), QByteArray());
    // The cast has to come before the shift: 2 << 30 is 2147483648, one more than a 32-bit int can
    // hold.
    constexpr qint64 size = qint64(2) << 30;
    {
        // Sparse: it takes no room here, only its copy does.
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::ReadWrite));
        ASSERT_EQ(::ftruncate(big.handle(), size), 0);
    }

    // The watchdog: the longest time the main thread went without running its timer.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    bool watching = true;
    QTimer watchdog;
    watchdog.setInterval(5);
    // The timer is due every 5 ms, and restart() returns the time since the previous tick, so a
    // blocked event loop shows up as one long interval.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (watching) longestStall = std::max(longestStall, sinceTick.restart());
    });
    // Landing ends the watch, before the send it lets go.
    QObject::connect(&model(), &AppModel::draftAttachmentsChanged, [&] {
        if (!watching) return;
        longestStall = std::max(longestStall, sinceTick.elapsed());
        watching = false;
    });
    sinceTick.start();
    watchdog.start();

    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(path)});
    EXPECT_TRUE(composer->receiveDroppedAttachments(drop));
    ASSERT_EQ(composer->attachments()->count(), 1) << "the chip shows at once";
    const DraftAttachment chip = composer->attachments()->attachments().first();
    EXPECT_EQ(chip.name, QStringLiteral("grand.bin"));
    EXPECT_EQ(chip.byteCount, size);
    // The chip belongs to the composer while the copy runs; the model receives the attachment when
    // it has landed. canSend() counts the chip already, before any text is typed.
    EXPECT_TRUE(model().draftAttachments().isEmpty());
    EXPECT_TRUE(composer->canSend());

    type(QStringLiteral("Voici le fichier"));
    // The send is kept for later instead of being refused, and the draft stays visible until it
    // really leaves.
    composer->send();
    EXPECT_EQ(storedMessages(), 0) << "the send waits for the copy";
    EXPECT_EQ(composer->text(), QStringLiteral("Voici le fichier"));

    // The long limit is for slow disks, as the copy of 2 GiB takes real room and time. Waiting
    // runs the event loop, which the watchdog needs.
    ASSERT_TRUE(waitUntil([&] { return !model().copiesAttachments(QStringLiteral("T")); }, 300000));
    watchdog.stop();
    // A freeze, not a speed figure: copying on the main thread stalled it for the whole copy
    // (seconds); the bound leaves room for a machine busy with the rest of the suite.
    EXPECT_LT(longestStall, 1000) << "the main thread stalled for " << longestStall << " ms";

    EXPECT_EQ(storedMessages(), 1);
    EXPECT_EQ(composer->text(), QString());
    // Read from the database, so this shows that the message left with its file: one attachment,
    // at full size, inside the attachment store and not at the path it was dropped from.
    const QList<ChatAttachment> sent = Database(std::nullopt, true).attachments(QStringLiteral("T"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().name, QStringLiteral("grand.bin"));
    EXPECT_EQ(QFileInfo(sent.first().localPath).size(), size);
    EXPECT_TRUE(sent.first().localPath.startsWith(AttachmentStore::directory() + u'/'));
    EXPECT_TRUE(waitUntil([&] { return runtimes.last("T") != nullptr; }));
}

// Chips whose copy fails or that the user removes while the worker is busy: the failure shows
// and takes its chip away, a removed chip's copy is deleted, and the waiting send gives up.
TEST_F(ComposerViewTest, AFailedOrRemovedCopyTakesItsChipAway)
{
    const QString vanishing = file(QStringLiteral("note.txt"));
    const QString removed = file(QStringLiteral("garde.txt"));
    // Holds the copy worker, so that both copies are still to come.
    QSemaphore release;
    // A first job that blocks on the semaphore keeps the worker busy, so the two copies queue
    // behind it. It ends by throwing, so it never has to produce an attachment, and its empty
    // callback ignores the failure.
    AttachmentCopyQueue::start(
        [&]() -> DraftAttachment {
            release.acquire();
            throw ZudevError::processFailed(QStringLiteral("retenue"));
        },
        [](const AttachmentCopyQueue::Result&) {});

    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(vanishing), QUrl::fromLocalFile(removed)});
    EXPECT_TRUE(composer->receiveDroppedAttachments(drop));
    ASSERT_EQ(composer->attachments()->count(), 2);
    type(QStringLiteral("Avec les notes"));
    // This send now waits for both copies.
    composer->send();
    // The last chip is "garde.txt", removed before its copy has begun.
    composer->removeAttachment(composer->attachments()->attachments().last().id);
    EXPECT_EQ(composer->attachments()->count(), 1);
    // Unreadable by the time its copy runs (the suite may run as root, which reads any mode).
    ASSERT_TRUE(QFile::remove(vanishing));
    // Has to come before the settling, which waits for copies that are stuck behind the blocked
    // job.
    release.release();
    settleAttachmentCopies();

    EXPECT_EQ(composer->attachments()->count(), 0);
    EXPECT_TRUE(model().draftAttachments().isEmpty());
    // The error names the file that failed, not the one the user removed.
    EXPECT_EQ(model().errorText(), QStringLiteral("Lecture impossible : note.txt"));
    EXPECT_TRUE(QDir(AttachmentStore::directory()).entryList(QDir::Files).isEmpty()) << "the removed chip's copy went";
    // Sending the text without the file would change what the user meant, so the waiting send is
    // dropped and the draft kept for another try.
    EXPECT_EQ(storedMessages(), 0) << "the message would have lost its file";
    EXPECT_EQ(composer->text(), QStringLiteral("Avec les notes"));
}

TEST(ComposerDrop, DroppedImagesAreWrittenInAPrivateFolder)
{
    // The name is the last part of the suggested path, with "Image" in place of an empty name or
    // "..". An extension that already denotes an image is kept as written, as in "shot.PNG";
    // otherwise one is derived from the type, with "png" for an unknown type.
    const struct {
        const char* suggested;
        const char* format;
        const char* expected;
    } names[] = {{"photo", "image/jpeg", "photo.jpeg"}, {"", "image/png", "Image.png"},
                 {"..", "image/webp", "Image.webp"}, {"shot.PNG", "image/png", "shot.PNG"},
                 {"a/b/c", "image/x-unknown", "c.png"}, {"scan", "image/tiff", "scan.tiff"}};
    for (const auto& c : names)
        EXPECT_EQ(ComposerDrop::fileName(QString::fromUtf8(c.suggested), QString::fromUtf8(c.format)),
                  QString::fromUtf8(c.expected));

    // Each write makes a folder of its own below the given parent and returns the folder along
    // with the file's path, so that removeFolder() can later delete both.
    const ComposerDrop::Written written = ComposerDrop::writeImage("bytes", QStringLiteral("Image.png"), QDir::tempPath());
    ASSERT_EQ(written.error, std::nullopt);
    EXPECT_TRUE(QFileInfo(written.folder).fileName().startsWith(QLatin1String("zudev-drop-")));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(written.folder).constData(), &status), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. 0700
    // leaves the folder to its owner, which matters in a temporary directory shared by several
    // users.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(Sandbox::readFile(written.path), QByteArray("bytes"));
    ComposerDrop::removeFolder(written.folder);
    EXPECT_FALSE(QFileInfo::exists(written.folder));

    // The parent does not exist and is not created: the failure comes back in the error field,
    // which callers check before using the path.
    const ComposerDrop::Written failed =
        ComposerDrop::writeImage("bytes", QStringLiteral("Image.png"), Sandbox::temp() + QStringLiteral("/missing"));
    EXPECT_TRUE(failed.error.has_value());
}
} // namespace
