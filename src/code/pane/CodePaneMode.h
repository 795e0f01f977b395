#pragma once

#include <QList>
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

// What the user sees of a mode and what stored tab sessions hold: the French label (the stored
// "mode" of a tab), the symbol name and the title of a tab without a file.
namespace CodePaneModes {
QString label(CodePaneMode mode);
// Exactly the ten labels, compared after canonical composition; no trimming, no case folding.
std::optional<CodePaneMode> fromLabel(const QString& text);
QString symbol(CodePaneMode mode);
// The label, except that a browser tab is "Nouvel onglet".
QString tabTitle(CodePaneMode mode);
// The nine modes a menu may offer, `changes` to `agentTree`; `appearance` has no view of its own.
const QList<CodePaneMode>& allCases();
} // namespace CodePaneModes
