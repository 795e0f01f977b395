/*
 * Converts pane modes to text and back through one shared table, so the two directions cannot
 * disagree.
 */
#include "code/CodePaneMode.h"

#include <array>

namespace {
// A mode without a row here would turn into empty text and could not be read back.
constexpr std::array<std::pair<CodePaneMode, const char*>, 10> names{{
    {CodePaneMode::changes, "changes"},
    {CodePaneMode::worktree, "worktree"},
    {CodePaneMode::branch, "branch"},
    {CodePaneMode::projectFiles, "projectFiles"},
    {CodePaneMode::contentSearch, "contentSearch"},
    {CodePaneMode::terminal, "terminal"},
    {CodePaneMode::browser, "browser"},
    {CodePaneMode::sideChat, "sideChat"},
    {CodePaneMode::agentTree, "agentTree"},
    {CodePaneMode::appearance, "appearance"},
}};
} // namespace

QString rawText(CodePaneMode mode)
{
    for (const auto& [value, name] : names)
        if (value == mode) return QString::fromLatin1(name);
    return {};
}

std::optional<CodePaneMode> codePaneModeFromRawText(const QString& text)
{
    // The match is exact, case included: "terminal" is found, "Terminal" is not.
    for (const auto& [value, name] : names)
        if (text == QLatin1String(name)) return value;
    return std::nullopt;
}
