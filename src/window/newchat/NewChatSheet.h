#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "window/composer/ComposerAttachmentStrip.h"
#include "window/composer/ComposerDictationService.h"
#include "window/composer/ComposerModelPicker.h"
#include "window/composer/ComposerView.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class AppModel;
class QMimeData;

// What outlives one sheet: work that finishes later (folder panel, copies of attachments, a
// worktree) reads it before touching the sheet.
struct NewChatLifetime {
    bool active = true;
    bool attachmentsTransferred = false;
    std::optional<QString> returnToThreadID;
    // A sheet that goes while its worktree is made leaves its message here: the new chat keeps
    // it as its draft, or the files go when the creation fails.
    QString abandonedPrompt;
    QList<DraftAttachment> abandonedAttachments;
    // How a creation that outlives the sheet tells the window it has ended (the live sheet
    // says it through creatingChanged).
    std::function<void(bool)> creatingChange;
};

// One entry of the project picker: a folder on a machine; "/" is the machine's "Sans projet".
struct NewChatProject {
    QString hostID;
    QString hostName;
    QString directory;

    // hostID, U+0000, directory.
    QString id() const;
    // "Sans projet" for "/", else the folder's last component.
    QString title() const;

    bool operator==(const NewChatProject&) const = default;
};

// The folder a chat on `host` starts in when the user switches machine: no project stays no
// project, the same machine keeps an absolute folder, else the newest open chat's folder there,
// else the machine's own folder.
QString directoryForNewChatHost(const Host& host, const QString& currentHostID, const QString& currentDirectory,
                                const QList<ChatThread>& threads);

namespace NewChatSheet {
// Every candidate project in display order, without duplicates: each machine's "Sans projet",
// the open chats' folders (newest first, a worktree's source folder right after it), each
// machine's own folder; a typed folder of the chosen machine that is not listed comes first.
QList<NewChatProject> projects(const QList<Host>& hosts, const QList<ChatThread>& threads,
                               const std::optional<Host>& selectedHost, const QString& directory);
// The entries whose title, folder or machine name contains the trimmed search text (case and
// diacritics ignored); all of them for a blank search.
QList<NewChatProject> filteredProjects(const QList<NewChatProject>& projects, const QString& search);
// "un projet" for a blank folder, "Sans projet" for "/", else the folder's last component.
QString selectedProjectName(const QString& directory);
// True with an attachment, or with any character other than white space.
bool canSubmitNewChat(const QString& prompt, int attachmentCount);
// The name a dropped image is stored under: a suggested name that is blank, "." or "..", or
// that holds "/" or U+0000, becomes "Image"; the type's extension is added when it has none.
QString dropFileName(const QString& suggestedName, const QString& format);
} // namespace NewChatSheet

// The picker's rows: the filtered projects, with the chosen one marked.
class NewChatProjectListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the new-chat sheet")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { ProjectIDRole = Qt::UserRole + 1, TitleRole, SubtitleRole, SymbolRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<NewChatProject>& projects() const { return m_projects; }
    // `remoteHostIDs`: the machines reached over ssh (their rows show a server).
    void setProjects(const QList<NewChatProject>& projects, const QSet<QString>& remoteHostIDs,
                     const QString& selectedProjectID);

Q_SIGNALS:
    void countChanged();

private:
    QList<NewChatProject> m_projects;
    QSet<QString> m_remoteHostIDs;
    QString m_selectedProjectID;
};

// The new-chat sheet (NewChatSheet.qml): its inputs, its choices and everything derived from
// them, the creation of the chat and its first turn, and the attachments collected before the
// chat exists. One per presentation: the window makes a new one for every request.
class NewChatSheetState : public QObject, public ComposerDropReceiver {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(ComposerDropReceiver)

