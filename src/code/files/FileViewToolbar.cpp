/*
 * Derives the toolbar's menus, counts and buttons from the pane's current state and turns the
 * user's choices into calls on the pane. No derived value is stored: each getter reads the pane
 * when called, and setPane() forwards the pane's signals to changed(), on which QML reads the
 * properties again. Choices come back as strings, menu ids through chooseView() and chooseOption()
 * and button keys through press(), so the texts built by the getters and those compared in these
 * methods must stay the same.
 */
#include "code/files/FileViewToolbar.h"

#include "code/pane/CodePane.h"

#include <algorithm>
#include <limits>

namespace {
QVariantMap item(const QString& title, const QString& symbol, bool selected, bool disabled = false,
                 bool separatorBefore = false)
{
    // The NUL cannot be confused with a character of the title, so titleOf() can split the id
    // again.
    return {{QStringLiteral("id"), title + QChar(0) + symbol},
            {QStringLiteral("title"), title},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("selected"), selected},
            {QStringLiteral("disabled"), disabled},
            {QStringLiteral("destructive"), false},
            {QStringLiteral("separatorBefore"), separatorBefore}};
}

QVariantMap button(const QString& symbol, const QString& label, bool selected, bool enabled, const QString& action)
{
    return {{QStringLiteral("symbol"), symbol},
            {QStringLiteral("label"), label},
            {QStringLiteral("selected"), selected},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("action"), action}};
}

// An id without a NUL is returned whole, so a bare title works as an id too.
QString titleOf(const QString& itemID) { return itemID.section(QChar(0), 0, 0); }
} // namespace

FileViewToolbarState::FileViewToolbarState(QObject* parent) : QObject(parent) {}

void FileViewToolbarState::setPane(CodePaneState* pane)
{
    if (pane == m_pane) return;
    if (m_pane) disconnect(m_pane, nullptr, this, nullptr);
    m_pane = pane;
    if (m_pane) {
        // The braced list needs all its signals to have one pointer type; a signal with other
        // parameters needs a connect() of its own.
        for (const auto signal : {&CodePaneState::modeChanged, &CodePaneState::filesChanged, &CodePaneState::paneWidthChanged,
                                  &CodePaneState::fileViewOptionsChanged, &CodePaneState::settingsChanged,
                                  &CodePaneState::statusChanged, &CodePaneState::changeSummaryChanged,
                                  &CodePaneState::branchChanged})
            connect(m_pane, signal, this, &FileViewToolbarState::changed);
    }
    // Also emitted when the pane becomes null, so that the views drop the old pane's menus and
    // counts.
    Q_EMIT changed();
}

QString FileViewToolbarState::menuTitle() const
{
    if (!m_pane) return QString();
    // A turn's review is shown in the changes mode, so the title is the only thing here that tells
    // it from the ordinary changes.
    if (m_pane->mode() == CodePaneMode::changes && m_pane->hasTurnReview()) return QStringLiteral("Dernière réponse");
    return CodePaneModes::label(m_pane->mode());
}

QVariantList FileViewToolbarState::viewMenuItems() const
{
    QVariantList items;
    for (const CodePaneMode mode : CodePaneModes::allCases()) {
        // The terminal and the browser are pane modes but not file views. Without a pane the other
        // modes are still listed, none of them selected.
        if (mode == CodePaneMode::terminal || mode == CodePaneMode::browser) continue;
        items << item(CodePaneModes::label(mode), CodePaneModes::symbol(mode), m_pane && m_pane->mode() == mode);
    }
    return items;
}

QVariantList FileViewToolbarState::optionItems() const
{
    if (!m_pane) return {};
    const CodePaneMode mode = m_pane->mode();
    const bool diff = m_pane->isDiffMode();
    const bool sorted = m_pane->sortFilesByChanges();
    QVariantList items;
    // Also decides the separator before the sort rows: when the branch row is not there, the sort
    // rows come first and a separator would open the menu.
    const bool offersBranch = mode == CodePaneMode::changes || mode == CodePaneMode::worktree;
    if (offersBranch) items << item(QStringLiteral("Comparer la branche"), QStringLiteral("arrow.triangle.branch"), false);
    items << item(QStringLiteral("Trier par nom"), QStringLiteral("textformat.abc"), !sorted, false, offersBranch)
          << item(QStringLiteral("Trier par nombre de modifications"), QStringLiteral("arrow.up.arrow.down"), sorted, !diff);
    if (diff) {
        const QString layout = m_pane->diffLayout();
        items << item(QStringLiteral("Diff unifié"), QStringLiteral("rectangle.split.1x2"), layout == u"unified", false, true)
              << item(QStringLiteral("Diff côte à côte"), QStringLiteral("rectangle.split.2x1"), layout == u"split");
    }
    return items;
}

bool FileViewToolbarState::showsCounts() const
{
    return m_pane && m_pane->isDiffMode() && m_pane->changeSummary().has_value();
}

namespace {
// The bar's counts are ints: a larger count (another machine's output can hold any) shows as
// the largest rather than wrapping to a negative one.
int shownCount(qint64 count)
{
    return int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
}
} // namespace

