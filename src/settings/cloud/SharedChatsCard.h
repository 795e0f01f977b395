#pragma once

#include "cloud/api/CloudChatWireTypes.h"
#include "model/SharedChatModels.h"
#include "settings/cloud/CloudSharedAttachmentRow.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>

class CloudAttachmentFileCache;
class CloudSyncAPIClient;

// The rows of the shared chats card, one per chat, kept by chat id: a new list moves, inserts
// and removes rows instead of making them all again, so an open chat's attachment rows (and a
// save running in one) survive a poll.
class SharedChatsCardChats : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by SharedChatsCardState")
    // For views that make only the rows in sight: a row by its number, the expanded one's number
    // (-1 when none is), and a count bumped once per change of the list or the expansion.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(int expandedRow READ expandedRow NOTIFY revisionChanged)
    Q_PROPERTY(int count READ count NOTIFY revisionChanged)

public:
    enum Role { ChatIDRole = Qt::UserRole + 1, TitleRole, ProviderRole, ExpandedRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setChats(const QList<CloudSharedChat>& chats);
    void setExpanded(const QString& chatID);
    const QList<CloudSharedChat>& chats() const { return m_chats; }

    int revision() const { return m_revision; }
    int count() const { return int(m_chats.size()); }
    int expandedRow() const;
    // chatID, title and provider of the row; empty past the end.
    Q_INVOKABLE QVariantMap rowAt(int row) const;

Q_SIGNALS:
    void revisionChanged();

private:
    void bump();

    QList<CloudSharedChat> m_chats;
    QString m_expanded;
    int m_revision = 0;
};

// The messages of the open chat, in stored order; new messages at the end are appended.
class SharedChatsCardMessages : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by SharedChatsCardState")

public:
    enum Role { MessageIDRole = Qt::UserRole + 1, RoleLabelRole, TextRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setMessages(const QList<CloudSharedMessage>& messages, const QString& provider, const QString& you);

private:
    QString label(const CloudSharedMessage& message) const;

    QList<CloudSharedMessage> m_messages;
    QString m_provider;
    QString m_you;
};

// The shared chats section of the cloud page: the account's shared chats, one expanded at a time
// with its messages and attachments. The page feeds it its chats, its client and attachment
// cache, and the chats that left its list; an attachment list that cannot be fetched is handed
// back through `failed`, for the page's error line.
class SharedChatsCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SharedChatsCardChats* chats READ chats CONSTANT)
    Q_PROPERTY(SharedChatsCardMessages* messages READ messages CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY chatsChanged)
    Q_PROPERTY(QString selectedSharedChatID READ selectedSharedChatID NOTIFY selectionChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY languageChanged)
    // The open chat's attachments as row maps, only when they can be shown (see showsAttachments).
    Q_PROPERTY(QVariantList expandedAttachments READ expandedAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(bool showsAttachments READ showsAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(CloudAttachmentAccess* access READ access NOTIFY accessChanged)

public:
    explicit SharedChatsCardState(QObject* parent = nullptr);
    ~SharedChatsCardState() override;

    SharedChatsCardChats* chats() { return &m_chats; }
    SharedChatsCardMessages* messages() { return &m_messages; }
    bool isEmpty() const { return m_chats.chats().isEmpty(); }
    QString selectedSharedChatID() const { return m_selected; }
    QString language() const { return m_language; }
    void setLanguage(const QString& language);
    QString emptyText() const;
    QVariantList expandedAttachments() const { return m_shownAttachments; }
    bool showsAttachments() const { return !m_shownAttachments.isEmpty(); }
    CloudAttachmentAccess* access() const { return m_access; }
    const QHash<QString, QList<CloudAttachmentMetadata>>& sharedAttachments() const { return m_sharedAttachments; }

    // The page's list, in its order.
    void setSharedChats(const QList<CloudSharedChat>& chats);
    // Either may be absent: without a client nothing is fetched, without a cache no attachment
    // is shown.
    void setAccount(std::shared_ptr<CloudSyncAPIClient> api, std::shared_ptr<CloudAttachmentFileCache> cache);
    // Chats that left the page's list: their attachment lists are forgotten.
    void forgetChats(const QStringList& ids);
    // Another server or account: every attachment list is forgotten, and answers still on the
    // way are dropped.
    void forgetAllAttachments();

    // A click on a chat's row: opens it (closing the one open before) and fetches its
    // attachment list, or closes it.
    Q_INVOKABLE void toggle(const QString& chatID);
    // Asks the server for the chat's attachment list and keeps it under the chat's id; a
    // failure goes to `failed`, keeping what was there. Nothing without a client.
    Q_INVOKABLE void refreshSharedAttachments(const QString& chatID);

Q_SIGNALS:
    void chatsChanged();
    void selectionChanged();
    void languageChanged();
    void attachmentsChanged();
    void accessChanged();
    void failed(const QString& description);
    // An attachment list request ended, stored or failed.
    void attachmentsRefreshed(const QString& chatID);

private:
    const CloudSharedChat* expandedChat() const;
    void updateMessages();
    // Recomputes the open chat's attachment rows; announces them only when they changed, so
    // rows (and a save running in one) are not made again for nothing.
    void updateShownAttachments();

    SharedChatsCardChats m_chats;
    SharedChatsCardMessages m_messages;
    QString m_selected;
    QString m_language = QStringLiteral("system");
    std::shared_ptr<CloudSyncAPIClient> m_api;
    std::shared_ptr<CloudAttachmentFileCache> m_cache;
    QPointer<CloudAttachmentAccess> m_access;
    QHash<QString, QList<CloudAttachmentMetadata>> m_sharedAttachments;
    QVariantList m_shownAttachments;
    quint64 m_attachmentsGeneration = 0;
};
