#pragma once

#include "code/pane/BranchComparison.h"
#include "code/pane/CodePaneMode.h"
#include "code/pane/WorkspaceTabs.h"
#include "code/source/FilePreview.h"
#include "code/workspace/ChangeSnapshot.h"
#include "code/workspace/ProjectFiles.h"
#include "model/ChatModels.h"
#include "model/TurnModels.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// A request to scroll the continuous review to a file; a new id asks again for the same path.
struct ReviewJump {
    QString path;
    QUuid id;

    bool operator==(const ReviewJump&) const = default;
};

class BranchComparisonCache;
class CodeSearchCache;
class FilePreviewCache;
class ProjectFileListCache;
class TurnReviewIndexCache;
class UserDefaults;

// The code workspace beside a chat: a strip of tabs over the view of the active tab's mode.
// The window sets the outside inputs (preferred path and mode, the request id); the chat, its
// machine and what the pane reads of the application model come from CodePaneBridge. Loads run
// in the code caches; a completion is applied only while `requestID` (and the mode) still match.
// Main thread.
class CodePaneState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Outside open requests (the window's ContentViewState).
    Q_PROPERTY(QString preferredPath READ preferredPathValue WRITE setPreferredPathValue NOTIFY inputsChanged)
    // A mode's case name ("projectFiles"); empty for none.
    Q_PROPERTY(QString preferredMode READ preferredModeValue WRITE setPreferredModeValue NOTIFY inputsChanged)
    Q_PROPERTY(bool forceNewBrowserTab READ forceNewBrowserTab WRITE setForceNewBrowserTab NOTIFY inputsChanged)
    Q_PROPERTY(QString externalOpenRequestID READ externalOpenRequestID WRITE setExternalOpenRequestID NOTIFY
                   inputsChanged)

    // The chat and its machine.
    Q_PROPERTY(QString threadID READ threadID NOTIFY threadChanged)
    Q_PROPERTY(QString threadTitle READ threadTitle NOTIFY threadChanged)
    Q_PROPERTY(QString workDirectory READ workDirectory NOTIFY threadChanged)
    Q_PROPERTY(bool hasHost READ hasHost NOTIFY threadChanged)
    Q_PROPERTY(bool isRemote READ isRemote NOTIFY threadChanged)

    // Mode, tabs and strip.
    Q_PROPERTY(QString mode READ modeName NOTIFY modeChanged)
    Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY modeChanged)
    // The mode once the pane has shown a chat's tabs, for the window's rail; "" before.
    Q_PROPERTY(QString shownMode READ shownModeValue NOTIFY shownModeChanged)
    // Per tab: id, mode, modeLabel, path (""), hasPath, title, displayTitle, symbol, tooltip, active.
    Q_PROPERTY(QVariantList tabs READ tabRows NOTIFY tabsChanged)
    Q_PROPERTY(QString activeTabID READ activeTabIDText NOTIFY tabsChanged)
    Q_PROPERTY(QString activeTabPath READ activeTabPathValue NOTIFY tabsChanged)
    Q_PROPERTY(QString activeBrowserSessionID READ activeBrowserSessionID NOTIFY tabsChanged)
    Q_PROPERTY(double paneWidth READ paneWidth WRITE setPaneWidth NOTIFY paneWidthChanged)
    Q_PROPERTY(double tabsWidth READ tabsWidth NOTIFY tabsChanged)
    Q_PROPERTY(double tabScrollerWidth READ tabScrollerWidth NOTIFY stripChanged)
    Q_PROPERTY(bool showsOverflowMenu READ showsOverflowMenu NOTIFY stripChanged)

    // What stands below the strip.
    Q_PROPERTY(bool isDiffMode READ isDiffMode NOTIFY modeChanged)
    Q_PROPERTY(bool showsToolbar READ showsToolbar NOTIFY modeChanged)
    Q_PROPERTY(bool showsBranchBar READ showsBranchBar NOTIFY branchChanged)
    Q_PROPERTY(bool showsReviewCommentsBar READ showsReviewCommentsBar NOTIFY reviewCommentsChanged)
    Q_PROPERTY(int reviewCommentCount READ reviewCommentCount NOTIFY reviewCommentsChanged)
    // "browser", "sideChat", "agentTree", "terminal", "placeholder", "fileWorkspace", or "none"
    // while a terminal tab of the chat shown before waits for the new chat's tabs.
    Q_PROPERTY(QString contentKind READ contentKind NOTIFY contentKindChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // What the listing or search on show said beside its files (git's or find's warnings).
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool showsAuthorizeButton READ showsAuthorizeButton NOTIFY statusChanged)

    // Branch bar.
    Q_PROPERTY(QString branchName READ branchName NOTIFY branchChanged)
    Q_PROPERTY(QString branchBase READ branchBase NOTIFY branchChanged)
    // Rows for the base menu: id ("base" NUL), title, selected.
    Q_PROPERTY(QVariantList branchBaseItems READ branchBaseItems NOTIFY branchChanged)

    // File view state shared with the file workspace.
    Q_PROPERTY(QString selectedPath READ selectedPathValue NOTIFY selectionChanged)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY filesChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString contentQuery READ contentQuery WRITE setContentQuery NOTIFY contentQueryChanged)
    Q_PROPERTY(bool showFileTree READ showFileTree WRITE setShowFileTree NOTIFY fileViewOptionsChanged)
    Q_PROPERTY(bool sortFilesByChanges READ sortFilesByChanges WRITE setSortFilesByChanges NOTIFY
                   fileViewOptionsChanged)
    Q_PROPERTY(QString diffLayout READ diffLayout WRITE setDiffLayout NOTIFY settingsChanged)
    Q_PROPERTY(double displayedTreeWidth READ displayedTreeWidth NOTIFY treeWidthChanged)
    Q_PROPERTY(QString reviewRefreshID READ reviewRefreshIDText NOTIFY reviewRefreshed)
    Q_PROPERTY(bool hasTurnReview READ hasTurnReview NOTIFY filesChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor reviewSurface READ reviewSurface NOTIFY darkChanged)

    // The file viewer (CodePaneSelection.cpp, CodePaneWorkspace.cpp).
    // The shown text as a StyledText for SourceCodeView, renewed with sourceRenderID.
    Q_PROPERTY(QVariant sourceStyled READ sourceStyled NOTIFY previewChanged)
    Q_PROPERTY(int sourceMaxColumns READ sourceMaxColumnsValue NOTIFY previewChanged)
    Q_PROPERTY(QString sourceRenderID READ sourceRenderIDText NOTIFY previewChanged)
    Q_PROPERTY(bool hasDiff READ hasDiff NOTIFY previewChanged)
    Q_PROPERTY(QString selectedLocalMediaPath READ selectedLocalMediaPathValue NOTIFY selectionChanged)
    // The selected listed file: path, name, absolutePath (to open), shownAbsolutePath (as shown),
    // additions, deletions (-1 when absent), hasCounts; empty when nothing listed is selected.
    Q_PROPERTY(QVariantMap selectedFileInfo READ selectedFileInfo NOTIFY selectionChanged)
    // "continuousReview", "media", "diff", "source" or "placeholder".
    Q_PROPERTY(QString viewerKind READ viewerKind NOTIFY viewerChanged)
    Q_PROPERTY(QString viewerPlaceholder READ viewerPlaceholder NOTIFY viewerChanged)
    Q_PROPERTY(QString reviewJumpPath READ reviewJumpPath NOTIFY reviewJumpChanged)
    Q_PROPERTY(QString reviewJumpID READ reviewJumpID NOTIFY reviewJumpChanged)
    Q_PROPERTY(bool treeDividerHovered READ treeDividerHovered WRITE setTreeDividerHovered NOTIFY treeWidthChanged)
    // The shown width in whole points, which the divider reads out ("412 points").
    Q_PROPERTY(qint64 treeWidthPoints READ treeWidthPoints NOTIFY treeWidthChanged)
    // The list shows visibleFiles flat (content search, or a filter text) instead of the tree.
    Q_PROPERTY(bool showsFlatList READ showsFlatList NOTIFY searchChanged)
    // What the review views show: the selected file's diff (a FilePreview), the chat's pending
    // comments (a QList<ReviewComment>), the listed files (a QList<ChangedFile>), the chat's
    // machine (a Host) and the turn's two trees ("" when the working tree is diffed).
    Q_PROPERTY(QVariant diffPreview READ diffPreview NOTIFY previewChanged)
    Q_PROPERTY(QVariant reviewComments READ reviewCommentsValue NOTIFY reviewCommentsChanged)
    Q_PROPERTY(QVariant reviewFiles READ reviewFiles NOTIFY filesChanged)
    Q_PROPERTY(QVariant reviewHost READ reviewHost NOTIFY threadChanged)
    Q_PROPERTY(QVariant reviewBeforeTree READ reviewBeforeTree NOTIFY filesChanged)
    Q_PROPERTY(QVariant reviewAfterTree READ reviewAfterTree NOTIFY filesChanged)

