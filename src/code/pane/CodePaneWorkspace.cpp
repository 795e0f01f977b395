/*
 * Handles the pane's file viewer and the file column beside it. A click on a file opens a tab for
 * it outside the diff modes; in them it selects the file and publishes a jump, while
 * reviewShowsFile() goes the other way, from the file on view to the selection. Width changes go
 * through one clamp, shown live during a drag and saved at its end. The remaining functions turn
 * the selection, diff and review state into values for a view to read.
 */
#include "code/pane/CodePane.h"
#include "platform/FileNames.h"

#include "code/diff/ContinuousReviewModel.h"
#include "code/diff/DiffEntries.h"
#include "code/source/SourceTextItem.h"

#include <QDir>
#include <QLocale>
#include <cmath>

// The file workspace: a click on a file row, the divider between the viewer and the file
// column, the file header's actions and what the viewer shows.

namespace {
constexpr double minimumTreeWidth = 150;
constexpr double accessibilityStep = 20;

QString menuItemID(const QString& title, const QString& symbol)
{
    // chooseFileHeaderMenuItem() splits the id at this NUL to get the title back.
    return title + QChar(0) + symbol;
}

QVariantMap menuItem(const QString& title, const QString& symbol, bool selected, bool separatorBefore)
{
    return {{QStringLiteral("id"), menuItemID(title, symbol)},
            {QStringLiteral("title"), title},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("selected"), selected},
            {QStringLiteral("disabled"), false},
            {QStringLiteral("destructive"), false},
            {QStringLiteral("separatorBefore"), separatorBefore}};
}
} // namespace

void CodePaneState::showFile(const ChangedFile& file)
{
    if (!isDiffMode()) {
        openTab(m_mode, file.id());
        return;
    }
    // A tab fixed to one file shows that file alone: go back to the mode's general tab first.
    if (activeTabPath()) openTab(m_mode, std::nullopt);
    // Set after openTab(), since activating the general tab can select another file.
    setSelectedPath(file.id());
    // The new id makes a second click on the same file a different jump.
    m_reviewJump = ReviewJump{file.path, QUuid::createUuid()};
    Q_EMIT reviewJumpChanged();
}

void CodePaneState::showFilePath(const QString& fileID)
{
    for (const ChangedFile& file : m_files) {
        if (file.id() == fileID) {
            showFile(file);
            return;
        }
    }
}

// The cap leaves 280 for the rest of the pane, but does not exceed 620 or fall below the minimum.
// A pane of 700 caps at 420, one of 1000 at 620 instead of 720, and one of 400 at 150 instead of
// 120.
double CodePaneState::clampedTreeWidth(double width, double paneWidth)
{
    const double cap = std::min(std::max(paneWidth - 280, minimumTreeWidth), 620.0);
    return std::min(std::max(width, minimumTreeWidth), cap);
}

void CodePaneState::treeDividerChanged(double translation)
{
    // The translation counts from the start of the drag, so the starting width is kept. From 300,
    // moves of 40 and then 50 give 260 and then 250, not 210, within the clamp.
    if (!m_treeDragStart) m_treeDragStart = displayedTreeWidth();
    // The column stands right of the divider: moving right narrows it.
    setLiveTreeWidth(clampedTreeWidth(*m_treeDragStart - translation, m_paneWidth));
}

void CodePaneState::treeDividerEnded(double translation)
{
    const double start = m_treeDragStart.value_or(displayedTreeWidth());
    const double width = clampedTreeWidth(start - translation, m_paneWidth);
    m_treeDragStart.reset();
    // Saved before the live width is dropped, so that the new width is already in place when the
    // live one goes.
    saveTreeWidth(width);
    setLiveTreeWidth(std::nullopt);
}

void CodePaneState::adjustTreeWidth(int direction)
{
    if (direction == 0) return;
    // Just the sign of direction counts: 5 widens by one step of 20, as 1 does.
    saveTreeWidth(clampedTreeWidth(displayedTreeWidth() + (direction > 0 ? accessibilityStep : -accessibilityStep), m_paneWidth));
}

void CodePaneState::saveTreeWidth(double width)
{
    setTreeWidth(width);
    setTreeWidthIsCustom(true);
    Q_EMIT treeWidthChanged();
}

qint64 CodePaneState::treeWidthPoints() const { return std::lround(displayedTreeWidth()); }

void CodePaneState::setTreeDividerHovered(bool hovered)
{
    if (hovered == m_treeDividerHovered) return;
    m_treeDividerHovered = hovered;
    Q_EMIT treeWidthChanged();
}

