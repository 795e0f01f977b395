/*
 * Builds on the signed-in loopback client of CloudClientTest to give attachment tests a ready
 * server account. SetUp signs in, turns sync on for two chats, then creates a second API client, a
 * file cache in a temporary folder and the access object that joins the two. Tests put files on
 * the server through the base fixture's client and read them back through the second one, so both
 * paths meet only at the server and the stored session. The request log of the server tells how
 * often a file was fetched.
 */
#pragma once

#include "cloud/api/CloudClientSupport.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "settings/cloud/CloudSharedAttachmentRow.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

// A shared chat of the loopback server's account with attachments uploaded by another of the
// user's devices, and the client, file cache and access that the cloud page would hand its rows.
class SharedAttachmentServerTest : public CloudClientTest {
protected:
    inline static const QString chatID = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
    inline static const QString otherChatID = QStringLiteral("0D9E8F7A-6B5C-4D3E-8F2A-1B0C9D8E7F6A");
    inline static const QString pdfID = QStringLiteral("A1B2C3D4-0000-4000-8000-0000000000A1");
    inline static const QString imageID = QStringLiteral("A1B2C3D4-0000-4000-8000-0000000000B2");
    inline static const QString otherImageID = QStringLiteral("A1B2C3D4-0000-4000-8000-0000000000C3");
    inline static const QString brokenID = QStringLiteral("A1B2C3D4-0000-4000-8000-0000000000D4");

    void SetUp() override
    {
        CloudClientTest::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function, so its result is
        // checked here before the client is used.
        ASSERT_FALSE(HasFatalFailure());
        const CloudAuthSession session = signIn();
        for (const QString& chat : {chatID, otherChatID})
            awaited(client->setChatSync(chat, true, QString("Plan"), QString("Claude"), std::nullopt));
        // The page's own client: another object on the same stored session.
        api = std::make_shared<CloudSyncAPIClient>(server.baseURL());
        // The cache is named by server address and user id joined with a NUL, which the address
        // text does not contain, so the two parts cannot run into each other.
        cache = std::make_shared<CloudAttachmentFileCache>(server.baseURL().toString() + QChar(u'\0') + session.user.id,
                                                           root.path());
        access = std::make_unique<CloudAttachmentAccess>(api, cache);
    }

    void TearDown() override
    {
        // Released in reverse order of creation, and before the base fixture's own teardown.
        access.reset();
        cache.reset();
        api.reset();
        CloudClientTest::TearDown();
    }

    CloudAttachmentMetadata upload(const QString& id, const QString& name, const QString& mimeType,
                                   const QByteArray& bytes, const QString& chat = chatID)
    {
        // The upload takes a path, not bytes, so the content is first written to a sandbox file
        // named after the attachment id.
        const QString path = Sandbox::temp() + "/upload-" + id;
        Sandbox::writeFile(path, bytes);
        return awaited(client->uploadAttachment(chat, ChatAttachment{id, "M-1", chat, name, path, mimeType, bytes.size()}));
    }

    // Downloads of attachment files the server answered so far.
    int downloads()
    {
        // Counts from the start of the test, so compare two readings. The trailing slash leaves
        // out the list request, whose path ends in "/attachments".
        int count = 0;
        for (const QJsonValue& request : server.requests())
            if (request["method"] == "GET" && request["path"].toString().contains("/attachments/")) ++count;
        return count;
    }

    // A small picture with something to see in a thumbnail.
    static QByteArray samplePNG(const QColor& colour)
    {
        QImage image(240, 160, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 240, 160);
        gradient.setColorAt(0, colour.lighter(160));
        gradient.setColorAt(1, colour.darker(140));
        painter.fillRect(image.rect(), gradient);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPoint(120, 80), 40, 40);
        // Painting ends before the image is encoded.
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    static QByteArray samplePDF()
    {
        // The page tree is empty, so there is no page to draw. Repeating the text only makes the
        // file larger.
        return QByteArray("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                          "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                          "trailer << /Root 1 0 R >>\n%%EOF\n")
            .repeated(40);
    }

    // Declared before the pointers below, so the folder is removed after they are gone.
    QTemporaryDir root;
    std::shared_ptr<CloudSyncAPIClient> api;
    std::shared_ptr<CloudAttachmentFileCache> cache;
    std::unique_ptr<CloudAttachmentAccess> access;
};
