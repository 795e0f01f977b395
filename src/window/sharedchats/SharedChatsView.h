#pragma once

#include "model/ChatModels.h"
#include "model/SharedChatModels.h"
#include "state/BackgroundTask.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class AppModel;
class CloudChatResumeSheetState;
class CloudSyncCoordinator;

// The shared chats of the page's list, keyed by id: a refresh that brings the same chats back
// changes only the rows whose chat changed, and rows keep their place in the view.
class SharedChatListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the shared chats page")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { ChatIDRole = Qt::UserRole + 1, TitleRole, ProviderRole, ProjectNameRole, SelectedRole };

    explicit SharedChatListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<CloudSharedChat>& chats() const { return m_chats; }
    // Removes, moves and inserts rows by id until the list is `chats`, in that order.
    void apply(const QList<CloudSharedChat>& chats);
    void setSelectedID(const std::optional<QString>& id);

Q_SIGNALS:
    void countChanged();

private:
    QList<CloudSharedChat> m_chats;
    std::optional<QString> m_selectedID;
};

// The selected chat's messages as the detail pane shows them: oldest first, ties by id.
class SharedChatMessagesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the shared chats page")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { MessageIDRole = Qt::UserRole + 1, SpeakerRole, TextRole };

    explicit SharedChatMessagesModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // By `createdAt`, then by id (plain text order); stable.
    static QList<CloudSharedMessage> ordered(QList<CloudSharedMessage> messages);
    // "Vous" for the role "user" exactly, else the chat's provider.
    static QString speaker(const CloudSharedMessage& message, const QString& provider);
    // Shows `chat`'s messages; nothing is redone when they and the provider are the same.
    void show(const CloudSharedChat* chat);
    const QList<CloudSharedMessage>& messages() const { return m_messages; }

Q_SIGNALS:
    void countChanged();

private:
    QString m_chatID;
    QString m_provider;
    QList<CloudSharedMessage> m_source;
    QList<CloudSharedMessage> m_messages;
};

// The shared-chats page of the main window: the signed-in account's shared chats, the selected
// one's messages and the button that opens or resumes it. The page refreshes itself at once and
// 12 s after each refresh while it is shown; the cache and the server are read on workers, the
// results applied here on the main thread.
class SharedChatsViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(SharedChatListModel* chats READ chatList CONSTANT)
    Q_PROPERTY(SharedChatMessagesModel* messages READ messageList CONSTANT)
    Q_PROPERTY(QString selectedChatID READ selectedChatIDText WRITE select NOTIFY selectionChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString cloudUserID READ cloudUserIDText NOTIFY accountChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool resuming READ resuming NOTIFY resumingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(bool hasSelectedChat READ hasSelectedChat NOTIFY detailChanged)
    Q_PROPERTY(QString detailTitle READ detailTitle NOTIFY detailChanged)
    Q_PROPERTY(QString detailOrigin READ detailOrigin NOTIFY detailChanged)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY detailChanged)
    Q_PROPERTY(bool actionProminent READ actionProminent NOTIFY detailChanged)
    Q_PROPERTY(CloudChatResumeSheetState* resumeSheet READ resumeSheet NOTIFY resumeSheetChanged)

