/*
 * Runs the attachment store against real files in a sandbox and checks names, bytes, modes and
 * error texts on disk. The first tests follow files, pasted images and pasted text into the store,
 * then a streamed digest with a cancelled and a missing-file case. The fixture further down adds a
 * database, because deletion is decided by two things together: where the path really leads, and
 * whether a message attachment, a draft or a queued message still names the file. Those tests
 * write straight into the store folder and then ask for removal, so they do not depend on the
 * adding code.
 */
#include "state/chats/Attachments.h"

#include "model/StoreFixture.h"
#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "support/Checks.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A failed stat gives -1, which equals no expected mode, so a missing file fails the comparison.
// The mask 07777 keeps the setuid, setgid and sticky bits too, so a match with 0600 also proves
// that none of them is set.
int modeOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return -1;
    return status.st_mode & 07777;
}

// Hidden entries are listed as well, so a leftover dot-named temporary file would show up in the
// counts. A folder that does not exist gives an empty list.
QStringList storedFiles()
{
    return QDir(AttachmentStore::directory()).entryList(QDir::Files | QDir::Hidden);
}

// Upper case on purpose in the expectations: the extension is lowered ("Mp4.MP4" gives ".mp4")
// while the id must come through unchanged.
const QString id = QStringLiteral("0F8E4D2C-1B3A-4C5D-8E9F-A0B1C2D3E4F5");

} // namespace

TEST(AttachmentNames, StoredNameKeepsOnlyShortAlphanumericExtensions)
{
    struct Case {
        const char* original;
        QString expected;
    };
    // The extension is what follows the last dot of the last path component, lowered, and kept
    // only when it has 1 to 16 ASCII letters or digits. "archive.tar.gz" therefore keeps ".gz",
    // "README." has nothing to keep, and one bad character drops the whole extension instead of
    // being removed from it.
    const Case cases[] = {
        {"Rapport.PDF", id + ".pdf"},
        {"archive.tar.gz", id + ".gz"},
        {"README", id},
        {"README.", id},
        {"abcdefghijklmnop.abcdefghijklmnop", id + ".abcdefghijklmnop"},   // 16 characters
        {"x.abcdefghijklmnopq", id},                                      // 17
        {"photo.jpé", id},
        {"photo.tar-gz", id},
        {"photo.mp_4", id},
        {"photo.p g", id},
        {"photo.ｐｎｇ", id},                                              // full-width letters are not ASCII
        {"dossier.d/fichier", id},                                        // the dot is not in the last component
        {".bashrc", id + ".bashrc"},
        {"Mp4.MP4", id + ".mp4"},
        {"", id},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storedAttachmentName(id, QString::fromUtf8(c.original)), c.expected) << c.original;
}

TEST(AttachmentStore, AddCopiesARegularFilePrivately)
{
    // A folder made earlier with looser rights is tightened by the next add.
    ASSERT_TRUE(QDir().mkpath(AttachmentStore::directory()));
    // Qt writes permissions in hexadecimal groups for owner, user, group and others, so 0x7755 is
    // mode 0755 on disk.
    ASSERT_TRUE(QFile::setPermissions(AttachmentStore::directory(), QFileDevice::Permissions(0x7755)));

    struct Case {
        const char* fileName;
        const char* mimeType;
        const char* storedExtension;
    };
    const Case cases[] = {
        {"Rapport.PDF", "application/pdf", ".pdf"},
        {"notes.txt", "text/plain", ".txt"},
        {"archive.tar.gz", "application/gzip", ".gz"},
        {"Makefile", "application/octet-stream", ""},
        {"données.zzzunknown", "application/octet-stream", ".zzzunknown"},
        {"l'été 2026.png", "image/png", ".png"},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.fileName);
        const QString source = Sandbox::home() + QStringLiteral("/source/") + name;
        // The content carries the file name, so each case has different bytes and a copy taken
        // from the wrong source would be noticed.
        const QByteArray bytes = "contenu de " + name.toUtf8();
        Sandbox::writeFile(source, bytes);

        const DraftAttachment added = AttachmentStore::add(source);
        EXPECT_TRUE(isUUIDText(added.id)) << c.fileName;
        EXPECT_EQ(added.id, added.id.toUpper()) << c.fileName;
        EXPECT_EQ(added.name, name);
        // The original name lives only in the name field. On disk the file is called by its id
        // plus the filtered extension, so two sources with the same name cannot collide.
        EXPECT_EQ(added.localPath, AttachmentStore::directory() + u'/' + added.id + QLatin1String(c.storedExtension))
            << c.fileName;
        EXPECT_EQ(added.mimeType, QLatin1String(c.mimeType)) << c.fileName;
        // The size is counted in UTF-8 bytes, which differs from the character count for names
        // such as "données.zzzunknown".
        EXPECT_EQ(added.byteCount, bytes.size());
        EXPECT_EQ(Sandbox::readFile(added.localPath), bytes);
        EXPECT_EQ(modeOf(added.localPath), 0600) << c.fileName;
        EXPECT_EQ(Sandbox::readFile(source), bytes) << "the source is left as it was";
    }
    // The folder began at 0755, so 0700 here shows that adding a file also corrects a folder that
    // already existed.
    EXPECT_EQ(modeOf(AttachmentStore::directory()), 0700);
    // Exactly one file per case: no temporary file stays behind. The count relies on the folder
    // being empty when the test starts.
    EXPECT_EQ(storedFiles().size(), qsizetype(std::size(cases)));
}