public:
    // What the pane calls outside the code services; CodePaneBridge fills it from the model.
    struct Hooks {
        std::function<bool(const ChatThread&, const std::optional<Host>&)> needsLocalProjectAuthorization;
        // The completion runs only when access was granted.
        std::function<void(const ChatThread&, std::function<void()>)> authorizeLocalProject;
        std::function<void(const QString& threadID)> stopTerminalProcess;
        std::function<void(const QString& sessionKey)> removeBrowserSession;
        std::function<void(const QString& text)> copyToClipboard;
        // True for an image or a video the viewer can show.
        std::function<bool(const QString& path)> isLocalMedia;
    };
    // The shared caches unless replaced (tests).
    struct Services {
        ChangeSnapshotStore* changeStore = nullptr;
        ProjectFileListCache* fileLists = nullptr;
        CodeSearchCache* searches = nullptr;
        BranchComparisonCache* branches = nullptr;
        FilePreviewCache* previews = nullptr;
        TurnReviewIndexCache* turnIndexes = nullptr;
        WorkspaceTabMemory* tabMemory = nullptr;
        UserDefaults* defaults = nullptr;
        // Blocking, run off the main thread; loadBranchComparison unless replaced.
        std::function<BranchComparisonResult(const Host&, const QString&, const std::optional<QString>&)> branchLoader;
    };

    explicit CodePaneState(QObject* parent = nullptr);
    CodePaneState(const Services& services, QObject* parent = nullptr);
    ~CodePaneState() override;

    // Inputs
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The chat and its machine; a new chat id runs a restore while the pane is on screen.
    void setThread(const std::optional<ChatThread>& thread, const std::optional<Host>& host);
    // The chat's turn is running; the end of a turn refreshes the pane.
    void setChatBusy(bool busy);
    // The chat's terminal epoch: moved on by each restart, it names the terminal tab's surface.
    void setTerminalEpoch(int epoch);
    void setLatestTurnChanges(const std::optional<TurnChanges>& changes);
    void setReviewCommentCount(int count);
    // The chat's pending comments; also sets the count.
    void setReviewComments(const QList<ReviewComment>& comments);

    const std::optional<QString>& preferredPath() const { return m_preferredPath; }
    void setPreferredPath(const std::optional<QString>& path);
    const std::optional<CodePaneMode>& preferredMode() const { return m_preferredMode; }
    void setPreferredMode(const std::optional<CodePaneMode>& mode);
    bool forceNewBrowserTab() const { return m_forceNewBrowserTab; }
    void setForceNewBrowserTab(bool force);
    const QString& externalOpenRequestID() const { return m_externalOpenRequestID; }
    // A change carries out the outside open request.
    void setExternalOpenRequestID(const QString& id);

    // Lifecycle: the pane came on screen (tree-width migration, then the restore).
    Q_INVOKABLE void appear();
    // Runs a scheduled restore now (tests; the event loop runs it otherwise).
    void runPendingRestore();

    // Tab operations
    void openTab(CodePaneMode mode, const std::optional<QString>& path);
    Q_INVOKABLE void openTab(const QString& mode, const QString& path);
    Q_INVOKABLE void openNewBrowserTab();
    void activate(const WorkspaceTab& tab, bool scrollIntoView);
    Q_INVOKABLE void activateTab(const QString& tabID);
    void close(const WorkspaceTab& tab);
    Q_INVOKABLE void closeTab(const QString& tabID);
    void closeOtherTabs(const WorkspaceTab& keeping);
    Q_INVOKABLE void closeOtherTabs(const QString& tabID);
    Q_INVOKABLE void copyTabPath(const QString& tabID);
    // The browser view reports its page title for the tab that was active when it was built;
    // other tabs keep their own titles.
    Q_INVOKABLE void setBrowserTabTitle(const QString& tabID, const QString& title);
    Q_INVOKABLE void requestClose() { Q_EMIT closePaneRequested(); }
    Q_INVOKABLE void requestToggleExpand() { Q_EMIT toggleExpandRequested(); }
    // The strip scrolled to its request.
    Q_INVOKABLE QString takeTabScrollRequest();
    // Where the strip's row stands (its x at the scroller's leading edge, `x` now) in a scroller
    // `viewWidth` wide: with tab `tabID` at the leading edge, as far as the row allows; or
    // keeping the active tab in view, unmoved while it shows whole, else by the least move
    // that shows it whole (its leading edge when the scroller is narrower than a tab).
    Q_INVOKABLE double tabScrollTo(const QString& tabID, double x, double viewWidth) const;
    Q_INVOKABLE double tabScrollKeepingActive(double x, double viewWidth) const;

    // Refresh roads
    Q_INVOKABLE void refresh(bool force);
    void applyChangeSnapshot(const ChangeSnapshot& snapshot);
    // The branch bar's base menu: its item id is the base followed by NUL.
    Q_INVOKABLE void chooseBranchBase(const QString& itemID);
    // The content search's submit: stores the query, then a forced refresh on the next turn.
    Q_INVOKABLE void submitContentSearch(const QString& query);
    Q_INVOKABLE void authorizeFolder();

    // Shows a listed file: from the preview cache at once, else a loading text until the load
    // for this very selection lands (CodePaneSelection.cpp).
    void select(const ChangedFile& file);
    Q_INVOKABLE void selectPath(const QString& fileID);
    // Opens the collapsed folders above a file key; true when the rows were rebuilt.
    bool revealInTree(const QString& fileID);

    // The file workspace (CodePaneWorkspace.cpp).
    // A click on a file row: a tab of its own outside the diff modes, else the review scrolls to it.
    void showFile(const ChangedFile& file);
    Q_INVOKABLE void showFilePath(const QString& fileID);
    // The divider: translations since the press, in pixels (rightwards narrows the column).
    Q_INVOKABLE void treeDividerChanged(double translation);
    Q_INVOKABLE void treeDividerEnded(double translation);
    // One accessibility step: +1 widens by 20, -1 narrows by 20, saved at once.
    Q_INVOKABLE void adjustTreeWidth(int direction);
    // The continuous review scrolled to `path`.
    Q_INVOKABLE void reviewShowsFile(const QString& path);
    // "Copier le chemin": the listed path, not the absolute one.
    Q_INVOKABLE void copySelectedPath();
    // The tooltip of a file name: absolute paths stay, others are resolved under the chat's folder.
    Q_INVOKABLE QString absolutePath(const QString& path) const;
    // The header's ellipsis menu: id ("title" NUL "symbol"), title, symbol, selected, separatorBefore.
    Q_INVOKABLE QVariantList fileHeaderMenuItems() const;
    Q_INVOKABLE void chooseFileHeaderMenuItem(const QString& itemID);
    const std::optional<ReviewJump>& reviewJump() const { return m_reviewJump; }
    const StyledText& nativeStyledContents() const { return m_nativeStyledContents; }
    const QUuid& sourceRenderID() const { return m_sourceRenderID; }
    qint64 sourceMaxColumns() const { return m_sourceMaxColumns; }
    const std::optional<QList<DiffDisplayLine>>& diffLines() const { return m_diffLines; }
    const std::optional<QList<SplitDiffRow>>& splitRows() const { return m_splitRows; }
    const std::optional<DiffPresentationMetrics>& diffMetrics() const { return m_diffMetrics; }
    const std::optional<double>& treeDragStart() const { return m_treeDragStart; }
    bool treeDividerHovered() const { return m_treeDividerHovered; }
    void setTreeDividerHovered(bool hovered);
    QString viewerKind() const;
    QString viewerPlaceholder() const;
    bool showsFlatList() const { return m_mode == CodePaneMode::contentSearch || !m_search.isEmpty(); }
    static double clampedTreeWidth(double width, double paneWidth);

    // State
    const std::optional<ChatThread>& thread() const { return m_thread; }
    const std::optional<Host>& host() const { return m_host; }
    QString threadID() const { return m_thread ? m_thread->id : QString(); }
    QString threadTitle() const { return m_thread ? m_thread->title : QString(); }
    QString workDirectory() const { return m_thread ? m_thread->workDirectory : QString(); }
    bool hasHost() const { return m_host.has_value(); }
    int terminalEpoch() const { return m_terminalEpoch; }
    // The tabs and mode shown are the chat's own: false from a chat change until its restore.
    bool showsChatTabs() const { return m_thread && m_restoredThreadID == m_thread->id; }
    bool isRemote() const { return m_host && m_host->sshAlias.has_value(); }
    CodePaneMode mode() const { return m_mode; }
    QString modeName() const { return rawText(m_mode); }
    QString modeLabel() const { return CodePaneModes::label(m_mode); }
    QString shownModeValue() const { return m_restoredThreadID.isEmpty() ? QString() : modeName(); }
    const QList<WorkspaceTab>& tabs() const { return m_tabs; }
    const std::optional<QUuid>& activeTabID() const { return m_activeTabID; }
    const std::optional<QUuid>& tabScrollRequest() const { return m_tabScrollRequest; }
    const QHash<QUuid, QString>& browserTabTitles() const { return m_browserTabTitles; }
    const QHash<QUuid, QString>& selectedPathsByTab() const { return m_selectedPathsByTab; }
    const QList<ChangedFile>& files() const { return m_files; }
    const QList<FileTreeNode>& fileTreeNodes() const { return m_fileTreeNodes; }
    const VisibleTreeRows& visibleTreeRows() const { return m_visibleTreeRows; }
    const std::optional<QString>& selectedPath() const { return m_selectedPath; }
    const QString& contents() const { return m_contents; }
    const QString& status() const { return m_status; }
    const QString& notice() const { return m_notice; }
    const QUuid& requestID() const { return m_requestID; }
    const QUuid& reviewRefreshID() const { return m_reviewRefreshID; }
    const std::optional<double>& lastReviewSnapshot() const { return m_lastReviewSnapshot; }
    const std::optional<CodeChangeSummary>& changeSummary() const { return m_changeSummary; }
    const std::optional<BranchComparison>& branchComparison() const { return m_branchComparison; }
    const std::optional<QString>& selectedBranchBase() const { return m_selectedBranchBase; }
    bool branchComparisonRendered() const { return m_branchComparisonRendered; }
    const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    const QString& contentQuery() const { return m_contentQuery; }
    void setContentQuery(const QString& query);
    bool showFileTree() const { return m_showFileTree; }
    void setShowFileTree(bool show);
    bool sortFilesByChanges() const { return m_sortFilesByChanges; }
    void setSortFilesByChanges(bool sort);
    const QSet<QString>& collapsedDirectories() const { return m_collapsedDirectories; }
    void setCollapsedDirectories(const QSet<QString>& ids);
    double paneWidth() const { return m_paneWidth; }
    void setPaneWidth(double width);
    const std::optional<double>& liveTreeWidth() const { return m_liveTreeWidth; }
    void setLiveTreeWidth(const std::optional<double>& width);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    int reviewCommentCount() const { return m_reviewCommentCount; }
    const QList<ReviewComment>& reviewComments() const { return m_reviewComments; }

    // User-defaults settings
    double treeWidth() const;
    void setTreeWidth(double width);
    bool treeWidthIsCustom() const;
    void setTreeWidthIsCustom(bool custom);
    qint64 treeWidthTokenVersion() const;
    QString diffLayout() const;
    void setDiffLayout(const QString& layout);
    // Once: an old default width (within 2 of 235 or 280) becomes 250; the version becomes 2.
    void migrateTreeWidth();

    // Derived values
    bool isDiffMode() const;
    std::optional<QString> activeTabPath() const;
    QColor reviewSurface() const;
    std::optional<ChangedFile> selectedFile() const;
    std::optional<QString> selectedLocalMediaPath() const;
    double displayedTreeWidth() const;
    std::optional<ChangedFile> firstDisplayedFile() const;
    std::optional<TurnChanges> turnReview() const;
    bool hasTurnReview() const { return turnReview().has_value(); }
    // Listed files whose path holds `search` regardless of case (accents count).
    const QList<ChangedFile>& visibleFiles() const;
    void rebuildVisibleTreeRows();
    // Opens or closes the folder at tree row `row`: only its descendants' rows come or go.
    void toggleTreeFolder(int row);
    double tabsWidth() const;
    double tabScrollerWidth() const;
    bool showsOverflowMenu() const;
    QString activeBrowserSessionID() const;
    bool activeTabIsBrowser() const;
    QString browserSessionKey(const QUuid& tabID) const;
    bool showsToolbar() const;
    bool showsBranchBar() const { return m_mode == CodePaneMode::branch && m_branchComparison.has_value(); }
    bool showsReviewCommentsBar() const { return isDiffMode() && m_reviewCommentCount > 0; }
    QString contentKind() const;
    bool showsAuthorizeButton() const;
    QString branchName() const { return m_branchComparison ? m_branchComparison->branch : QString(); }
    QString branchBase() const { return m_branchComparison ? m_branchComparison->base : QString(); }
    QVariantList branchBaseItems() const;

    static constexpr double tabWidth = 238;
    static constexpr double stripReserve = 136;
    static QString snapshotKey(const ChatThread& thread);

