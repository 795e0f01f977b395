#include "app/ZudevApp.h"
#include "cloud/api/CloudClientSupport.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "settings/cloud/SharedAttachmentFixtures.h"
#include "support/QuickItems.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>

namespace {

// A row state over the loopback server's account, as the cloud page makes it.
class SharedAttachmentRow : public SharedAttachmentServerTest {
protected:
    std::unique_ptr<CloudSharedAttachmentRowState> makeRow(const CloudAttachmentMetadata& attachment)
    {
        auto row = std::make_unique<CloudSharedAttachmentRowState>();
        row->setAccess(access.get());
        row->setChatID(chatID);
        row->setAttachment(attachment);
        return row;
    }

    // Saves to `destination` and waits for the end of the save.
    void saveAndWait(CloudSharedAttachmentRowState& row, const QString& destination)
    {
        QSignalSpy finished(&row, &CloudSharedAttachmentRowState::saveFinished);
        row.save(QUrl::fromLocalFile(destination));
        EXPECT_TRUE(row.busy());
        ASSERT_TRUE(finished.wait(30000)) << "enregistrement sans fin";
        EXPECT_FALSE(row.busy());
    }
};

TEST_F(SharedAttachmentRow, SavesACopyThroughTheCacheAndReplacesTheDestination)
{
    const QByteArray pdf = samplePDF();
    const CloudAttachmentMetadata metadata = upload(pdfID, "Devis 2026.pdf", "application/pdf", pdf);
    auto row = makeRow(metadata);
    EXPECT_EQ(row->symbol(), "doc");
    EXPECT_EQ(row->name(), "Devis 2026.pdf");
    EXPECT_FALSE(row->sizeText().isEmpty());

    // Shown: a file that is no image is not fetched.
    row->appear();
    QTest::qWait(200);
    EXPECT_EQ(downloads(), 0);
    EXPECT_TRUE(row->cachedPath().isEmpty());

    // An older file there is replaced whole, even a longer one.
    const QString destination = Sandbox::temp() + "/Devis.pdf";
    Sandbox::writeFile(destination, QByteArray(pdf.size() * 3, 'o'));
    saveAndWait(*row, destination);
    EXPECT_EQ(row->error(), "");
    EXPECT_EQ(Sandbox::readFile(destination), pdf);
    EXPECT_EQ(row->cachedPath(), cache->filePath(chatID, metadata.id));
    EXPECT_EQ(row->symbol(), "doc");
    EXPECT_FALSE(row->showsThumbnail()) << "a document keeps its icon once cached";
    EXPECT_EQ(downloads(), 1);
    EXPECT_EQ(QDir(Sandbox::temp()).entryList({"Devis*"}, QDir::Files | QDir::Hidden), QStringList{"Devis.pdf"})
        << "no temporary file left beside the destination";

    // A second row on the same cached file: saved without any request.
    const qsizetype requestsBefore = server.requests().size();
    auto again = makeRow(metadata);
    saveAndWait(*again, Sandbox::temp() + "/copie.pdf");
    EXPECT_EQ(Sandbox::readFile(Sandbox::temp() + "/copie.pdf"), pdf);
    EXPECT_EQ(server.requests().size(), requestsBefore);
}

TEST_F(SharedAttachmentRow, AFailedSaveShowsItsTextAndWritesNothing)
{
    const QByteArray pdf = samplePDF();
    const CloudAttachmentMetadata metadata = upload(pdfID, "Devis.pdf", "application/pdf", pdf);
    struct Case {
        const char* name;
        std::function<void(CloudAttachmentMetadata&)> prepare;
        QString expected;
    };
    const QString mismatch = cloudErrorDescription(std::make_exception_ptr(CloudAPIError::invalidResponse()));
    const QList<Case> cases{
        {"DigestDoesNotMatch", [](CloudAttachmentMetadata& m) { m.sha256 = CloudAttachmentFileCache::digest("autre"); },
         mismatch},
        {"LengthDoesNotMatch", [](CloudAttachmentMetadata& m) { ++m.byteCount; }, mismatch},
        {"ServerFileCorrupted",
         [&](CloudAttachmentMetadata& m) {
             m = upload(brokenID, "Devis.pdf", "application/pdf", pdf);
             server.corrupt(chatID, m.id);
         },
         mismatch},
        {"SignedOut", [this](CloudAttachmentMetadata&) { client->signOut(); },
         cloudErrorDescription(std::make_exception_ptr(CloudAPIError::notAuthenticated()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudAttachmentMetadata asked = metadata;
        c.prepare(asked);
        auto row = makeRow(asked);
        const QString destination = Sandbox::temp() + "/" + c.name + ".pdf";
        saveAndWait(*row, destination);
        EXPECT_EQ(row->error(), c.expected);
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_TRUE(row->cachedPath().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(cache->filePath(chatID, asked.id))) << "nothing unchecked enters the cache";
    }

    // The next save clears the text as soon as it starts, and succeeds.
    logIn(*client);
    auto row = makeRow(metadata);
    row->save(QUrl::fromLocalFile(Sandbox::temp() + "/missing-folder/x.pdf"));
    ASSERT_TRUE(waitUntil([&] { return !row->busy(); }, 30000));
    EXPECT_NE(row->error(), "") << "a destination that cannot be written is a failure";
    EXPECT_EQ(row->cachedPath(), cache->filePath(chatID, metadata.id)) << "the fetch itself went through";
    QSignalSpy errors(row.get(), &CloudSharedAttachmentRowState::errorChanged);
    saveAndWait(*row, Sandbox::temp() + "/ok.pdf");
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(row->error(), "");
    EXPECT_EQ(Sandbox::readFile(Sandbox::temp() + "/ok.pdf"), pdf);
}

TEST_F(SharedAttachmentRow, AnImageIsFetchedForItsThumbnailSilently)
{
    const QByteArray png = samplePNG(QColor(60, 120, 200));
    const CloudAttachmentMetadata image = upload(imageID, "capture.png", "image/png", png);
    const CloudAttachmentMetadata other = upload(otherImageID, "schema.png", "image/png", samplePNG(Qt::darkGreen));

    auto row = makeRow(image);
    EXPECT_EQ(row->symbol(), "photo");
    QSignalSpy loaded(row.get(), &CloudSharedAttachmentRowState::thumbnailFinished);
    row->appear();
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_EQ(row->cachedPath(), cache->filePath(chatID, image.id));
    EXPECT_TRUE(row->showsThumbnail());
    EXPECT_FALSE(row->busy());

    // Another attachment in the same row: the new file is loaded in its place.
    row->setAttachment(other);
    EXPECT_TRUE(row->cachedPath().isEmpty());
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_EQ(row->cachedPath(), cache->filePath(chatID, other.id));

    // A fetch that fails (the server knows no such file): the icon stays, no error, not busy.
    CloudAttachmentMetadata lying = image;
    lying.id = brokenID;
    auto broken = makeRow(lying);
    QSignalSpy brokenLoaded(broken.get(), &CloudSharedAttachmentRowState::thumbnailFinished);
    broken->appear();
    ASSERT_TRUE(brokenLoaded.wait(30000));
    EXPECT_TRUE(broken->cachedPath().isEmpty());
    EXPECT_FALSE(broken->showsThumbnail());
    EXPECT_EQ(broken->error(), "");
    EXPECT_FALSE(broken->busy());
}

TEST_F(SharedAttachmentRow, AChangeOfAttachmentDropsTheOldLoad)
{
    const CloudAttachmentMetadata image = upload(imageID, "capture.png", "image/png", samplePNG(Qt::red));
    const CloudAttachmentMetadata other = upload(otherImageID, "schema.png", "image/png", samplePNG(Qt::blue));
    // The first download waits at the server until the second row is set.
    server.hold("/attachments/" + imageID, false);
    auto row = makeRow(image);
    QSignalSpy loaded(row.get(), &CloudSharedAttachmentRowState::thumbnailFinished);
    row->appear();
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 30000));
    row->setAttachment(other);
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_EQ(row->cachedPath(), cache->filePath(chatID, other.id));
    server.release();
    QTest::qWait(300);
    EXPECT_EQ(row->cachedPath(), cache->filePath(chatID, other.id)) << "the old file's late answer is dropped";
    EXPECT_EQ(loaded.size(), 1);
}

// The row's QML: its save dialog, cancelled then confirmed.
TEST_F(SharedAttachmentRow, TheSaveDialogProposesTheNameAndACancelDoesNothing)
{
    const QByteArray pdf = samplePDF();
    const CloudAttachmentMetadata metadata = upload(pdfID, "Devis 2026.pdf", "application/pdf", pdf);
    ZudevApp app{nullptr};
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\nWindow { width: 520; height: 120; visible: true\n"
                      "  property alias row: row\n"
                      "  CloudSharedAttachmentRow { id: row; x: 10; width: 500 } }",
                      QUrl(QStringLiteral("qrc:/test/Row.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(window);
    auto* rowItem = root->property("row").value<QQuickItem*>();
    ASSERT_TRUE(rowItem);
    rowItem->setProperty("access", QVariant::fromValue(access.get()));
    rowItem->setProperty("chatID", chatID);
    rowItem->setProperty("attachment", CloudSharedAttachmentRowState::attachmentMap(metadata));
    auto* rowState = rowItem->property("rowState").value<CloudSharedAttachmentRowState*>();
    ASSERT_TRUE(rowState);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    QQuickItem* button = byName(window->contentItem(), "sharedAttachmentSaveButton");
    ASSERT_TRUE(button);
    QObject* dialog = rowItem->findChild<QObject*>("sharedAttachmentSaveDialog");
    ASSERT_TRUE(dialog);

    const auto click = [&] {
        QTest::mouseClick(window, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    };
    // The proposal is the name in the dialog's folder.
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(Sandbox::temp()));
    const qsizetype requestsBefore = server.requests().size();
    click();
    ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("selectedFile").toUrl(), QUrl::fromLocalFile(Sandbox::temp() + "/Devis 2026.pdf"));
    QMetaObject::invokeMethod(dialog, "reject");
    QTest::qWait(200);
    EXPECT_FALSE(rowState->busy());
    EXPECT_EQ(rowState->error(), "");
    EXPECT_EQ(rowState->cachedPath(), "");
    EXPECT_EQ(server.requests().size(), requestsBefore) << "a cancelled dialog asks nothing";

    click();
    ASSERT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
    const QString destination = Sandbox::temp() + "/Devis 2026.pdf";
    QSignalSpy finished(rowState, &CloudSharedAttachmentRowState::saveFinished);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(Sandbox::readFile(destination), pdf);
}

} // namespace