TEST(AttachmentStore, AddRefusesWhatIsNotAReadableRegularFile)
{
    QDir().mkpath(Sandbox::home() + QStringLiteral("/Dossier"));
    // Opening a pipe for plain reading blocks until a writer appears, so the file type has to be
    // found out without such an open, or this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Sandbox::home() + QStringLiteral("/tube")).constData(), 0600), 0);
    struct Case {
        const char* name;
        QString path;
        QString error;
    };
    const Case cases[] = {
        {"folder", Sandbox::home() + QStringLiteral("/Dossier"), QStringLiteral("Seuls les fichiers réguliers peuvent être joints.")},
        {"named pipe", Sandbox::home() + QStringLiteral("/tube"), QStringLiteral("Seuls les fichiers réguliers peuvent être joints.")},
        {"missing file", Sandbox::home() + QStringLiteral("/absent.pdf"), QStringLiteral("Lecture impossible : absent.pdf")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorText([&] { AttachmentStore::add(c.path); }), c.error) << c.name;
        // Checked after each refusal, so a partial copy left by one case is reported under that
        // case's name.
        EXPECT_TRUE(storedFiles().isEmpty()) << c.name;
    }
}

TEST(AttachmentStore, PastedImageTakesPngThenJpegBytesUnchanged)
{
    // The lengths are given because the signatures hold bytes outside ASCII: 8 signature bytes
    // plus 9 of text make 17, and below 4 plus 10 make 14. Neither is a picture that can be
    // decoded, so the equality checks pass only if the bytes are stored as they came.
    const QByteArray png("\x89PNG\r\n\x1a\nPNG bytes", 17);
    const QByteArray jpeg("\xff\xd8\xff\xe0JPEG bytes", 14);
    struct Case {
        const char* name;
        QByteArray png, jpeg;
        QString extension, mimeType;
        QByteArray stored;
    };
    const Case cases[] = {
        {"both: PNG wins", png, jpeg, "png", "image/png", png},
        {"empty PNG falls through", QByteArray(), jpeg, "jpg", "image/jpeg", jpeg},
        {"PNG only", png, QByteArray(), "png", "image/png", png},
    };
    for (const Case& c : cases) {
        // Both formats are set in each case, even when the data is empty. The choice must
        // therefore look at the bytes: a check for the mere presence of image/png would pick the
        // empty PNG in the second case.
        QMimeData pasteboard;
        pasteboard.setData(QStringLiteral("image/png"), c.png);
        pasteboard.setData(QStringLiteral("image/jpeg"), c.jpeg);
        const DraftAttachment added = AttachmentStore::addPasteboardImage(pasteboard);
        EXPECT_EQ(added.name, QStringLiteral("Image collée.") + c.extension) << c.name;
        // The display name is the same for each pasted PNG, so the id in the file name is what
        // keeps the files apart.
        EXPECT_EQ(added.localPath, AttachmentStore::directory() + QStringLiteral("/image-") + added.id + u'.' + c.extension);
        EXPECT_EQ(added.mimeType, c.mimeType) << c.name;
        EXPECT_EQ(added.byteCount, c.stored.size()) << c.name;
        EXPECT_EQ(Sandbox::readFile(added.localPath), c.stored) << c.name;
        EXPECT_EQ(modeOf(added.localPath), 0600) << c.name;
    }

    QMimeData textOnly;
    textOnly.setText(QStringLiteral("pas une image"));
    EXPECT_EQ(errorText([&] { AttachmentStore::addPasteboardImage(textOnly); }),
              QStringLiteral("Aucune image dans le presse-papiers."));
    // Three cases, three files: the refused text-only paste added nothing.
    EXPECT_EQ(storedFiles().size(), qsizetype(std::size(cases)));
}