// Follows the review without publishing a jump, unlike showFile(). The file is also remembered for
// the active tab, so that activate() can return to it.
void CodePaneState::reviewShowsFile(const QString& path)
{
    for (const ChangedFile& file : m_files) {
        if (file.path != path) continue;
        setSelectedPath(file.id());
        if (m_activeTabID) m_selectedPathsByTab.insert(*m_activeTabID, file.id());
        return;
    }
}

void CodePaneState::copySelectedPath()
{
    const std::optional<ChangedFile> file = selectedFile();
    if (file && m_hooks.copyToClipboard) m_hooks.copyToClipboard(file->path);
}

QString CodePaneState::absolutePath(const QString& path) const
{
    // An absolute path is returned as it stands; a relative one is joined and cleaned, so
    // src/../a.cpp under /p gives /p/a.cpp.
    if (path.startsWith(u'/')) return path;
    return QDir::cleanPath(workDirectory() + u'/' + path);
}

QVariantList CodePaneState::fileHeaderMenuItems() const
{
    QVariantList items{menuItem(QStringLiteral("Copier le chemin"), QStringLiteral("doc.on.doc"), false, false)};
    if (m_diffLines) {
        const QString layout = diffLayout();
        items << menuItem(QStringLiteral("Diff unifié"), QStringLiteral("rectangle.split.1x2"), layout == u"unified", true)
              << menuItem(QStringLiteral("Diff côte à côte"), QStringLiteral("rectangle.split.2x1"), layout == u"split", false);
    }
    return items;
}

void CodePaneState::chooseFileHeaderMenuItem(const QString& itemID)
{
    const QString title = itemID.section(QChar(0), 0, 0);
    // The titles are the keys here: a change to one in fileHeaderMenuItems() must be made here
    // too, or the item does nothing.
    if (title == u"Copier le chemin") copySelectedPath();
    else if (title == u"Diff unifié") setDiffLayout(QStringLiteral("unified"));
    else if (title == u"Diff côte à côte") setDiffLayout(QStringLiteral("split"));
}

QString CodePaneState::viewerKind() const
{
    // The order decides: in a diff mode with a host and no fixed path, the continuous review wins
    // even when a media file is selected or a diff is loaded.
    if (isDiffMode() && !activeTabPath() && m_host) return QStringLiteral("continuousReview");
    if (selectedLocalMediaPath()) return QStringLiteral("media");
    if (m_diffLines) return QStringLiteral("diff");
    if (m_selectedPath) return QStringLiteral("source");
    return QStringLiteral("placeholder");
}

QString CodePaneState::viewerPlaceholder() const
{
    if (m_mode == CodePaneMode::contentSearch && m_files.isEmpty()) return m_status;
    return QStringLiteral("Choisis un fichier");
}

QVariant CodePaneState::sourceStyled() const { return QVariant::fromValue(m_nativeStyledContents); }

QVariantMap CodePaneState::selectedFileInfo() const
{
    const std::optional<ChangedFile> file = selectedFile();
    if (!file) return {};
    // A missing count becomes -1, and hasCounts needs both: 3 additions with unknown deletions
    // give 3, -1 and false.
    return {{QStringLiteral("id"), file->id()},
            {QStringLiteral("path"), file->path},
            {QStringLiteral("name"), visibleFileName(file->path.section(u'/', -1))},
            {QStringLiteral("absolutePath"), absolutePath(file->path)},
            {QStringLiteral("shownAbsolutePath"), visibleFileName(absolutePath(file->path))},
            {QStringLiteral("additions"), file->additions.value_or(-1)},
            {QStringLiteral("deletions"), file->deletions.value_or(-1)},
            {QStringLiteral("hasCounts"), file->additions.has_value() && file->deletions.has_value()}};
}

QVariant CodePaneState::diffPreview() const
{
    FilePreview preview;
    preview.display = m_contents;
    preview.diffLines = m_diffLines;
    preview.splitRows = m_splitRows;
    preview.diffMetrics = m_diffMetrics;
    return QVariant::fromValue(preview);
}

QVariant CodePaneState::reviewCommentsValue() const
{
    return QVariant::fromValue(m_reviewComments);
}

QVariant CodePaneState::reviewFiles() const
{
    return QVariant::fromValue(m_files);
}

QVariant CodePaneState::reviewHost() const
{
    return m_host ? QVariant::fromValue(*m_host) : QVariant();
}

QVariant CodePaneState::reviewBeforeTree() const
{
    // The result is an empty string both without a turn and for a turn without this tree.
    const std::optional<TurnChanges> turn = turnReview();
    return turn ? turn->beforeTree.value_or(QString()) : QString();
}

QVariant CodePaneState::reviewAfterTree() const
{
    const std::optional<TurnChanges> turn = turnReview();
    return turn ? turn->afterTree.value_or(QString()) : QString();
}
