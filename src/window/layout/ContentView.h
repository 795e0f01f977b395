#pragma once

#include "app/menu/RavevMenu.h"
#include "app/rail/PrimaryNavigationRail.h"
#include "code/pane/CodePaneMode.h"
#include "model/ChatModels.h"
#include "model/ProjectGroup.h"
#include "platform/Clock.h"
#include "state/AppModel.h"
#include "window/layout/NavigationHistory.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <QtQml/qqmlregistration.h>
#include <optional>

class ProjectEditorDialogState;
class SidebarState;
class TranscriptPresentationStore;

// The main window's state (ContentView.qml): which panes, sheets and overlays are up, the window
// settings kept in user defaults, the pane widths derived from them on every read, and the
// window's operations that the rail, the title bar, the sidebar and the menu commands share.
// Every width rule works on W = window width − 52, the width right of the navigation rail.
class ContentViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("window/sidebar/SidebarState.h")
    Q_MOC_INCLUDE("settings/newchat/ProjectEditorDialog.h")

    // The application model; without one the window shows nothing of it.
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(SidebarState* sidebar READ sidebar CONSTANT)

    // Window settings ("showSidebar", "sidebarWidth"…), read from and written to user defaults.
    Q_PROPERTY(bool showSidebar READ showSidebar WRITE setShowSidebar NOTIFY changed)
    Q_PROPERTY(double sidebarWidth READ sidebarWidth WRITE setSidebarWidth NOTIFY changed)
    Q_PROPERTY(double codeWidth READ codeWidth WRITE setCodeWidth NOTIFY changed)
    Q_PROPERTY(bool codeWidthIsCustom READ codeWidthIsCustom WRITE setCodeWidthIsCustom NOTIFY changed)
    Q_PROPERTY(double activityRailWidth READ activityRailWidth WRITE setActivityRailWidth NOTIFY changed)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY changed)
    Q_PROPERTY(QString accent READ accent NOTIFY changed)
    Q_PROPERTY(QString accentHex READ accentHex NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)

    // View state, lost at quit.
    Q_PROPERTY(bool showNewChat READ showNewChat WRITE setShowNewChat NOTIFY changed)
    Q_PROPERTY(bool newChatCreating READ newChatCreating WRITE setNewChatCreating NOTIFY changed)
    Q_PROPERTY(bool showManage READ showManage WRITE setShowManage NOTIFY changed)
    Q_PROPERTY(bool showSharedChats READ showSharedChats WRITE setShowSharedChats NOTIFY changed)
    Q_PROPERTY(QString manageInitialTab READ manageInitialTab WRITE setManageInitialTab NOTIFY changed)
    Q_PROPERTY(QString sharedChatsViewID READ sharedChatsViewID NOTIFY changed)
    Q_PROPERTY(bool showGoalCreator READ showGoalCreator WRITE setShowGoalCreator NOTIFY changed)
    Q_PROPERTY(QString goalCreatorThreadID READ goalCreatorThreadIDValue WRITE setGoalCreatorThreadIDValue NOTIFY changed)
    Q_PROPERTY(bool showCode READ showCode WRITE setShowCode NOTIFY changed)
    Q_PROPERTY(bool showActivityRail READ showActivityRail WRITE setShowActivityRail NOTIFY changed)
    Q_PROPERTY(bool showCompactRailPopover READ showCompactRailPopover WRITE setShowCompactRailPopover NOTIFY changed)
    Q_PROPERTY(QString preferredCodePath READ preferredCodePathValue NOTIFY changed)
    Q_PROPERTY(QString preferredPanelMode READ preferredPanelModeValue NOTIFY changed)
    // The mode of the code pane's active tab, as the pane reports it; "" until it shows a chat's tabs.
    Q_PROPERTY(QString shownPanelMode READ shownPanelModeValue WRITE setShownPanelModeValue NOTIFY changed)
    Q_PROPERTY(bool requestFreshBrowserTab READ requestFreshBrowserTab NOTIFY changed)
    Q_PROPERTY(QString codePaneRequestID READ codePaneRequestID NOTIFY changed)
    Q_PROPERTY(bool codePaneExpanded READ codePaneExpanded NOTIFY changed)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY changed)
    Q_PROPERTY(QString newChatHostID READ newChatHostIDValue NOTIFY changed)
    Q_PROPERTY(QString newChatAccountID READ newChatAccountIDValue NOTIFY changed)
    Q_PROPERTY(QString newChatDirectory READ newChatDirectoryValue NOTIFY changed)
    Q_PROPERTY(QString newChatPresentationID READ newChatPresentationID NOTIFY changed)
    Q_PROPERTY(bool searchPresented READ searchPresented WRITE setSearchPresented NOTIFY changed)
    Q_PROPERTY(QString renamingThreadID READ renamingThreadID NOTIFY changed)
    Q_PROPERTY(QString renamingThreadTitle READ renamingThreadTitle NOTIFY changed)
    Q_PROPERTY(QString editingProjectKey READ editingProjectKey NOTIFY changed)
    Q_PROPERTY(QString archivingProjectKey READ archivingProjectKey NOTIFY changed)
    Q_PROPERTY(QString removingProjectKey READ removingProjectKey NOTIFY changed)
    Q_PROPERTY(QString customModelThreadID READ customModelThreadIDValue WRITE setCustomModelThreadIDValue NOTIFY changed)
    Q_PROPERTY(QString customModelText READ customModelText WRITE setCustomModelText NOTIFY changed)
    Q_PROPERTY(bool followsTranscriptBottom READ followsTranscriptBottom WRITE setFollowsTranscriptBottom NOTIFY changed)

    // The selected chat, as the window shows it.
    Q_PROPERTY(QString selectedThreadID READ selectedThreadIDValue NOTIFY changed)
    Q_PROPERTY(bool hasSelectedThread READ hasSelectedThread NOTIFY changed)
    // The model's error text, "" when there is none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

    // Derived widths.
    Q_PROPERTY(double requestedCodeWidth READ requestedCodeWidth NOTIFY changed)
    Q_PROPERTY(double displayedRailWidth READ displayedRailWidth NOTIFY changed)
    Q_PROPERTY(bool sidebarVisibleInLayout READ sidebarVisibleInLayout NOTIFY changed)
    Q_PROPERTY(double displayedSidebarWidth READ displayedSidebarWidth NOTIFY changed)
    Q_PROPERTY(bool inlineRail READ inlineRail NOTIFY changed)
    Q_PROPERTY(double displayedCodeWidth READ displayedCodeWidth NOTIFY changed)

    // The layout's choices.
    Q_PROPERTY(QString railSelection READ railSelectionValue NOTIFY changed)
    Q_PROPERTY(QString mainContent READ mainContentValue NOTIFY changed)
    Q_PROPERTY(bool newChatSeeded READ newChatSeeded NOTIFY changed)
    Q_PROPERTY(QString rightColumn READ rightColumnValue NOTIFY changed)
    Q_PROPERTY(bool compactRailShown READ compactRailShown NOTIFY changed)
    Q_PROPERTY(double inlineRailCompactMaxHeight READ inlineRailCompactMaxHeight NOTIFY changed)
    Q_PROPERTY(double compactRailMaxHeight READ compactRailMaxHeight NOTIFY changed)
    Q_PROPERTY(double manageCardWidth READ manageCardWidth NOTIFY changed)
    Q_PROPERTY(double manageCardHeight READ manageCardHeight NOTIFY changed)

    // The title bar.
    Q_PROPERTY(QString projectTitle READ projectTitle NOTIFY changed)
    Q_PROPERTY(QString projectTitleToolTip READ projectTitleToolTip NOTIFY changed)
    Q_PROPERTY(QString projectTitleAccessibleName READ projectTitleAccessibleName NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
    Q_PROPERTY(QString sidebarToggleTitle READ sidebarToggleTitle NOTIFY changed)
    Q_PROPERTY(bool activityButtonsDisabled READ activityButtonsDisabled NOTIFY changed)
    Q_PROPERTY(bool activityButtonHighlighted READ activityButtonHighlighted NOTIFY changed)
    Q_PROPERTY(QVariantList titleBarMenuRows READ titleBarMenuRows NOTIFY changed)

    // The archive undo toast.
    Q_PROPERTY(bool archiveToastShown READ archiveToastShown NOTIFY archiveToastChanged)
    Q_PROPERTY(QString archiveToastTitle READ archiveToastTitle NOTIFY archiveToastChanged)

public:
    static constexpr double navigationRailWidth = 52;
    static constexpr int currentSidebarWidthTokenVersion = 4;
    static constexpr int currentActivityRailWidthTokenVersion = 1;
    static constexpr double archiveToastSeconds = 8;

    // What the rail shows as current.
    using Destination = PrimaryNavigationRailState::Destination;
    // What the main column holds.
    enum class MainContent { sharedChats, newChat, chat };
    // The column right of the main column, if any.
    enum class RightColumn { none, code, rail };

    // A chat archived from the sidebar, offered back for 8 seconds.
    struct ArchiveUndoToast {
        QString token;
        QString threadID;
        QString title;
        bool wasSelected = false;
        // What the archive changed, restored exactly by "Annuler".
        ArchiveReport report;
    };

    explicit ContentViewState(QObject* parent = nullptr);
    ~ContentViewState() override;

    AppModel* model() const { return m_model; }
    void setModel(AppModel* model);
    SidebarState* sidebar() const { return m_sidebar; }

    // Settings
    bool showSidebar() const;
    void setShowSidebar(bool show);
    double sidebarWidth() const;
    void setSidebarWidth(double width);
    qint64 sidebarWidthTokenVersion() const;
    double codeWidth() const;
    void setCodeWidth(double width);
    bool codeWidthIsCustom() const;
    void setCodeWidthIsCustom(bool custom);
    double activityRailWidth() const;
    void setActivityRailWidth(double width);
    qint64 activityRailWidthTokenVersion() const;
    double fontSize() const;
    QString accent() const;
    QString accentHex() const;
    QColor accentColor() const;

    // View state
    bool showNewChat() const { return m_showNewChat; }
    void setShowNewChat(bool show) { update(m_showNewChat, show); }
    bool newChatCreating() const { return m_newChatCreating; }
    void setNewChatCreating(bool creating) { update(m_newChatCreating, creating); }
    bool showManage() const { return m_showManage; }
    void setShowManage(bool show);
    bool showSharedChats() const { return m_showSharedChats; }
    void setShowSharedChats(bool show) { update(m_showSharedChats, show); }
    const QString& manageInitialTab() const { return m_manageInitialTab; }
    void setManageInitialTab(const QString& tab) { update(m_manageInitialTab, tab); }
    const QString& sharedChatsViewID() const { return m_sharedChatsViewID; }
    bool showGoalCreator() const { return m_showGoalCreator; }
    void setShowGoalCreator(bool show);
    // Opens the goal creator for `threadID`.
    void setShowGoalCreator(bool show, const QString& threadID);
    const std::optional<QString>& goalCreatorThreadID() const { return m_goalCreatorThreadID; }
    bool showCode() const { return m_showCode; }
    void setShowCode(bool show) { update(m_showCode, show); }
    bool showActivityRail() const { return m_showActivityRail; }
    void setShowActivityRail(bool show) { update(m_showActivityRail, show); }
    bool showCompactRailPopover() const { return m_showCompactRailPopover; }
    void setShowCompactRailPopover(bool show) { update(m_showCompactRailPopover, show); }
    const std::optional<QString>& preferredCodePath() const { return m_preferredCodePath; }
    const std::optional<CodePaneMode>& preferredPanelMode() const { return m_preferredPanelMode; }
    const std::optional<CodePaneMode>& shownPanelMode() const { return m_shownPanelMode; }
    void setShownPanelMode(const std::optional<CodePaneMode>& mode) { update(m_shownPanelMode, mode); }
    bool requestFreshBrowserTab() const { return m_requestFreshBrowserTab; }
    const QString& codePaneRequestID() const { return m_codePaneRequestID; }
    const std::optional<double>& temporaryExpandedCodeWidth() const { return m_temporaryExpandedCodeWidth; }
    void setTemporaryExpandedCodeWidth(std::optional<double> width) { update(m_temporaryExpandedCodeWidth, width); }
    bool codePaneExpanded() const { return m_temporaryExpandedCodeWidth.has_value(); }
    double windowWidth() const { return m_windowWidth; }
    void setWindowWidth(double width);
    double windowHeight() const { return m_windowHeight; }
    void setWindowHeight(double height) { update(m_windowHeight, height); }
    const std::optional<QString>& newChatHostID() const { return m_newChatHostID; }
    const std::optional<QString>& newChatAccountID() const { return m_newChatAccountID; }
    const std::optional<QString>& newChatDirectory() const { return m_newChatDirectory; }
    const QString& newChatPresentationID() const { return m_newChatPresentationID; }
    bool searchPresented() const { return m_searchPresented; }
    void setSearchPresented(bool presented) { update(m_searchPresented, presented); }
    const std::optional<ChatThread>& renamingThread() const { return m_renamingThread; }
    void setRenamingThread(const std::optional<ChatThread>& thread) { update(m_renamingThread, thread); }
    QString renamingThreadID() const { return m_renamingThread ? m_renamingThread->id : QString(); }
    QString renamingThreadTitle() const { return m_renamingThread ? m_renamingThread->title : QString(); }
    const std::optional<ProjectGroup>& editingProject() const { return m_editingProject; }
    const std::optional<ProjectGroup>& archivingProject() const { return m_archivingProject; }
    const std::optional<ProjectGroup>& removingProject() const { return m_removingProject; }
    void setEditingProject(const std::optional<ProjectGroup>& group);
    void setArchivingProject(const std::optional<ProjectGroup>& group);
    void setRemovingProject(const std::optional<ProjectGroup>& group);
    QString editingProjectKey() const { return m_editingProject ? m_editingProject->id() : QString(); }
    QString archivingProjectKey() const { return m_archivingProject ? m_archivingProject->id() : QString(); }
    QString removingProjectKey() const { return m_removingProject ? m_removingProject->id() : QString(); }
    const std::optional<QString>& customModelThreadID() const { return m_customModelThreadID; }
    void setCustomModelThreadID(const std::optional<QString>& id) { update(m_customModelThreadID, id); }
    const QString& customModelText() const { return m_customModelText; }
    void setCustomModelText(const QString& text) { update(m_customModelText, text); }
    bool followsTranscriptBottom() const { return m_followsTranscriptBottom; }
    void setFollowsTranscriptBottom(bool follows) { update(m_followsTranscriptBottom, follows); }
    const QSet<QString>& expandedActivityMessageIDs() const { return m_expandedActivityMessageIDs; }
    const std::optional<QString>& activityExpansionSendID() const { return m_activityExpansionSendID; }
    const NavigationHistory& navigationHistory() const { return m_history; }
    const std::optional<ArchiveUndoToast>& archiveUndoToast() const { return m_archiveUndoToast; }

    void setLiveSidebarWidth(std::optional<double> width) { update(m_liveSidebarWidth, width); }
    void setLiveCodeWidth(std::optional<double> width) { update(m_liveCodeWidth, width); }
    void setLiveRailWidth(std::optional<double> width) { update(m_liveRailWidth, width); }
    const std::optional<double>& liveSidebarWidth() const { return m_liveSidebarWidth; }
    const std::optional<double>& liveCodeWidth() const { return m_liveCodeWidth; }
    const std::optional<double>& liveRailWidth() const { return m_liveRailWidth; }

    // The selected chat of the model (none without a model).
    std::optional<ChatThread> selectedThread() const;
    QString selectedThreadIDValue() const;
    bool hasSelectedThread() const { return selectedThread().has_value(); }
    QString errorText() const { return m_model ? m_model->errorText().value_or(QString()) : QString(); }

    // Derived widths (ContentView.cpp)
    double requestedCodeWidth() const;
    double displayedRailWidth() const;
    bool sidebarVisibleInLayout() const;
    double displayedSidebarWidth() const;
    bool inlineRail() const;
    double displayedCodeWidth() const;

    // Layout (ContentViewLayout.cpp)
    Destination railSelection() const;
    MainContent mainContent() const;
    // The new-chat sheet gets the window's proposals only when it was opened for them.
    bool newChatSeeded() const { return m_showNewChat; }
    RightColumn rightColumn() const;
    bool compactRailShown() const;
    // The divider and rail handle drags: a start value at the first change, live values during
    // the drag, the setting written once at its end.
    Q_INVOKABLE void sidebarDragChanged(double translation);
    Q_INVOKABLE void sidebarDragEnded(double translation);
    Q_INVOKABLE void codeDragChanged(double translation);
    Q_INVOKABLE void codeDragEnded(double translation);
    Q_INVOKABLE void railDragChanged(double translation);
    Q_INVOKABLE void railDragEnded(double translation);
    // The rail handle's accessibility steps act on the setting directly.
    Q_INVOKABLE void stepRailWidth(int direction);
    // "%lld points" with the width rounded half away from zero, in the interface language.
    Q_INVOKABLE QString pointsText(double width) const;
    // The rail's home and shared-chats destinations.
    Q_INVOKABLE void goHome();
    Q_INVOKABLE void showSharedChatsDestination();
    // The shared-chats view opened a local chat, or asked for the cloud settings.
    Q_INVOKABLE void openLocalChatFromSharedChats(const QString& threadID);
    Q_INVOKABLE void openCloudSettings();
    // The code pane's close request.
    Q_INVOKABLE void closeCodePane();
    // The new-chat sheet's close request.
    Q_INVOKABLE void closeNewChat() { setShowNewChat(false); }
    // max(window height − 153, 220): the inline change rail's compact height.
    double inlineRailCompactMaxHeight() const { return std::max(m_windowHeight - 153, 220.0); }
    // max(window height − 137, 220): the floating change rail's.
    double compactRailMaxHeight() const { return std::max(m_windowHeight - 137, 220.0); }
    // The settings card over a `window` sized area: 16 of room on every side, at most 1040 × 740.
    static QSizeF manageCardSize(QSizeF window);
    double manageCardWidth() const { return manageCardSize({m_windowWidth, m_windowHeight}).width(); }
    double manageCardHeight() const { return manageCardSize({m_windowWidth, m_windowHeight}).height(); }

    // Window actions (ContentViewActions.cpp)
    void openNewChat(const std::optional<ProjectGroup>& project);
    Q_INVOKABLE void openNewChat() { openNewChat(std::nullopt); }
    Q_INVOKABLE void openNewChatInProject(const QString& projectKey);
    Q_INVOKABLE void openNewChatWithoutProject();
    Q_INVOKABLE void openSearch();
    Q_INVOKABLE void closeSearch();
    void openCodePanel(const std::optional<QString>& path, CodePaneMode mode, bool createsNewTab);
    // From QML: an empty path is none; an unknown mode opens nothing.
    Q_INVOKABLE void openCodePanel(const QString& path, const QString& mode, bool createsNewTab);
    Q_INVOKABLE void toggleSidebar();
    Q_INVOKABLE void expandCodePane();

    // Title bar (ContentViewTitleBar.cpp)
    std::optional<QString> projectDirectory() const;
    QString projectTitle() const;
    QString projectTitleToolTip() const;
    QString projectTitleAccessibleName() const;
    bool canGoBack() const;
    bool canGoForward() const;
    QString sidebarToggleTitle() const;
    bool activityButtonsDisabled() const;
    bool activityButtonHighlighted() const;
    QList<RavevMenuItem> titleBarMenuItems() const;
    // The menu's rows for RavevMenuButton; choosing row i runs the action of the list built
    // with them (the folder to copy is the one shown when the menu was built).
    QVariantList titleBarMenuRows();
    Q_INVOKABLE void chooseTitleBarMenuItem(int index);
    Q_INVOKABLE void navigateHistory(int step);
    Q_INVOKABLE void toggleActivityRail();
    Q_INVOKABLE void openNewBrowserTab();

    // Events, overlays and dialogs (ContentViewEvents.cpp)
    // Once per appearance of the window: the restored chat becomes the first visit, and widths
    // still at an old default move to the current one (a chosen width stays, its version rises).
    Q_INVOKABLE void appeared();
    // The one presentation of the transcript's messages and records, made with the window and
    // following its model.
    TranscriptPresentationStore* transcriptPresentationStore() const { return m_transcriptPresentationStore; }
    Q_INVOKABLE void observeModel(QObject* model) { setModelObject(model); }
    // Expanded activities belong to the message sent last: a newer send collapses them all.
    bool activityIsExpanded(const QString& turnID, const std::optional<QString>& latestSentMessageID) const;
    void toggleActivity(const QString& turnID, const std::optional<QString>& latestSentMessageID);
    // The expanded turns, or none when they belong to an older send.
    QSet<QString> expandedActivitySection(const std::optional<QString>& latestSentMessageID) const;
    Q_INVOKABLE void migrateStoredWidths();
    Q_INVOKABLE void saveRename(const QString& text);
    Q_INVOKABLE void cancelRename() { setRenamingThread(std::nullopt); }
    Q_INVOKABLE void saveCustomModel(const QString& text);
    Q_INVOKABLE void cancelCustomModel() { setCustomModelThreadID(std::nullopt); }
    Q_INVOKABLE void closeProjectDialogs();
    // The project dialogs: the editor of `editingProject` saves through the model and stays
    // open when it refuses; removing from it asks the removal confirmation for the same project.
    Q_INVOKABLE void presentProjectEditor(ProjectEditorDialogState* editor);
    Q_INVOKABLE void confirmArchiveProject();
    Q_INVOKABLE void confirmRemoveProject();
    // "Annuler", Escape or any other dismissal of a confirmation.
    Q_INVOKABLE void dismissArchiveProject() { setArchivingProject(std::nullopt); }
    Q_INVOKABLE void dismissRemoveProject() { setRemovingProject(std::nullopt); }
    Q_INVOKABLE void closeGoalCreator();
    // The "Erreur" alert closed, by "OK" or otherwise.
    Q_INVOKABLE void dismissError();
    // The window's folder panel answered: a folder, or nothing when it was cancelled.
    Q_INVOKABLE void answerFolderPanel(const QUrl& folder);
    Q_INVOKABLE void closeCompactRail() { setShowCompactRailPopover(false); }
    // Asks the selected chat's view for its file panel (the change rail's "+").
    Q_INVOKABLE void openAttachmentPanel() { Q_EMIT attachmentPanelRequested(); }

    // Archive toast (ContentViewArchive.cpp)
    void archiveThreadFromSidebar(const ChatThread& thread);
    Q_INVOKABLE void undoArchive();
    bool archiveToastShown() const { return m_archiveUndoToast.has_value(); }
    // The title of the toast shown; once it is hidden, still the last one's, for the toast
    // that fades out.
    QString archiveToastTitle() const { return m_archiveToastTitle; }

Q_SIGNALS:
    void changed();
    void modelChanged();
    void archiveToastChanged();
    void errorTextChanged();
    // A turn's activity was opened or closed.
    void activityExpansionChanged();
    // The model asks the window for a folder (its panel answers through answerFolderPanel).
    void folderPanelRequested(const QUrl& startFolder, const QString& title, const QString& acceptLabel);
    // The chat view answers with the panel that attaches files to the message being written.
    void attachmentPanelRequested();

private:
    double paneWidth() const { return m_windowWidth - navigationRailWidth; }
    template <typename T>
    void update(T& field, const T& value)
    {
        if (field == value) return;
        field = value;
        Q_EMIT changed();
    }
    // The preferred sidebar width, live during a drag, never above 520.
    double preferredSidebarWidth() const;
    QObject* modelObject() const { return m_model; }
    void setModelObject(QObject* model);
    void selectionChanged();
    void setArchiveUndoToast(std::optional<ArchiveUndoToast> toast);
    void scheduleArchiveToastTimer();

    QString goalCreatorThreadIDValue() const { return m_goalCreatorThreadID.value_or(QString()); }
    void setGoalCreatorThreadIDValue(const QString& id);
    QString preferredCodePathValue() const { return m_preferredCodePath.value_or(QString()); }
    QString preferredPanelModeValue() const;
    QString shownPanelModeValue() const;
    void setShownPanelModeValue(const QString& mode);
    QString newChatHostIDValue() const { return m_newChatHostID.value_or(QString()); }
    QString newChatAccountIDValue() const { return m_newChatAccountID.value_or(QString()); }
    QString newChatDirectoryValue() const { return m_newChatDirectory.value_or(QString()); }
    QString customModelThreadIDValue() const { return m_customModelThreadID.value_or(QString()); }
    void setCustomModelThreadIDValue(const QString& id);
    QString railSelectionValue() const;
    QString mainContentValue() const;
    QString rightColumnValue() const;

    QPointer<AppModel> m_model;
    SidebarState* m_sidebar = nullptr;
    TranscriptPresentationStore* m_transcriptPresentationStore = nullptr;

    bool m_showNewChat = false;
    bool m_newChatCreating = false;
    bool m_showManage = false;
    bool m_showSharedChats = false;
    QString m_manageInitialTab = QStringLiteral("Comptes");
    QString m_sharedChatsViewID;
    bool m_showGoalCreator = false;
    std::optional<QString> m_goalCreatorThreadID;
    bool m_showCode = false;
    bool m_showActivityRail = true;
    bool m_showCompactRailPopover = false;
    std::optional<QString> m_preferredCodePath;
    std::optional<CodePaneMode> m_preferredPanelMode;
    std::optional<CodePaneMode> m_shownPanelMode;
    bool m_requestFreshBrowserTab = false;
    QString m_codePaneRequestID;
    double m_windowWidth = 1512;
    double m_windowHeight = 900;
    std::optional<double> m_sidebarDragStart;
    std::optional<double> m_codeDragStart;
    std::optional<double> m_liveSidebarWidth;
    std::optional<double> m_liveCodeWidth;
    std::optional<double> m_temporaryExpandedCodeWidth;
    std::optional<double> m_railDragStart;
    std::optional<double> m_liveRailWidth;
    std::optional<QString> m_newChatHostID;
    std::optional<QString> m_newChatAccountID;
    std::optional<QString> m_newChatDirectory;
    QString m_newChatPresentationID;
    bool m_searchPresented = false;
    std::optional<ChatThread> m_renamingThread;
    std::optional<ArchiveUndoToast> m_archiveUndoToast;
    std::optional<ProjectGroup> m_editingProject;
    std::optional<ProjectGroup> m_archivingProject;
    std::optional<ProjectGroup> m_removingProject;
    std::optional<QString> m_customModelThreadID;
    QString m_customModelText;
    NavigationHistory m_history;
    bool m_followsTranscriptBottom = true;
    QSet<QString> m_expandedActivityMessageIDs;
    std::optional<QString> m_activityExpansionSendID;

    // What the change reactions compare with: they run on changes only, never for the value
    // the window starts with.
    std::optional<QString> m_lastSelectedThreadID;
    bool m_lastInlineRail = true;
    bool m_appeared = false;
    QList<RavevMenuItem> m_titleBarMenu;
    ScheduledCall m_archiveToastTimer;
    QString m_archiveToastTitle;
    // The completion of the folder panel that is open, if any.
    std::function<void(std::optional<QString>)> m_folderPanelCompletion;
};
