#pragma once

#include <QString>
#include <optional>

// The views of the code pane, in their order; the window keeps an optional one as the view the
// pane should open on next.
enum class CodePaneMode {
    changes,
    worktree,
    branch,
    projectFiles,
    contentSearch,
    terminal,
    browser,
    sideChat,
    agentTree,
    appearance,
};

// "changes", "worktree"… as the cases are named; fromRawText answers nothing for any other text.
QString rawText(CodePaneMode mode);
std::optional<CodePaneMode> codePaneModeFromRawText(const QString& text);