// 0 also stands for a missing summary; showsCounts() tells the two apart.
int FileViewToolbarState::additions() const
{
    return m_pane && m_pane->changeSummary() ? shownCount(m_pane->changeSummary()->additions) : 0;
}

int FileViewToolbarState::deletions() const
{
    return m_pane && m_pane->changeSummary() ? shownCount(m_pane->changeSummary()->deletions) : 0;
}

bool FileViewToolbarState::countsInexact() const
{
    return m_pane && m_pane->changeSummary() && !m_pane->changeSummary()->exact;
}

// At a width of 619 there are four buttons: search, refresh, files and tree. From 620 the sort
// button joins them, disabled outside the diff modes, and a diff mode adds the layout button,
// which makes six.
QVariantList FileViewToolbarState::buttons() const
{
    if (!m_pane) return {};
    const bool wide = m_pane->paneWidth() >= wideThreshold;
    const bool diff = m_pane->isDiffMode();
    const bool sorted = m_pane->sortFilesByChanges();
    QVariantList list{
        button(QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("Rechercher dans les fichiers"), false, true, QStringLiteral("search")),
        button(QStringLiteral("arrow.clockwise"), QStringLiteral("Actualiser les fichiers"), false, true, QStringLiteral("refresh")),
        button(QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("Ouvrir les fichiers"), false, true, QStringLiteral("files")),
    };
    if (wide) {
        // The label names what a press will do, while the selected flag tells the present state:
        // when sorted by changes, the button is selected and offers sorting by name.
        list << button(QStringLiteral("arrow.up.arrow.down"),
                       sorted ? QStringLiteral("Trier les fichiers par nom") : QStringLiteral("Trier par nombre de modifications"),
                       sorted, diff, QStringLiteral("sort"));
        if (diff) {
            const bool split = m_pane->diffLayout() == u"split";
            // A monochrome glyph like its neighbours: a red and green square read as a colour swatch.
            const QString label = m_pane->diffLayout() == u"unified" ? QStringLiteral("Afficher le diff côte à côte")
                                                                      : QStringLiteral("Afficher le diff unifié");
            list << button(QStringLiteral("rectangle.split.2x1"), label, split, true, QStringLiteral("diffLayout"));
        }
    }
    const bool tree = m_pane->showFileTree();
    list << button(QStringLiteral("folder"), tree ? QStringLiteral("Masquer l’arbre de fichiers") : QStringLiteral("Afficher l’arbre de fichiers"),
                   tree, true, QStringLiteral("tree"));
    return list;
}

// Finds the mode by its label, so two modes with the same label would both open the first. A title
// that matches no label does nothing.
void FileViewToolbarState::chooseView(const QString& itemID)
{
    if (!m_pane) return;
    const QString title = titleOf(itemID);
    for (const CodePaneMode mode : CodePaneModes::allCases()) {
        if (CodePaneModes::label(mode) == title) {
            m_pane->openTab(mode, std::nullopt);
            return;
        }
    }
}

// Callers have already checked m_pane. The setting goes first so that the rows are rebuilt with
// the new order in place.
void FileViewToolbarState::sortByChanges(bool sort)
{
    m_pane->setSortFilesByChanges(sort);
    m_pane->rebuildVisibleTreeRows();
}

// The titles double as keys: rewording one in optionItems() without doing so here leaves that row
// without effect.
void FileViewToolbarState::chooseOption(const QString& itemID)
{
    if (!m_pane) return;
    const QString title = titleOf(itemID);
    if (title == u"Comparer la branche") m_pane->openTab(CodePaneMode::branch, std::nullopt);
    else if (title == u"Trier par nom") sortByChanges(false);
    // A disabled row is never offered to the press; the menu guards it too.
    else if (title == u"Trier par nombre de modifications" && m_pane->isDiffMode()) sortByChanges(true);
    else if (title == u"Diff unifié" && m_pane->isDiffMode()) m_pane->setDiffLayout(QStringLiteral("unified"));
    else if (title == u"Diff côte à côte" && m_pane->isDiffMode()) m_pane->setDiffLayout(QStringLiteral("split"));
}

// The keys are those given to button() in buttons(); an unknown one is ignored. The sort check on
// the mode mirrors the button's disabled state. For the layout, anything other than unified
// switches to unified.
void FileViewToolbarState::press(const QString& action)
{
    if (!m_pane) return;
    if (action == u"search") m_pane->openTab(CodePaneMode::contentSearch, std::nullopt);
    else if (action == u"refresh") m_pane->refresh(true);
    else if (action == u"files") m_pane->openTab(CodePaneMode::projectFiles, std::nullopt);
    else if (action == u"sort" && m_pane->isDiffMode()) sortByChanges(!m_pane->sortFilesByChanges());
    else if (action == u"diffLayout") m_pane->setDiffLayout(m_pane->diffLayout() == u"unified" ? QStringLiteral("split") : QStringLiteral("unified"));
    else if (action == u"tree") m_pane->setShowFileTree(!m_pane->showFileTree());
}