TEST(AttachmentStore, PastedTextIsNamedAfterItsFirstNonEmptyLine)
{
    const QString line250 = QString(250, u'a');
    struct Case {
        const char* name;
        QString text;
        QString title;
    };
    // The first line with any character in it is taken, then trimmed. A line of blanks counts as
    // that line and trims to nothing, which gives the default title instead of moving on to
    // "Bonjour". The cut is at 100 characters as a reader sees them: 99 b's plus e with its
    // combining accent make 100 characters in 101 code units, so the accent stays and the emoji
    // goes. Cutting at 100 code units would lose the accent.
    const Case cases[] = {
        {"leading empty lines", QStringLiteral("\n\nBonjour le monde\nsuite"), QStringLiteral("Bonjour le monde.txt")},
        {"blank first line", QStringLiteral("   \t\nBonjour"), QStringLiteral("Texte collé.txt")},
        {"empty text", QString(), QStringLiteral("Texte collé.txt")},
        {"trimmed", QStringLiteral("  Titre  \r\nsuite"), QStringLiteral("Titre.txt")},
        {"line separator", QStringLiteral("Un\u2028Deux"), QStringLiteral("Un.txt")},
        {"next line and form feed", QStringLiteral("\u0085\fTrois\u2029Quatre"), QStringLiteral("Trois.txt")},
        {"long line cut at 100", line250 + QStringLiteral("\nfin"), line250.left(100) + QStringLiteral(".txt")},
        {"cut counts characters, not code units", QString(99, u'b') + QStringLiteral("e\u0301\U0001F600x"),
         QString(99, u'b') + QStringLiteral("e\u0301.txt")},
    };
    // addText takes no date, so this clock must stay alive through the loop for the file names to
    // hold 2027-01-15.
    ManualClock clock(Date{1'800'000'000.0}); // 2027-01-15 08:00 UTC
    for (const Case& c : cases) {
        const DraftAttachment added = AttachmentStore::addText(c.text);
        EXPECT_EQ(added.name, c.title) << c.name;
        // The title never reaches the path. The day and the first eight characters of the id make
        // the file name, so pasted text cannot put separators or odd characters into it.
        EXPECT_EQ(added.localPath, AttachmentStore::directory() + QStringLiteral("/message-long-2027-01-15-")
                                       + added.id.left(8) + QStringLiteral(".txt"))
            << c.name;
        EXPECT_EQ(added.mimeType, QStringLiteral("text/plain"));
        EXPECT_TRUE(added.isPastedText()) << c.name;
        // Only the title is trimmed and cut. The file holds the whole text, with its leading empty
        // lines and its \r\n as pasted.
        EXPECT_EQ(Sandbox::readFile(added.localPath), c.text.toUtf8()) << c.name;
        EXPECT_EQ(modeOf(added.localPath), 0600) << c.name;
    }
    // One character but two bytes in UTF-8, so the count is of bytes written, not of characters.
    EXPECT_EQ(AttachmentStore::addText(QStringLiteral("é")).byteCount, 2);
    EXPECT_EQ(modeOf(AttachmentStore::directory()), 0700);
}

TEST(AttachmentStore, DigestStreamsTheFile)
{
    const QString empty = Sandbox::home() + QStringLiteral("/empty");
    Sandbox::writeFile(empty, QByteArray());
    // This is the SHA-256 of no input at all: a file with nothing to read still gives a digest and
    // a size of 0, not an error.
    EXPECT_EQ(attachmentDigest(empty),
              (AttachmentDigest{0, QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")}));

    // Several chunks, the last one partial.
    QByteArray large(2 * 1048576 + 123, 'z');
    // Changing bytes are scattered through the filler so that a chunk skipped, repeated or read
    // out of order alters the hash. The step of 4099 does not divide a power of two, so the marks
    // fall at different offsets from one chunk to the next.
    for (qsizetype i = 0; i < large.size(); i += 4099) large[i] = char(i % 251);
    const QString path = Sandbox::home() + QStringLiteral("/large.bin");
    Sandbox::writeFile(path, large);
    EXPECT_EQ(attachmentDigest(path),
              (AttachmentDigest{large.size(), QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex())}));

    // The stop is requested before the call and the file is readable, so the token alone can cause
    // the exception.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(attachmentDigest(path, cancelled.get_token()), CancellationError);
    EXPECT_FALSE(errorText([&] { attachmentDigest(Sandbox::home() + QStringLiteral("/absent")); }).isEmpty());
    EXPECT_THROW(attachmentDigest(Sandbox::home() + QStringLiteral("/absent")), ZudevError);
}

// ---- The reference-checked deletion ----

class AttachmentRemovalTest : public StoreTest {
protected:
    // The base class goes first because the lines after it use its store. Thread T and message M
    // are there for the cases to hang attachments, drafts and queue rows on, and the folder is
    // made here because the tests write into it without calling add.
    void SetUp() override
    {
        StoreTest::SetUp();
        savedThread(QStringLiteral("T"));
        store->save(message(QStringLiteral("M"), QStringLiteral("T"), 1'800'000'000.0));
        ASSERT_TRUE(QDir().mkpath(AttachmentStore::directory()));
    }

    // Writes six bytes, the size that draftFor states, and returns the path so that a case can
    // create its file and name it in one expression.
    static QString file(const QString& path)
    {
        Sandbox::writeFile(path, "octets");
        return path;
    }

    // Each call makes a new id, so two drafts of the same file share nothing but the path. A
    // reference must therefore be found by path.
    static DraftAttachment draftFor(const QString& path)
    {
        return {newIdentifier(), QStringLiteral("f.png"), path, QStringLiteral("image/png"), 6};
    }
};

TEST_F(AttachmentRemovalTest, DeletesOnlyUnreferencedFilesInsideTheStoreFolders)
{
    const QString attachments = AttachmentStore::directory();
    const QString outside = Sandbox::home() + QStringLiteral("/Documents");
    const QString cloudChat = cachesDirectory() + QStringLiteral("/CloudSync/Attachments/ACCOUNTDIGEST/CHATDIGEST");
    QDir().mkpath(outside);
    QDir().mkpath(cloudChat);

    struct Case {
        const char* name;
        std::function<QString()> arrange; // returns the path to ask about
        bool deleted;
        // Needed when the path asked about is a link or another spelling, or would not resolve
        // from the current folder. The check then looks at the real file.
        QString survivor = {};            // a file that must still exist afterwards (defaults to the path)
    };
    // Two refusals turn on how paths are compared. "Attachments/R.png" is relative and refused
    // although such a file is in the folder. ".../AttachmentsOld/S.png" begins with the same text
    // as the store folder, so a prefix test without the closing separator would wrongly accept it.
    const Case cases[] = {
        {"unreferenced attachment", [&] { return file(attachments + "/A.png"); }, true},
        {"unreferenced cloud cache file", [&] { return file(cloudChat + "/X.bin"); }, true},
        {"asked through '.'", [&] { return file(attachments + "/B.png").replace("/Attachments/", "/Attachments/./"); }, true},
        {"named by a message attachment",
         [&] {
             const QString path = file(attachments + "/C.png");
             ChatAttachment sent = attachment("C", "M", "T");
             sent.localPath = path;
             store->save(sent);
             return path;
         },
         false},
        {"named by a message attachment, asked through '..'",
         [&] {
             const QString path = file(attachments + "/C2.png");
             ChatAttachment sent = attachment("C2", "M", "T");
             sent.localPath = path;
             store->save(sent);
             // The database holds the plain path while the question uses "..". Comparing the two
             // as text would find no reference and delete a file that message M still shows.
             return attachments + "/../Attachments/C2.png";
         },
         false, attachments + "/C2.png"},
        {"named by a draft",
         [&] {
             const QString path = file(attachments + "/D.png");
             store->saveDraft("T", QString(), {draftFor(path)});
             return path;
         },
         false},
        {"named by a queued message",
         [&] {
             const QString path = file(attachments + "/Q.png");
             store->enqueueMessage("T", "plus tard", {draftFor(path)}, std::nullopt, {}, false);
             return path;
         },
         false},
        {"outside the folders", [&] { return file(outside + "/lettre.pdf"); }, false},
        {"outside through '..'", [&] { file(outside + "/dotdot.pdf"); return attachments + "/../../../home/Documents/dotdot.pdf"; },
         false, outside + "/dotdot.pdf"},
        {"a link inside pointing outside",
         [&] {
             // By name the link lies inside the store, but it leads to a file outside. The call
             // must return false and the target must survive.
             const QString target = file(outside + "/cible.pdf");
             QFile::link(target, attachments + "/lien.pdf");
             return attachments + "/lien.pdf";
         },
         false, outside + "/cible.pdf"},
        {"a linked folder inside leading outside",
         [&] {
             // Here the last component is an ordinary file and its parent is the link, so looking
             // only at the file itself would not reveal that the path leaves the store.
             file(outside + "/par-dossier.pdf");
             QFile::link(outside, attachments + "/dossier-lie");
             return attachments + "/dossier-lie/par-dossier.pdf";
         },
         false, outside + "/par-dossier.pdf"},
        {"a folder", [&] { QDir().mkpath(attachments + "/sous-dossier"); return attachments + "/sous-dossier"; }, false},
        {"a relative path", [&] { file(attachments + "/R.png"); return QString("Attachments/R.png"); }, false,
         attachments + "/R.png"},
        {"a sibling folder whose name extends the folder's",
         [&] { return file(applicationSupportDirectory() + "/AttachmentsOld/S.png"); }, false},
    };
    // Each case is arranged just before it is asked about, in folders shared by the whole loop, so
    // the file names must differ from case to case.
    for (const Case& c : cases) {
        const QString path = c.arrange();
        EXPECT_EQ(AttachmentStore::removeUnreferencedFile(path, *store), c.deleted) << c.name;
        if (c.deleted) EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
        else EXPECT_TRUE(QFileInfo::exists(c.survivor.isEmpty() ? path : c.survivor)) << c.name;
    }
    // A file that is already gone gives false, not an exception.
    EXPECT_FALSE(AttachmentStore::removeUnreferencedFile(attachments + "/absent.png", *store));
}

TEST_F(AttachmentRemovalTest, ReferencesOfEveryChatCountAndGoneReferencesFreeTheFile)
{
    savedThread(QStringLiteral("U"));
    const QString path = file(AttachmentStore::directory() + QStringLiteral("/shared.png"));
    store->saveDraft(QStringLiteral("U"), QStringLiteral("brouillon"), {draftFor(path)});
    const QueuedMessage queued =
        store->enqueueMessage(QStringLiteral("T"), QStringLiteral("attente"), {draftFor(path)}, std::nullopt, {}, false);

    // The file has two references in two threads, and they are removed one at a time. Each refusal
    // must leave the file whole for the next question.
    EXPECT_FALSE(AttachmentStore::removeUnreferencedFile(path, *store)) << "draft of U and queue of T";
    // Saving an empty text with no attachments is how the draft of U lets go of the file.
    store->saveDraft(QStringLiteral("U"), QString(), {});
    EXPECT_FALSE(AttachmentStore::removeUnreferencedFile(path, *store)) << "queue of T";
    store->deleteQueuedMessage(queued.id);
    EXPECT_TRUE(AttachmentStore::removeUnreferencedFile(path, *store));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(AttachmentRemovalTest, AnUnreadableQueueRowKeepsTheFile)
{
    const QString path = file(AttachmentStore::directory() + QStringLiteral("/Z.png"));
    // A raw connection is used to plant text that is not JSON in the column. The qualifier is
    // needed because the local variable hides the fixture's own path.
    RawConnection raw(this->path);
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO queued_messages (id,thread_id,text,attachments_json,created_at,position)"
                                        " VALUES ('QX','T','x','pas du JSON',0,1)")))
        << qPrintable(raw.lastError);
    // Nobody can tell which files a broken row names, so the call throws instead of treating the
    // row as naming none. The file must still be there afterwards.
    EXPECT_THROW(AttachmentStore::removeUnreferencedFile(path, *store), ZudevError);
    EXPECT_TRUE(QFileInfo::exists(path));
}
