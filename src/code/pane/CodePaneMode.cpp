/*
 * Translates pane modes to and from text by searching two constant tables from the top: one pairs
 * a mode with its plain identifier, the other with its French label and symbol name. A lookup by
 * mode gives an empty QString when no row matches, and a lookup by text gives nullopt, so a miss
 * is never an error here. The tables do not know of each other: a new mode needs a row in both,
 * and an entry in the menu list if it is to be offered there.
 */
#include "code/pane/CodePaneMode.h"

#include <array>

namespace {
// The size is written out. An eleventh row fails to compile until it is raised, but nine rows
// would compile and leave a zeroed last pair, `changes` with a null name.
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
    for (const auto& [value, name] : names)
        if (text == QLatin1String(name)) return value;
    return std::nullopt;
}

namespace {
struct ModeFace {
    CodePaneMode mode;
    const char16_t* label;
    const char* symbol;
};

// `worktree` and `agentTree` share a symbol, so only the label can lead back to a mode. Accented
// letters are written composed, which fromLabel() relies on.
constexpr std::array<ModeFace, 10> faces{{
    {CodePaneMode::changes, u"Modifications", "square.stack.3d.up"},
    {CodePaneMode::worktree, u"\u00C9tat Git", "point.3.connected.trianglepath.dotted"},
    {CodePaneMode::branch, u"Branche", "arrow.triangle.branch"},
    {CodePaneMode::projectFiles, u"Fichiers", "folder"},
    {CodePaneMode::contentSearch, u"Recherche", "magnifyingglass"},
    {CodePaneMode::terminal, u"Terminal", "terminal"},
    {CodePaneMode::browser, u"Navigateur", "globe"},
    {CodePaneMode::sideChat, u"Chat lat\u00E9ral", "bubble.left"},
    {CodePaneMode::agentTree, u"Agent Tree", "point.3.connected.trianglepath.dotted"},
    {CodePaneMode::appearance, u"Apparence", "paintpalette"},
}};
} // namespace

namespace CodePaneModes {

QString label(CodePaneMode mode)
{
    for (const ModeFace& face : faces)
        if (face.mode == mode) return QString::fromUtf16(face.label);
    return {};
}

std::optional<CodePaneMode> fromLabel(const QString& text)
{
    // Stored values may come decomposed ("E" + U+0301): compare composed forms.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    for (const ModeFace& face : faces)
        if (composed == QString::fromUtf16(face.label)) return face.mode;
    return std::nullopt;
}

QString symbol(CodePaneMode mode)
{
    for (const ModeFace& face : faces)
        if (face.mode == mode) return QString::fromLatin1(face.symbol);
    return {};
}

// "Nouvel onglet" is no label: fromLabel() answers nullopt for it, so it cannot stand in for the
// stored mode.
QString tabTitle(CodePaneMode mode)
{
    return mode == CodePaneMode::browser ? QStringLiteral("Nouvel onglet") : label(mode);
}

const QList<CodePaneMode>& allCases()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<CodePaneMode> cases{
        CodePaneMode::changes,  CodePaneMode::worktree, CodePaneMode::branch,
        CodePaneMode::projectFiles, CodePaneMode::contentSearch, CodePaneMode::terminal,
        CodePaneMode::browser,  CodePaneMode::sideChat, CodePaneMode::agentTree,
    };
    return cases;
}

} // namespace CodePaneModes