public:
    static constexpr double refreshInterval = 12;
    static constexpr qint64 responseLimit = 16'777'216;

    // What the page shows below its header.
    enum class Content { progress, signedOut, empty, list };
    static Content contentFor(bool loading, bool signedIn, bool hasChats);
    static QString contentName(Content content);

    // The selection after the first read of the cache: kept when set, even to a chat that is
    // gone; else the first chat. After the second read a selection that matches no chat moves
    // to the first one.
    static std::optional<QString> selectionAfterCacheRead(const std::optional<QString>& selected,
                                                          const QList<CloudSharedChat>& chats);
    static std::optional<QString> selectionAfterPoll(const std::optional<QString>& selected,
                                                     const QList<CloudSharedChat>& chats);

    // The detail's button for a shared chat and what it acts on.
    enum class Action { resume, openLocal, restoreAndOpen, refreshAndOpen };
    struct ActionButton {
        Action action = Action::resume;
        QString label;
        bool prominent = false;
        std::optional<ChatThread> local;

        bool operator==(const ActionButton&) const = default;
    };
    static ActionButton actionButton(const std::optional<ChatThread>& local, bool imported);

    explicit SharedChatsViewState(QObject* parent = nullptr);
    ~SharedChatsViewState() override;

    AppModel* model() const;
    void setModel(AppModel* model);
    QObject* modelObject() const;
    void setModelObject(QObject* model);

    // The page is on screen: the model stops its own refresh of the selected imported chat and
    // the page's loop runs; off screen the loop stops and the model's refresh may run again.
    bool shown() const { return m_shown; }
    void setShown(bool shown);

    SharedChatListModel* chatList() const { return m_chatList; }
    SharedChatMessagesModel* messageList() const { return m_messageList; }
    const QList<CloudSharedChat>& chats() const { return m_chatList->chats(); }
    const std::optional<QString>& selectedChatID() const { return m_selectedChatID; }
    QString selectedChatIDText() const { return m_selectedChatID.value_or(QString()); }
    // A row's click.
    void select(const QString& id);
    std::optional<CloudSharedChat> selectedChat() const;
    bool signedIn() const { return m_signedIn; }
    const std::optional<QString>& cloudUserID() const { return m_cloudUserID; }
    QString cloudUserIDText() const { return m_cloudUserID.value_or(QString()); }
    bool loading() const { return m_loading; }
    bool resuming() const { return m_resuming; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    const std::optional<CloudSharedChat>& chatToResume() const { return m_chatToResume; }
    Content contentState() const { return contentFor(m_loading, m_signedIn, !chats().isEmpty()); }
    QString content() const { return contentName(contentState()); }

    // The state as a refresh leaves it, for views and tests that start from a given page.
    void setState(bool loading, bool signedIn, const std::optional<QString>& cloudUserID,
                  const QList<CloudSharedChat>& chats);

    // The selected chat's pane.
    bool hasSelectedChat() const { return m_detail.has_value(); }
    QString detailTitle() const;
    QString detailOrigin() const;
    QString actionLabel() const { return m_detail ? m_detail->label : QString(); }
    bool actionProminent() const { return m_detail && m_detail->prominent; }
    const std::optional<ActionButton>& detailAction() const { return m_detail; }
    // The local chat of a shared chat (ids compared without case), and whether the store names it
    // as the copy made by a resume for the signed-in user.
    std::optional<ChatThread> localChat(const CloudSharedChat& chat) const;
    bool isImported(const CloudSharedChat& chat, const ChatThread& local) const;

    CloudChatResumeSheetState* resumeSheet() const { return m_resumeSheet; }

    // "Actualiser": one refresh, unless one is under way.
    Q_INVOKABLE void refresh();
    // The detail's button.
    Q_INVOKABLE void performAction();
    // The resume sheet closed.
    Q_INVOKABLE void dismissResume();
    Q_INVOKABLE void requestCloudSettings() { Q_EMIT openCloudSettings(); }

    // Fetches `chat` again and refreshes its earlier copy, or imports it with its attachments
    // into a new local chat with these choices; then asks the window to open it. `done` runs on
    // the main thread with the failure, or null.
    void resume(const CloudSharedChat& chat, const QString& accountID, const QString& hostID,
                const QString& directory, std::function<void(std::exception_ptr)> done);
    // The earlier copy refreshed and opened; a failure goes to the error line.
    void resumeExisting(const CloudSharedChat& chat, const ChatThread& local);

Q_SIGNALS:
    void modelChanged();
    void shownChanged();
    void selectionChanged();
    void accountChanged();
    void loadingChanged();
    void resumingChanged();
    void errorChanged();
    void contentChanged();
    void detailChanged();
    void resumeSheetChanged();
    // The window leaves the page and selects that chat.
    void openLocalChat(const QString& threadID);
    void openCloudSettings();
    // A refresh ran to its end, whatever the outcome.
    void refreshFinished();

private:
    struct FreshChat {
        CloudSharedChat chat;
        QString userID;
        std::shared_ptr<CloudSyncCoordinator> coordinator;
    };
    void runRefresh(BackgroundTask task, std::stop_token stop, std::function<void()> finished);
    void applyFirstRead(BackgroundTask task, std::stop_token stop, std::function<void()> finished,
                        std::shared_ptr<CloudSyncCoordinator> coordinator, const QList<CloudSharedChat>& chats);
    void refreshImported(BackgroundTask task, std::function<void()> finished,
                         std::shared_ptr<CloudSyncCoordinator> coordinator, QList<CloudSharedChat> chats, int next,
                         std::exception_ptr firstFailure);
    void endRefresh(const std::function<void()>& finished, const std::optional<QString>& error);
    void loopPass(BackgroundTask task, std::stop_token stop);
    void stopLoop();
    // The chat as the server has it now and the signed-in user, on the main thread.
    void currentCloudChat(const CloudSharedChat& chat,
                          std::function<void(std::optional<FreshChat>, std::exception_ptr)> done);
    void importFresh(const FreshChat& fresh, const QString& accountID, const QString& hostID,
                     const QString& directory, std::function<void(std::exception_ptr)> done);
    void setChatToResume(const std::optional<CloudSharedChat>& chat);

    void setSelectedChatID(const std::optional<QString>& id);
    void setChats(const QList<CloudSharedChat>& chats);
    void setAccount(bool signedIn, const std::optional<QString>& cloudUserID);
    void setLoading(bool loading);
    void setResuming(bool resuming);
    void setError(const std::optional<QString>& error);
    void updateContent();
    void updateDetail();

    QPointer<AppModel> m_model;
    QMetaObject::Connection m_threadsConnection;
    bool m_shown = false;
    SharedChatListModel* m_chatList;
    SharedChatMessagesModel* m_messageList;
    std::optional<QString> m_selectedChatID;
    bool m_signedIn = false;
    std::optional<QString> m_cloudUserID;
    bool m_loading = false;
    bool m_resuming = false;
    std::optional<QString> m_error;
    std::optional<CloudSharedChat> m_chatToResume;
    CloudChatResumeSheetState* m_resumeSheet = nullptr;
    Content m_content = Content::signedOut;
    std::optional<ActionButton> m_detail;
    std::optional<CloudSharedChat> m_detailChat;
    BackgroundTask m_loopTask;
    std::stop_source m_loopStop;
};