    Q_PROPERTY(AppModel* model READ model WRITE setModel NOTIFY modelChanged)
    // The window's view state that shows the sheet: its "newChatCreating" is cleared when a
    // creation ends after the sheet has gone.
    Q_PROPERTY(QObject* view READ view WRITE setView NOTIFY modelChanged)
    // Given by the window when the user asked for the sheet; "" for none.
    Q_PROPERTY(QString preferredAccountID READ preferredAccountIDValue WRITE setPreferredAccountIDValue)
    Q_PROPERTY(QString preferredHostID READ preferredHostIDValue WRITE setPreferredHostIDValue)
    Q_PROPERTY(QString preferredDirectory READ preferredDirectoryValue WRITE setPreferredDirectoryValue)

    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(int promptResetToken READ promptResetToken NOTIFY promptChanged)
    Q_PROPERTY(QString accountID READ accountID WRITE setAccountID NOTIFY changed)
    Q_PROPERTY(QString hostID READ hostID WRITE setHostID NOTIFY changed)
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY changed)
    Q_PROPERTY(QString validationError READ validationErrorValue NOTIFY changed)
    // Why the path field's text did not become the folder; "" while it did.
    Q_PROPERTY(QString typedDirectoryError READ typedDirectoryError NOTIFY changed)
    Q_PROPERTY(bool makeWorktree READ makeWorktree WRITE setMakeWorktree NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(QString projectSearch READ projectSearch WRITE setProjectSearch NOTIFY changed)
    Q_PROPERTY(bool showAccountOptions READ showAccountOptions WRITE setShowAccountOptions NOTIFY changed)
    Q_PROPERTY(bool showProjectOptions READ showProjectOptions WRITE setShowProjectOptions NOTIFY changed)
    Q_PROPERTY(bool showEnvironmentOptions READ showEnvironmentOptions WRITE setShowEnvironmentOptions NOTIFY changed)
    Q_PROPERTY(QString selectedModelID READ selectedModelIDValue NOTIFY changed)
    Q_PROPERTY(QString selectedEffort READ selectedEffortValue NOTIFY changed)
    Q_PROPERTY(bool showCustomModel READ showCustomModel WRITE setShowCustomModel NOTIFY changed)
    Q_PROPERTY(QString customModelText READ customModelText NOTIFY changed)
    Q_PROPERTY(bool imageMode READ imageMode WRITE setImageMode NOTIFY changed)
    Q_PROPERTY(bool imageReady READ imageReady WRITE setImageReady NOTIFY changed)
    Q_PROPERTY(QString imageModelID READ imageModelID WRITE setImageModelID NOTIFY changed)
    Q_PROPERTY(QString imageAspectRatio READ imageAspectRatioValue WRITE setImageAspectRatioValue NOTIFY changed)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY changed)

    Q_PROPERTY(ComposerDictationService* dictation READ dictation CONSTANT)
    Q_PROPERTY(bool dictationBusy READ dictationBusy NOTIFY changed)
    Q_PROPERTY(ModelPickerState* picker READ picker CONSTANT)
    Q_PROPERTY(ComposerAttachmentStripModel* attachments READ attachments CONSTANT)
    Q_PROPERTY(NewChatProjectListModel* projectRows READ projectRows CONSTANT)

    // Derived
    Q_PROPERTY(QString selectedProjectID READ selectedProjectID NOTIFY changed)
    Q_PROPERTY(QString selectedProjectName READ selectedProjectName NOTIFY changed)
    Q_PROPERTY(QString selectedModelTitle READ selectedModelTitle NOTIFY changed)
    Q_PROPERTY(double modelMenuWidth READ modelMenuWidth NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(QString promptPlaceholder READ promptPlaceholder NOTIFY changed)
    Q_PROPERTY(int maxVisibleLines READ maxVisibleLines NOTIFY changed)
    Q_PROPERTY(bool selectedHostIsLocal READ selectedHostIsLocal NOTIFY changed)
    Q_PROPERTY(QString accountSymbol READ accountSymbol NOTIFY changed)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY changed)
    Q_PROPERTY(QString environmentSymbol READ environmentSymbol NOTIFY changed)
    Q_PROPERTY(QString environmentTitle READ environmentTitle NOTIFY changed)
    Q_PROPERTY(QString folderEntryTitle READ folderEntryTitle NOTIFY changed)
    Q_PROPERTY(QString folderEntrySymbol READ folderEntrySymbol NOTIFY changed)
    Q_PROPERTY(bool worktreeAvailable READ worktreeAvailable NOTIFY changed)
    // The popovers' rows: maps with "id", "symbol", "title", "selected".
    Q_PROPERTY(QVariantList accountRows READ accountRows NOTIFY changed)
    Q_PROPERTY(QVariantList hostRows READ hostRows NOTIFY changed)

