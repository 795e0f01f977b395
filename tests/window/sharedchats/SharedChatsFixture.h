/*
 * Provides a cloud account with two devices for tests of shared chats: the model under test, and a
 * plain API client that plays the other machine. SetUp starts the server and saves its address,
 * then signIn() registers the account that the other calls rely on. After that share() creates a
 * chat, and say() and attach() append events to it, each reading the document's version first.
 * Tests pull the result in with refreshed() and inspect the model or the imported files.
 */
#pragma once

#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "state/AppModelFixture.h"
#include "support/CloudServer.h"
#include "window/sharedchats/SharedChatsView.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

// The loopback cloud server with one user signed in here, and a second device of that user
// sharing chats with messages and files; the model over a sandbox store, with or without the
// main window (`Base`).
template <typename Base>
class SharedChatsCloud : public Base {
protected:
    void SetUp() override
    {
        // The sandbox must exist before the server's address is written to the user defaults.
        // Names from Base need this-> because they depend on the template parameter.
        Base::SetUp();
        // Sessions expire by the wall clock.
        this->clock.setWallTime(Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch())));
        ASSERT_NO_FATAL_FAILURE(server.start());
        CloudAPIEndpoint::save(server.baseURL().toString(), UserDefaults::shared());
        other = std::make_unique<CloudSyncAPIClient>(server.baseURL());
    }

    // The account, whose session is kept for this server's address as this machine's too.
    void signIn()
    {
        // Must finish before the other device does anything else, as its calls need the session.
        // On a timeout the assertion returns early and userID stays empty.
        auto future = other->registerAccount("ana@example.org", "mot de passe", "portable", "linux");
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
        userID = future.result().user.id;
    }

    template <typename T>
    T wait(QFuture<T> future)
    {
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
        // timeout the failure is recorded, and result() then blocks until the future ends.
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
        return future.result();
    }

    // A UUID whose first digit tells what it names and whose last ones count.
    static QString uuid(char kind, int i)
    {
        // For example uuid('c', 7) gives c0000000-0000-4000-8000-000000000007. The kind has to be
        // a hexadecimal digit for the result to be a valid UUID.
        return QChar(kind) + QStringLiteral("0000000-0000-4000-8000-") + QString::number(i).rightJustified(12, u'0');
    }

    // The other device switches sharing on for one of its chats.
    void share(const QString& chatID, const QString& title, const QString& provider, const QString& project,
               const QString& hostName)
    {
        ChatThread thread;
        thread.id = chatID;
        wait(other->setChatSync(chatID, true, title, provider,
                                CloudSyncCoordinator::snapshot(thread, hostName, project)));
    }
    void say(const QString& chatID, const QString& messageID, const QString& role, const QString& text, double at,
             const QStringList& attachmentIDs = {})
    {
        // The chat must already have been shared, since its document is dereferenced for the
        // version. Reading it just before the append passes the current version, so consecutive
        // calls follow on from one another.
        const auto document = wait(other->chat(chatID, std::nullopt));
        QList<CloudJSON> links;
        for (const QString& id : attachmentIDs) links.append(CloudJSON::string(id));
        const CloudJSON payload = CloudJSON::object(
            {{"id", CloudJSON::string(messageID)},
             {"role", CloudJSON::string(role)},
             {"text", CloudJSON::string(text)},
             {"createdAt", CloudJSON::string(CloudSyncCoordinator::writtenDate(Date{at}))},
             {"attachmentIDs", CloudJSON::array(links)}});
        wait(other->appendChatEvent(chatID, messageID, "message", payload, document.document->version));
    }
    void attach(const QString& chatID, const QString& attachmentID, const QString& messageID, const QString& name,
                const QString& mimeType, const QByteArray& bytes)
    {
        const QString path = Sandbox::temp() + "/envoi-" + attachmentID;
        Sandbox::writeFile(path, bytes);
        wait(other->uploadAttachment(chatID, ChatAttachment{attachmentID, messageID, chatID, name, path, mimeType,
                                                            qint64(bytes.size())}));
        // Read after the upload and not before, so the link is appended against the latest
        // version. The bytes go up first, so the link refers to a file the server already has.
        const auto document = wait(other->chat(chatID, std::nullopt));
        const CloudJSON payload = CloudJSON::object(
            {{"attachmentID", CloudJSON::string(attachmentID)}, {"messageID", CloudJSON::string(messageID)}});
        wait(other->appendChatEvent(chatID, attachmentID, "attachment_link", payload, document.document->version));
    }
    static QByteArray pngBytes()
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        // The temporary painter ends with this statement, which finishes the drawing before the
        // image is saved.
        QPainter(&image).fillRect(8, 8, 24, 16, QColor(250, 200, 60));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return buffer.data();
    }
    static QByteArray pdfBytes() { return "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << >>\n%%EOF\n"; }

    // One refresh of the page to its end.
    static bool refreshed(SharedChatsViewState& page)
    {
        // The spy is attached before refresh() so that an immediate finish is not missed. True
        // means the refresh ended, whatever its outcome.
        QSignalSpy finished(&page, &SharedChatsViewState::refreshFinished);
        page.refresh();
        return waitUntil([&] { return finished.count() > 0; }, 30000);
    }

    static QStringList importedFiles()
    {
        return QDir(QDir(applicationSupportDirectory()).filePath("Attachments")).entryList(QDir::Files);
    }

    std::optional<ChatThread> thread(const QString& id)
    {
        // Returns a copy, which stays usable after the model's list changes, and nullopt when the
        // chat is not there.
        for (const ChatThread& t : this->model().threads())
            if (t.id == id) return t;
        return std::nullopt;
    }

    CloudServer server;
    // Declared after the server, so the client is destroyed before the server it talks to.
    std::unique_ptr<CloudSyncAPIClient> other;
    QString userID;
};

using SharedChatsCloudTest = SharedChatsCloud<AppModelTest>;
