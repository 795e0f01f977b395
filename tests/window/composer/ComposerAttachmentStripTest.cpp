/*
 * Checks how draft attachments become tiles in the composer: which kind of tile each gets, what
 * titles and sizes read like, and how the list model reports changes. The model is given whole
 * lists, and spies on its signals show whether it worked out the smallest change or started over.
 * The attachments are mostly plain descriptions with made-up paths.
 */
#include "window/composer/ComposerAttachmentStrip.h"

#include "app/ZudevLocalization.h"
#include "platform/Paths.h"
#include "state/chats/Attachments.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// Creates no file: without a path the attachment merely points to its name under /tmp.
DraftAttachment attachment(const QString& id, const QString& name, const QString& mime, const QString& path = QString())
{
    return {id, name, path.isEmpty() ? QStringLiteral("/tmp/") + name : path, mime, 1234};
}

TEST(ComposerAttachmentTiles, KindByTypeThenPastedText)
{
    // Taken from the store itself, so kind() is tried on what addText() really produces.
    const DraftAttachment pasted = AttachmentStore::addText(QString(6000, u'x'));
    const struct {
        const char* name;
        DraftAttachment attachment;
        ComposerAttachmentTiles::Kind expected;
    } cases[] = {
        {"image, even missing", attachment("1", "a.png", "image/png", "/no/such/a.png"), ComposerAttachmentTiles::Kind::image},
        {"capital type is a file", attachment("2", "a.png", "Image/PNG"), ComposerAttachmentTiles::Kind::file},
        {"text from disk", attachment("3", "notes.txt", "text/plain"), ComposerAttachmentTiles::Kind::file},
        {"pasted text", pasted, ComposerAttachmentTiles::Kind::pastedText},
        {"pdf", attachment("4", "r.pdf", "application/pdf"), ComposerAttachmentTiles::Kind::file},
    };
    for (const auto& c : cases) EXPECT_EQ(ComposerAttachmentTiles::kind(c.attachment), c.expected) << c.name;
}

TEST(ComposerAttachmentTiles, TitlesAndSizes)
{
    EXPECT_EQ(ComposerAttachmentTiles::pastedTextTitle(QStringLiteral("Texte collé.txt")), QStringLiteral("Texte collé"));
    // Three characters are fewer than the four of ".txt", and the title comes out empty.
    EXPECT_EQ(ComposerAttachmentTiles::pastedTextTitle(QStringLiteral("a.t")), QString());
    // The tiles use the app's one size formatter: decimal units.
    EXPECT_TRUE(ZudevLocalization::fileSize(1'500'000).startsWith(QStringLiteral("1")));
    // 1,500,000 bytes are 1.5 in decimal units but about 1.43 in binary ones, so the digit 5 tells
    // them apart. The separator is left open because it varies with the language.
    EXPECT_TRUE(ZudevLocalization::fileSize(1'500'000).contains(u'5'));
    // 1,572,864 is 1.5 * 1024 * 1024, about 1.57 in decimal units, and must not read like 1.5.
    EXPECT_NE(ZudevLocalization::fileSize(1'500'000), ZudevLocalization::fileSize(1'572'864));
}

TEST(ComposerAttachmentStripModel, TilesOfAttachmentsThatStayAreKept)
{
    ComposerAttachmentStripModel model;
    const DraftAttachment a = attachment("a", "a.png", "image/png");
    const DraftAttachment b = attachment("b", "b.pdf", "application/pdf");
    const DraftAttachment c = attachment("c", "c.txt", "text/plain");
    model.setAttachments({a, b});
    // Attached after the first fill, so the counts cover later changes only.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setAttachments({a, b, c});
    model.setAttachments({b, c});
    // Adding c is the one insertion and dropping a the one removal; b stays in place throughout.
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(model.attachments(), (QList<DraftAttachment>{b, c}));
    model.setAttachments({c, b});
    // The same attachments in another order are reported as a reset.
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.attachments(), (QList<DraftAttachment>{c, b}));

    // Fetched after the last change, since a reset invalidates earlier indexes. Row 0 is now c.
    const QModelIndex first = model.index(0);
    EXPECT_EQ(model.data(first, ComposerAttachmentStripModel::KindRole), QStringLiteral("file"));
    EXPECT_EQ(model.data(first, ComposerAttachmentStripModel::SymbolRole), QStringLiteral("doc.text"));
    EXPECT_EQ(model.data(first, ComposerAttachmentStripModel::RemoveLabelRole), QStringLiteral("Retirer c.txt"));
    EXPECT_EQ(model.accessibilityLabel(), QStringLiteral("Pièces jointes : 2"));
}
} // namespace