public:
    explicit NewChatSheetState(QObject* parent = nullptr);
    // Leaves like a disappearance when the view did not say so first.
    ~NewChatSheetState() override;

    AppModel* model() const;
    void setModel(AppModel* model);
    QObject* view() const { return m_view; }
    void setView(QObject* view);
    void setPreferred(std::optional<QString> accountID, std::optional<QString> hostID,
                      std::optional<QString> directory);
    // Tests: the image-request rule.
    void setDirectImageRequest(std::function<bool(const QString&)> rule) { m_isDirectRequest = std::move(rule); }

    const QString& prompt() const { return m_prompt; }
    // The editor's text; also replaces what the editor shows when it differs.
    Q_INVOKABLE void setPrompt(const QString& prompt);
    int promptResetToken() const { return m_promptResetToken; }
    const QList<DraftAttachment>& pendingAttachments() const { return m_pendingAttachments; }
    const std::shared_ptr<NewChatLifetime>& lifetime() const { return m_lifetime; }
    const QString& accountID() const { return m_accountID; }
    void setAccountID(const QString& id);
    const QString& hostID() const { return m_hostID; }
    void setHostID(const QString& id);
    const QString& directory() const { return m_directory; }
    void setDirectory(const QString& directory);
    const std::optional<QString>& validationError() const { return m_validationError; }
    // The path field's text. On this computer a path that names no existing folder is refused:
    // the folder stays as it was and typedDirectoryError says why. Elsewhere the text becomes
    // the folder as typed.
    Q_INVOKABLE void typeDirectory(const QString& text);
    const QString& typedDirectoryError() const { return m_typedDirectoryError; }
    bool makeWorktree() const { return m_makeWorktree; }
    void setMakeWorktree(bool on);
    bool creating() const { return m_creating; }
    const QString& projectSearch() const { return m_projectSearch; }
    void setProjectSearch(const QString& search);
    bool showAccountOptions() const { return m_showAccountOptions; }
    void setShowAccountOptions(bool show) { update(m_showAccountOptions, show); }
    bool showProjectOptions() const { return m_showProjectOptions; }
    void setShowProjectOptions(bool show) { update(m_showProjectOptions, show); }
    bool showEnvironmentOptions() const { return m_showEnvironmentOptions; }
    void setShowEnvironmentOptions(bool show) { update(m_showEnvironmentOptions, show); }
    const std::optional<QString>& selectedModelID() const { return m_selectedModelID; }
    void setSelectedModelID(const std::optional<QString>& id);
    const std::optional<QString>& selectedEffort() const { return m_selectedEffort; }
    void setSelectedEffort(const std::optional<QString>& effort);
    bool showCustomModel() const { return m_showCustomModel; }
    void setShowCustomModel(bool show) { update(m_showCustomModel, show); }
    const QString& customModelText() const { return m_customModelText; }
    bool imageMode() const { return m_imageMode; }
    void setImageMode(bool on);
    bool imageModeDismissed() const { return m_imageModeDismissed; }
    bool imageReady() const { return m_imageReady; }
    void setImageReady(bool ready) { update(m_imageReady, ready); }
    const QString& imageModelID() const { return m_imageModelID; }
    void setImageModelID(const QString& id) { update(m_imageModelID, id); }
    const std::optional<QString>& imageAspectRatio() const { return m_imageAspectRatio; }
    void setImageAspectRatio(const std::optional<QString>& ratio) { update(m_imageAspectRatio, ratio); }
    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted) { update(m_dropTargeted, targeted); }
    bool didInitialize() const { return m_didInitialize; }
    ComposerDictationService* dictation() const { return m_dictation; }
    bool dictationBusy() const;
    const QString& dictationPrefix() const { return m_dictationPrefix; }
    ModelPickerState* picker() const { return m_picker; }
    ComposerAttachmentStripModel* attachments() const { return m_attachments; }
    NewChatProjectListModel* projectRows() const { return m_projectRows; }

    // Derived values
    std::optional<Host> selectedHost() const;
    std::optional<Account> selectedAccount() const;
    QString selectedProjectID() const;
    QString selectedProjectName() const { return NewChatSheet::selectedProjectName(m_directory); }
    QString modelCatalogKey() const;
    QString selectedModelTitle() const;
    double modelMenuWidth() const;
    std::optional<QString> initialModelSelection(const QString& accountID) const;
    // Cached until the machines, the chats, the chosen machine or the folder change.
    const QList<NewChatProject>& projects() const;
    // Cached until the projects or the search change.
    const QList<NewChatProject>& filteredProjects() const;
    bool canCreate() const;
    QString promptPlaceholder() const;
    int maxVisibleLines() const { return m_pendingAttachments.isEmpty() ? 12 : 8; }
    bool selectedHostIsLocal() const;
    QString accountSymbol() const;
    QString accountTitle() const;
    QString environmentSymbol() const;
    QString environmentTitle() const;
    QString folderEntryTitle() const;
    QString folderEntrySymbol() const;
    bool worktreeAvailable() const { return m_directory.trimmed() != QLatin1String("/"); }
    QVariantList accountRows() const;
    QVariantList hostRows() const;
    // A French text in the interface language.
    Q_INVOKABLE QString localized(const QString& text) const;

    // Lifecycle: the first appearance seeds the choices once; the disappearance ends dictation,
    // records the chat to return to and drops the copies that were not handed over.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // Escape: closes unless a chat is being created.
    Q_INVOKABLE void exitCommand();

    // Menus and picker
    Q_INVOKABLE void chooseProject(const QString& projectID);
    Q_INVOKABLE void chooseAccount(const QString& accountID);
    Q_INVOKABLE void chooseHost(const QString& hostID);
    Q_INVOKABLE void chooseFolderMode(bool worktree);
    // "Choisir un dossier…": the window's folder panel, starting at an absolute folder.
    Q_INVOKABLE void chooseProjectFolder();
    Q_INVOKABLE void saveCustomModel(const QString& text);

    // Creation
    Q_INVOKABLE void createChat();

    // Dictation button
    Q_INVOKABLE void toggleDictation();

    // Attachments: every file is copied into the store on a worker, one after another, and
    // joins the list in the order it was given.
    Q_INVOKABLE void addAttachment(const QUrl& url);
    Q_INVOKABLE void addPastedTextAttachment(const QString& text);
    Q_INVOKABLE void addPasteboardImage();
    // `url` names one file; none reads the clipboard's files, or else its image.
    Q_INVOKABLE void pasteAttachments(const QUrl& url, bool selection = false);
    Q_INVOKABLE void addFiles(const QList<QUrl>& urls);
    void pasteAttachments(const QUrl& url, const QMimeData* clipboard);
    bool receiveDroppedAttachments(const QMimeData& data) override;
    Q_INVOKABLE void removeAttachment(const QString& id);
    Q_INVOKABLE void expandPastedTextAttachment(const QString& id);
    // Tests: waits until every copy asked for so far has reached the main thread's queue.
    static void waitForCopies();

