/*
 * Builds code panes for tests on caches, tab memory and a settings file that belong to one
 * fixture. makePane hands the pane raw pointers to these members and hooks that capture the
 * fixture, so the fixture must stay in place and outlive its panes. Panes made from one fixture
 * share its caches and stored tabs. A test saves the tabs it wants in memory first, then calls
 * show.
 */
#pragma once

#include "code/pane/BranchComparison.h"
#include "code/pane/CodePane.h"
#include "code/pane/WorkspaceTabs.h"
#include "code/source/FilePreviewCache.h"
#include "code/workspace/ChangeSnapshot.h"
#include "code/workspace/CodeSearch.h"
#include "code/workspace/ProjectFiles.h"
#include "code/workspace/TurnReviewIndexCache.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"

#include <memory>

// A code pane over caches, tab memory and settings of its own, with the calls it makes outside
// recorded.
struct CodePaneFixture {
    // Settings of its own: several fixtures of one test must not share stored tabs.
    UserDefaults defaults{Sandbox::root() + "/pane-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".conf"};
    WorkspaceTabMemory memory{&defaults};
    // What the listing of a folder returns while `scriptedListing` is set; else the real listing.
    bool scriptedListing = false;
    QStringList listedPaths;
    int listingStatus = 0;
    QString listingFailure;
    ChangeSnapshotStore snapshots;
    // The flag is read at each call, so a test can switch to a scripted listing after the fixture
    // is built.
    ProjectFileListCache lists{nullptr, [this](const Host& host, const QString& directory) {
        if (!scriptedListing) return listProjectFiles(host, directory);
        // Paths are joined by NUL: "a" and "b" with status 0 give "a\0b". Any other status returns
        // listingFailure as the output and ignores listedPaths.
        return ShortRunResult{listingStatus, listingStatus ? listingFailure : listedPaths.join(QChar(u'\0'))};
    }};
    CodeSearchCache searches;
    BranchComparisonCache branches;
    FilePreviewCache previews;
    TurnReviewIndexCache turns;
    QStringList stoppedTerminals;
    QStringList removedBrowserSessions;
    QStringList copied;
    bool needsAuthorization = false;
    int authorizations = 0;

    explicit CodePaneFixture(ChangeSnapshotStore::Loader snapshotLoader = {})
        : snapshots(nullptr, std::move(snapshotLoader), &previews)
    {
    }

    // Without a loader the pane still compares real branches; a test passes one to count, delay or
    // replace the loads.
    std::unique_ptr<CodePaneState> makePane(
        std::function<BranchComparisonResult(const Host&, const QString&, const std::optional<QString>&)> branchLoader = {})
    {
        CodePaneState::Services services;
        services.changeStore = &snapshots;
        services.fileLists = &lists;
        services.searches = &searches;
        services.branches = &branches;
        services.previews = &previews;
        services.turnIndexes = &turns;
        services.tabMemory = &memory;
        services.defaults = &defaults;
        services.branchLoader = std::move(branchLoader);
        auto pane = std::make_unique<CodePaneState>(services);
        CodePaneState::Hooks hooks;
        hooks.stopTerminalProcess = [this](const QString& id) { stoppedTerminals << id; };
        hooks.removeBrowserSession = [this](const QString& key) { removedBrowserSessions << key; };
        hooks.copyToClipboard = [this](const QString& text) { copied << text; };
        hooks.needsLocalProjectAuthorization = [this](const ChatThread&, const std::optional<Host>&) {
            return needsAuthorization;
        };
        hooks.authorizeLocalProject = [this](const ChatThread&, std::function<void()> completion) {
            ++authorizations;
            // Cleared before completion runs, so a pane that asks again from inside it is no
            // longer told to authorize.
            needsAuthorization = false;
            completion();
        };
        // Goes by the suffix alone, case included: "a.png" is media, "a.PNG" is not.
        hooks.isLocalMedia = [](const QString& path) { return path.endsWith(".png") || path.endsWith(".mp4"); };
        pane->setHooks(hooks);
        return pane;
    }

    // Puts the pane on screen for the chat and lets its restore run.
    static void show(CodePaneState& pane, const ChatThread& thread, const std::optional<Host>& host)
    {
        pane.setThread(thread, host);
        pane.appear();
        // Run here rather than left pending, so a test can check the pane's status as soon as show
        // returns.
        pane.runPendingRestore();
    }
};

inline ChatThread paneChat(const QString& id, const QString& folder = QStringLiteral("/nowhere"),
                           const QString& hostID = QStringLiteral("LOCAL"))
{
    ChatThread thread;
    thread.id = id;
    thread.title = QStringLiteral("Chat ") + id;
    thread.hostID = hostID;
    thread.workDirectory = folder;
    return thread;
}

// The missing third field makes this host local, not its id: a host with id "LOCAL" and an ssh
// alias counts as remote.
inline const Host paneLocalHost{"LOCAL", "Ce Mac", std::nullopt, "/"};