Q_SIGNALS:
    void inputsChanged();
    void threadChanged();
    void terminalEpochChanged();
    void modeChanged();
    void shownModeChanged();
    void tabsChanged();
    void tabScrollRequested(const QString& tabID);
    void paneWidthChanged();
    void stripChanged();
    void contentKindChanged();
    void statusChanged();
    void noticeChanged();
    void changeSummaryChanged();
    void branchChanged();
    void reviewCommentsChanged();
    void selectionChanged();
    void filesChanged();
    void previewChanged();
    void searchChanged();
    void contentQueryChanged();
    void fileViewOptionsChanged();
    // The tree's rows: rebuilt whole (after filesChanged too), or one folder's descendants
    // spliced after its row.
    void treeRowsReset();
    void treeRowsAboutToBeInserted(int first, int last);
    void treeRowsInserted();
    void treeRowsAboutToBeRemoved(int first, int last);
    void treeRowsRemoved();
    void treeFolderToggled(int row);
    void settingsChanged();
    void treeWidthChanged();
    void reviewRefreshed();
    void darkChanged();
    void closePaneRequested();
    void toggleExpandRequested();
    void viewerChanged();
    void reviewJumpChanged();

private:
    // Tabs (CodePaneTabs.cpp)
    void saveTabs();
    std::optional<qsizetype> tabIndex(const QUuid& id) const;
    std::optional<WorkspaceTab> tabWithID(const QString& id) const;
    void clearFileView();
    void restore();
    void scheduleRestore();
    void carryOutOpenRequest();

    // Roads (CodePaneRefresh.cpp)
    std::optional<QString> previousSelection() const;
    void clearLists();
    void clearPreview();
    void applySelectionRule(const QList<ChangedFile>& files, const std::optional<QString>& previous,
                            bool clearWhenEmpty);
    void showChangeSetRows(const ProjectFileIndex& index);
    void showListingRows(const ProjectFileIndex& index);
    bool needsAuthorization() const;
    void turnRoad(const TurnChanges& changes);
    void snapshotRoad(bool force);
    void branchRoad(bool force);
    void branchCompletion(const QUuid& request, const std::optional<QString>& base,
                          const BranchComparisonResult& result, const std::optional<QString>& previous);
    void applyBranchComparison(const BranchComparison& comparison, const std::optional<QString>& previous);
    void cachedListingRoad(const ProjectFileIndex& index);
    void listingLoadRoad();
    void listingCompletion(const QUuid& request, bool reload, int code, const ProjectFileIndex& index,
                           const QString& output, const std::optional<QString>& previous);
    void applyProjectFileIndex(const ProjectFileIndex& index);
    void refreshCodeSearch(bool force);
    void applyCodeSearchResults(const QList<ChangedFile>& results, const std::optional<QString>& previous,
                                const QString& warnings);
    void prefetchFirst(const QList<ChangedFile>& files, const std::optional<QString>& revision,
                       const std::optional<std::pair<QString, QString>>& trees);
    void snapshotPublished(const QString& key);
    void contentQueryEdited();

    // Selection (CodePaneSelection.cpp)
    void applyPreview(const FilePreview& preview);
    void showPreviewLoading(const QString& text);

    // QML accessors of the viewer (CodePaneWorkspace.cpp)
    QVariant sourceStyled() const;
    int sourceMaxColumnsValue() const { return int(m_sourceMaxColumns); }
    QString sourceRenderIDText() const { return m_sourceRenderID.toString(QUuid::WithoutBraces); }
    bool hasDiff() const { return m_diffLines.has_value(); }
    QString selectedLocalMediaPathValue() const { return selectedLocalMediaPath().value_or(QString()); }
    QVariantMap selectedFileInfo() const;
    QString reviewJumpPath() const { return m_reviewJump ? m_reviewJump->path : QString(); }
    QString reviewJumpID() const { return m_reviewJump ? m_reviewJump->id.toString(QUuid::WithoutBraces) : QString(); }
    qint64 treeWidthPoints() const;
    void saveTreeWidth(double width);
    QVariant diffPreview() const;
    QVariant reviewCommentsValue() const;
    QVariant reviewFiles() const;
    QVariant reviewHost() const;
    QVariant reviewBeforeTree() const;
    QVariant reviewAfterTree() const;

    // Setters that publish
    void setMode(CodePaneMode mode);
    void setStatus(const QString& status);
    void setNotice(const QString& notice);
    void setChangeSummary(const std::optional<CodeChangeSummary>& summary);
    // `positions`: firstFileByID of `files` when already made (an index's fileByID).
    void setFiles(const QList<ChangedFile>& files,
                  const std::optional<QHash<QString, qsizetype>>& positions = std::nullopt);
    void setTreeNodes(const QList<FileTreeNode>& nodes);
    void setSelectedPath(const std::optional<QString>& path);
    void setBranchComparison(const std::optional<BranchComparison>& comparison);
    void renewReviewRefreshID();
    void publishStrip();
    void publishContentKind();
    // The restore's last step: the chat's mode, then its tabs count as shown.
    void showRestoredMode(CodePaneMode mode);
    // Asks the strip to bring `tabID` to its leading edge.
    void requestTabScroll(const QUuid& tabID);

    // QML accessors
    QString preferredPathValue() const { return m_preferredPath.value_or(QString()); }
    void setPreferredPathValue(const QString& path);
    QString preferredModeValue() const { return m_preferredMode ? rawText(*m_preferredMode) : QString(); }
    void setPreferredModeValue(const QString& mode);
    QVariantList tabRows() const;
    QString activeTabIDText() const;
    QString activeTabPathValue() const { return activeTabPath().value_or(QString()); }
    QString selectedPathValue() const { return m_selectedPath.value_or(QString()); }
    int fileCount() const { return int(m_files.size()); }
    QString reviewRefreshIDText() const { return m_reviewRefreshID.toString(QUuid::WithoutBraces); }
    UserDefaults& defaults() const;

    Services m_services;
    Hooks m_hooks;

    // Inputs
    std::optional<ChatThread> m_thread;
    std::optional<Host> m_host;
    std::optional<QString> m_preferredPath;
    std::optional<CodePaneMode> m_preferredMode;
    bool m_forceNewBrowserTab = false;
    QString m_externalOpenRequestID;
    bool m_chatBusy = false;
    int m_terminalEpoch = 0;
    std::optional<TurnChanges> m_latestTurnChanges;
    int m_reviewCommentCount = 0;
    QList<ReviewComment> m_reviewComments;
    bool m_dark = false;

    // View state
    QList<ChangedFile> m_files;
    QList<FileTreeNode> m_fileTreeNodes;
    VisibleTreeRows m_visibleTreeRows;
    bool m_treeRowsSorted = false; // the open tree in m_visibleTreeRows is sorted by changes
    std::optional<QString> m_selectedPath;
    std::optional<ReviewJump> m_reviewJump;
    QUuid m_reviewRefreshID = QUuid::createUuid();
    std::optional<double> m_lastReviewSnapshot;
    QString m_contents;
    StyledText m_styledContents;
    StyledText m_nativeStyledContents;
    qint64 m_sourceMaxColumns = 0;
    QUuid m_sourceRenderID = QUuid::createUuid();
    std::optional<QList<DiffDisplayLine>> m_diffLines;
    std::optional<QList<SplitDiffRow>> m_splitRows;
    std::optional<DiffPresentationMetrics> m_diffMetrics;
    QString m_status = QStringLiteral("Charge les modifications…");
    QString m_notice;
    QUuid m_requestID = QUuid::createUuid();
    CodePaneMode m_mode = CodePaneMode::changes;
    QList<WorkspaceTab> m_tabs{WorkspaceTab{QUuid::createUuid(), CodePaneMode::changes, std::nullopt}};
    std::optional<QUuid> m_activeTabID;
    std::optional<QUuid> m_tabScrollRequest;
    QHash<QUuid, QString> m_browserTabTitles;
    QHash<QUuid, QString> m_selectedPathsByTab;
    std::optional<double> m_treeDragStart;
    std::optional<double> m_liveTreeWidth;
    bool m_treeDividerHovered = false;
    bool m_showFileTree = true;
    bool m_sortFilesByChanges = false;
    QSet<QString> m_collapsedDirectories;
    double m_paneWidth = 700;
    QString m_search;
    QString m_contentQuery;
    std::optional<CodeChangeSummary> m_changeSummary;
    std::optional<BranchComparison> m_branchComparison;
    std::optional<QString> m_selectedBranchBase;
    bool m_branchComparisonRendered = false;

    // Bookkeeping
    bool m_onScreen = false;
    bool m_restorePending = false;
    QString m_restoredThreadID;
    std::optional<double> m_seenSnapshotTime;
    mutable std::optional<QList<ChangedFile>> m_visibleFiles;
    mutable QStringList m_foldedPaths; // m_files' paths case-folded, made on the first filter
    mutable QHash<QString, qsizetype> m_fileIndexByID;
    mutable bool m_fileIndexReady = false;
    QString m_lastContentKind;
    bool m_lastShowsOverflow = false;
    double m_lastScrollerWidth = -1;
};