Q_SIGNALS:
    void modelChanged();
    void changed();
    void promptChanged();
    // onClose and onCreatingChange of the window.
    void closeRequested();
    void creatingChanged(bool creating);

private:
    template <typename T>
    void update(T& field, const T& value)
    {
        if (field == value) return;
        field = value;
        Q_EMIT changed();
    }
    void setValidationError(const std::optional<QString>& text) { update(m_validationError, text); }
    void setCreating(bool creating);
    void accountOrHostChanged();
    void modelListsChanged();
    void invalidateProjects();
    void refreshProjectRows();
    void refreshPicker();
    void refreshAttachments();
    bool isDirectRequest(const QString& text) const;
    void dictationTranscriptChanged();
    // The send step, once the new chat exists and is selected.
    void sendFirstMessage(const QString& text);
    static void worktreeCreated(QPointer<NewChatSheetState> self, std::shared_ptr<NewChatLifetime> lifetime,
                                QPointer<AppModel> model, const QString& text,
                                const std::optional<QString>& error);
    // What a creation that outlived its sheet does with the message the sheet left.
    static void keepAbandonedMessage(NewChatLifetime& lifetime, AppModel& model, const std::optional<QString>& error);
    // Runs `store` on the copy worker; its attachment joins the list, or its failure is shown.
    void enqueueCopy(std::function<DraftAttachment()> store);
    void deleteCopies(const QList<DraftAttachment>& attachments) const;
    void addImageFrom(const QMimeData* clipboard);
    std::optional<ImageGenerationRequest> imageRequest() const;

    QString preferredAccountIDValue() const { return m_preferredAccountID.value_or(QString()); }
    void setPreferredAccountIDValue(const QString& id);
    QString preferredHostIDValue() const { return m_preferredHostID.value_or(QString()); }
    void setPreferredHostIDValue(const QString& id);
    QString preferredDirectoryValue() const { return m_preferredDirectory.value_or(QString()); }
    void setPreferredDirectoryValue(const QString& directory);
    QString validationErrorValue() const { return m_validationError.value_or(QString()); }
    QString selectedModelIDValue() const { return m_selectedModelID.value_or(QString()); }
    QString selectedEffortValue() const { return m_selectedEffort.value_or(QString()); }
    QString imageAspectRatioValue() const { return m_imageAspectRatio.value_or(QString()); }
    void setImageAspectRatioValue(const QString& ratio);

    QPointer<AppModel> m_model;
    QPointer<QObject> m_view;
    std::optional<QString> m_preferredAccountID;
    std::optional<QString> m_preferredHostID;
    std::optional<QString> m_preferredDirectory;
    std::function<bool(const QString&)> m_isDirectRequest;

    QString m_prompt;
    int m_promptResetToken = 0;
    QList<DraftAttachment> m_pendingAttachments;
    bool m_dropTargeted = false;
    std::shared_ptr<NewChatLifetime> m_lifetime = std::make_shared<NewChatLifetime>();
    QString m_accountID;
    QString m_hostID;
    QString m_directory;
    std::optional<QString> m_validationError;
    QString m_typedDirectoryError;
    bool m_makeWorktree = false;
    bool m_creating = false;
    QString m_projectSearch;
    bool m_showAccountOptions = false;
    bool m_showProjectOptions = false;
    bool m_showEnvironmentOptions = false;
    std::optional<QString> m_selectedModelID;
    std::optional<QString> m_selectedEffort;
    bool m_showCustomModel = false;
    QString m_customModelText;
    bool m_imageMode = false;
    bool m_imageModeDismissed = false;
    bool m_imageReady = false;
    QString m_imageModelID;
    std::optional<QString> m_imageAspectRatio;
    bool m_didInitialize = false;
    bool m_disappeared = false;
    ComposerDictationService* m_dictation = nullptr;
    QString m_dictationPrefix;
    ModelPickerState* m_picker = nullptr;
    ComposerAttachmentStripModel* m_attachments = nullptr;
    NewChatProjectListModel* m_projectRows = nullptr;

    mutable std::optional<QList<NewChatProject>> m_projects;
    mutable std::optional<QList<NewChatProject>> m_filteredProjects;
};
