/*
 * Presents a list of changed files as flat rows, with m_sections holding what each file shows and
 * renumber() deriving first rows and the total from the sections' bodies. When a header row
 * appears, sectionAppeared() leads to loadPreview(), which asks the cache and hands the answer to
 * setSectionPreview(), the one place where a single section's body is swapped. Turn diffs asked
 * for in the same pass are gathered into a shared batch that has to be sealed. Selection, editor
 * and comment calls translate a row through locate() first. Scrolling is reported by signals
 * alone: the selected path changes only through its setter.
 */
#include "code/diff/ContinuousReviewModel.h"
#include "platform/FileNames.h"

#include <limits>

#include "code/source/FileSymbol.h"

#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <algorithm>

namespace {
// A header counts as reached when it lies at most this far below the list's top edge, in the
// list's own coordinates.
constexpr double visibleThreshold = 64;
// One run's files: a screen of sections and some; the output's limit bounds the rest.
constexpr qsizetype maxTurnBatchFiles = 64;
// The sections a review shows on opening, about: a screen of headers still loading.
constexpr qsizetype prefetchedSections = 8;

// Missing, null and unparsable values all become nullopt, which data() later reports as -1. So
// "12" gives 12, while "abc" gives no count rather than a false 0.
std::optional<qint64> optionalCount(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    const qint64 count = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(count) : std::nullopt;
}
} // namespace

// Counts the rows after the header and hairline. A section without a preview has one row for
// progress, and an error or other text also has one, while a diff has one per entry and so may
// have none. Change this together with part(), which decides what those rows are.
int ContinuousReviewModel::Section::bodyRows() const
{
    if (replacing) return 0;
    if (!preview || !preview->isDiff()) return 1;
    return int(entries.count());
}

ContinuousReviewModel::ContinuousReviewModel(QObject* parent)
    : QAbstractListModel(parent),
      m_turnBatchLoader([](const Host& host, const QString& directory, const QList<ChangedFile>& files,
                           const QString& before, const QString& after) {
          return turnFilePreviews(host, directory, files, before, after);
      })
{
}

ContinuousReviewModel::~ContinuousReviewModel()
{
    // Its loads must not wait for a pass that will not come.
    if (m_turnBatch) m_turnBatch->seal();
}

int ContinuousReviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

// Relies on firstRow rising strictly from section to section, which holds because a section has at
// least its header and hairline. With first rows 0, 3 and 15, row 3 finds 15 as the first greater
// value, steps back one and gives section 1, offset 0. Rows outside the model give section -1,
// which callers must test before using the offset.
std::pair<int, qsizetype> ContinuousReviewModel::locate(int row) const
{
    if (row < 0 || row >= m_rowCount) return {-1, 0};
    const auto after = std::upper_bound(m_sections.cbegin(), m_sections.cend(), row,
                                        [](int r, const Section& s) { return r < s.firstRow; });
    const int section = int(after - m_sections.cbegin()) - 1;
    return {section, row - m_sections.at(section).firstRow};
}

// Offsets from 2 on are the body, so a diff row's entry is its offset minus 2. The section must be
// a valid index, as nothing here checks it.
ContinuousReviewModel::Part ContinuousReviewModel::part(int section, qsizetype offset) const
{
    if (offset == 0) return Part::header;
    if (offset == 1) return Part::hairline;
    const Section& s = m_sections.at(section);
    if (!s.preview) return Part::progress;
    return s.preview->isDiff() ? Part::diff : Part::text;
}

QVariant ContinuousReviewModel::data(const QModelIndex& index, int role) const
{
    const auto [section, offset] = locate(index.row());
    if (section < 0) return {};
    const Section& s = m_sections.at(section);
    // These roles describe the file, so they answer the same on any row of its section and are
    // settled before the kind of row matters.
    switch (role) {
    case PathRole: return s.file.path;
    case StatusRole: return s.file.status;
    case AdditionsRole: return s.file.additions.value_or(-1);
    case DeletionsRole: return s.file.deletions.value_or(-1);
    case SymbolRole: return fileSymbol(s.file.path);
    default: break;
    }
    const Part kind = part(section, offset);
    if (role == HeaderPathRole) return kind == Part::header ? s.file.path : QString();
    if (role == ShownPathRole) return kind == Part::header ? visibleFileName(s.file.path) : QString();
    if (role == DisplayRole) return kind == Part::text ? s.preview->display : QString();
    // From here diff rows answer for themselves, including their kind. The code below therefore
    // only has to supply values for the header, hairline, progress and text rows.
    if (kind == Part::diff) return s.entries.data(offset - 2, role);
    if (role == DiffEntries::KindRole) {
        switch (kind) {
        case Part::header: return QStringLiteral("fileHeader");
        case Part::hairline: return QStringLiteral("hairline");
        case Part::progress: return QStringLiteral("progress");
        default: return QStringLiteral("text");
        }
    }
    // The other rows take the section's full width too, so a header is as wide as a long diff line
    // beneath it and never narrower than the available width.
    if (role == DiffEntries::RowWidthRole) return std::max(m_availableWidth, s.entries.contentWidth());
    if (role == DiffEntries::FilePathRole) return s.file.path;
    // Rows without a diff line still answer the number roles with -1, so a reader gets a number
    // and not an undefined value.
    if (role == DiffEntries::NumberRole || role == DiffEntries::NewNumberRole || role == DiffEntries::OmissionRole)
        return -1;
    return {};
}

QHash<int, QByteArray> ContinuousReviewModel::roleNames() const
{
    // The added roles are numbered after the last diff role, so the two sets share one table
    // without clashing.
    QHash<int, QByteArray> names = DiffEntries::roleNames();
    names.insert(PathRole, "path");
    names.insert(StatusRole, "status");
    names.insert(AdditionsRole, "additions");
    names.insert(DeletionsRole, "deletions");
    names.insert(SymbolRole, "symbol");
    names.insert(DisplayRole, "display");
    names.insert(HeaderPathRole, "headerPath");
    names.insert(ShownPathRole, "shownPath");
    return names;
}

// Accepts a typed list or a list of maps. The sections are rebuilt even when the new list equals
// the old one, which also drops an open editor and the selection.
void ContinuousReviewModel::setFiles(const QVariant& value)
{
    const QVariant files = unwrappedVariant(value);
    if (files.metaType() == QMetaType::fromType<QList<ChangedFile>>()) {
        m_files = files.value<QList<ChangedFile>>();
    } else {
        m_files.clear();
        for (const QVariant& item : files.toList()) {
            const QVariantMap map = item.toMap();
            m_files.append(ChangedFile{map.value(QStringLiteral("status")).toString(),
                                       map.value(QStringLiteral("path")).toString(),
                                       optionalCount(map.value(QStringLiteral("additions"))),
                                       optionalCount(map.value(QStringLiteral("deletions"))), std::nullopt, std::nullopt});
        }
    }
    rebuild();
    Q_EMIT filesChanged();
}

void ContinuousReviewModel::setHost(const QVariant& value)
{
    const QVariant host = unwrappedVariant(value);
    Host next;
    if (host.metaType() == QMetaType::fromType<Host>()) {
        next = host.value<Host>();
    } else {
        const QVariantMap map = host.toMap();
        next.id = map.value(QStringLiteral("id")).toString();
        next.name = map.value(QStringLiteral("name")).toString();
        const QString alias = map.value(QStringLiteral("sshAlias")).toString();
        // An empty alias must leave sshAlias unset: local() tests only whether it is present, so
        // storing "" would make this computer look remote.
        if (!alias.isEmpty()) next.sshAlias = alias;
    }
    if (next == m_host) return;
    m_host = next;
    reloadCreatedSections();
    Q_EMIT sourceChanged();
}

void ContinuousReviewModel::setDirectory(const QString& directory)
{
    if (directory == m_directory) return;
    m_directory = directory;
    reloadCreatedSections();
    Q_EMIT sourceChanged();
}

// The trees are set one at a time, and the request key copes with the state in between. Coming
// from the working tree, the first tree alone leaves the key at "live" and loads nothing; the
// second one then starts the turn's loads.
void ContinuousReviewModel::setBeforeTree(const QString& tree)
{
    if (tree == m_beforeTree) return;
    m_beforeTree = tree;
    reloadCreatedSections();
    Q_EMIT sourceChanged();
}

void ContinuousReviewModel::setAfterTree(const QString& tree)
{
    if (tree == m_afterTree) return;
    m_afterTree = tree;
    reloadCreatedSections();
    Q_EMIT sourceChanged();
}

// The comparison here is case-sensitive but requestKey() uppercases the id, so a change of case
// alone emits sourceChanged without loading anything.
void ContinuousReviewModel::setRefreshID(const QString& id)
{
    if (id == m_refreshID) return;
    m_refreshID = id;
    reloadCreatedSections();
    Q_EMIT sourceChanged();
}

// Switching layout can change how many rows a diff has, so the model is reset as a whole. The
// editor and the selection are tied to rows of the old layout and are dropped with it. Any name
// other than "split" gives the unified layout.
void ContinuousReviewModel::setLayout(const QString& layout)
{
    if (layout == m_layout) return;
    m_layout = layout;
    beginResetModel();
    const auto mode = layout == QLatin1String("split") ? DiffEntries::Layout::split : DiffEntries::Layout::unified;
    for (Section& s : m_sections) s.entries.setLayout(mode);
    m_editingSection = -1;
    m_selection.clear();
    renumber();
    endResetModel();
    Q_EMIT layoutChanged();
    Q_EMIT geometryChanged();
}

void ContinuousReviewModel::setSelectedPath(const QString& path)
{
    if (path == m_selectedPath) return;
    m_selectedPath = path;
    Q_EMIT selectedPathChanged();
}

void ContinuousReviewModel::setJump(const QVariant& value)
{
    const QVariant jump = unwrappedVariant(value);
    const QVariantMap next = jump.toMap();
    // An absent jump and an empty map both convert to an empty map, so validity is compared as
    // well to tell them apart.
    if (next == m_jump.toMap() && m_jump.isValid() == jump.isValid()) return;
    m_jump = jump;
    Q_EMIT jumpChanged();
    // The request the review is shown with is not a change; an absent one asks for nothing.
    if (!m_complete || next.isEmpty()) return;
    const int row = headerRow(next.value(QStringLiteral("path")).toString());
    // Set before the signal, so that whatever answers scrollToRow already finds the jump pending.
    // A path that is not in the list clears the mark.
    m_jumpPending = row >= 0;
    if (row >= 0) Q_EMIT scrollToRow(row);
}

void ContinuousReviewModel::setComments(const QVariant& comments)
{
    m_comments = comments;
    m_commentsByPath.clear();
    for (const ReviewComment& comment : reviewCommentsFromVariant(comments))
        m_commentsByPath[comment.filePath].append(comment);
    // Only the sections whose own comments changed are told.
    for (Section& section : m_sections) {
        if (!section.entries.setComments(commentsOf(section.file.path))) continue;
        // The entry count is checked because an empty diff would give a range that ends before it
        // starts. For a section at row 3 with 10 entries the range is 5 to 14, both included.
        if (section.preview && section.preview->isDiff() && section.entries.count() > 0)
            Q_EMIT dataChanged(index(section.firstRow + 2), index(section.firstRow + 1 + section.bodyRows()),
                               {DiffEntries::CommentsRole, DiffEntries::NewCommentsRole});
    }
    Q_EMIT commentsChanged();
}

void ContinuousReviewModel::setAvailableWidth(double width)
{
    if (width == m_availableWidth) return;
    m_availableWidth = width;
    for (Section& s : m_sections) s.entries.setAvailableWidth(width);
    if (m_rowCount > 0) Q_EMIT dataChanged(index(0), index(m_rowCount - 1), {DiffEntries::RowWidthRole});
    Q_EMIT geometryChanged();
}

// Only loaded diffs can widen the content. Progress and text rows do not count, and the result
// never falls below the available width.
double ContinuousReviewModel::contentWidth() const
{
    double width = m_availableWidth;
    for (const Section& s : m_sections)
        if (s.preview && s.preview->isDiff()) width = std::max(width, s.entries.contentWidth());
    return width;
}

// Previews, request keys, the editor and the selection go with the old sections, and the new ones
// load as their headers appear. An answer still on its way for the old list lands only if a new
// section has asked with the same key.
void ContinuousReviewModel::rebuild()
{
    prefetchFirstSections();
    beginResetModel();
    m_sections.clear();
    m_sections.reserve(m_files.size());
    const auto mode = m_layout == QLatin1String("split") ? DiffEntries::Layout::split : DiffEntries::Layout::unified;
    for (const ChangedFile& file : std::as_const(m_files)) {
        Section section;
        section.file = file;
        section.entries.setFilePath(file.path);
        section.entries.setLayout(mode);
        section.entries.setAvailableWidth(m_availableWidth);
        m_sections.append(std::move(section));
    }
    m_editingSection = -1;
    m_selection.clear();
    renumber();
    endResetModel();
    Q_EMIT geometryChanged();
}

// Must run after anything that changes bodyRows(), and inside the matching begin and end calls,
// since rowCount() and locate() read only what is stored here. A first section with 10 diff rows
// and a second one still loading give first rows 0 and 12 and a total of 15.
void ContinuousReviewModel::renumber()
{
    int row = 0;
    for (Section& s : m_sections) {
        s.firstRow = row;
        row += 2 + s.bodyRows();
    }
    m_rowCount = row;
}

int ContinuousReviewModel::headerRow(const QString& path) const
{
    for (const Section& s : m_sections)
        if (s.file.path == path) return s.firstRow;
    return -1;
}

std::optional<FilePreview> ContinuousReviewModel::sectionPreview(int section) const
{
    return section >= 0 && section < m_sections.size() ? m_sections.at(section).preview : std::nullopt;
}

QString ContinuousReviewModel::sectionRequestKey(int section) const
{
    return section >= 0 && section < m_sections.size() ? m_sections.at(section).requestedKey : QString();
}

// This key decides whether a section's content is still the one wanted. The NULs keep neighbouring
// fields from running together, and one tree without the other counts as the working tree, in
// agreement with isTurn().
QString ContinuousReviewModel::requestKey(const Host& host, const QString& directory, const ChangedFile& file,
                                          const QString& beforeTree, const QString& afterTree, const QString& refreshID)
{
    const QChar nul(0);
    const QString trees = !beforeTree.isEmpty() && !afterTree.isEmpty() ? beforeTree + nul + afterTree
                                                                        : QStringLiteral("live");
    return QStringList{host.id, directory, file.status, file.path, trees, refreshID.toUpper()}.join(nul);
}

void ContinuousReviewModel::sectionAppeared(int row)
{
    const auto [section, offset] = locate(row);
    // Only the header row starts a load; the hairline and body rows of the same section are
    // ignored.
    if (section < 0 || offset != 0) return;
    Section& s = m_sections[section];
    // A failed diff is never cached: its next appearance asks again.
    if (s.preview && s.preview->failed) s.requestedKey.clear();
    loadPreview(section);
}

void ContinuousReviewModel::reloadCreatedSections()
{
    // An empty key means the section's header has not appeared yet, so the section stays unloaded
    // until it does. Those already asked for go through loadPreview(), which does nothing where
    // the key comes out the same.
    for (int i = 0; i < m_sections.size(); ++i)
        if (!m_sections.at(i).requestedKey.isEmpty()) loadPreview(i);
}

void ContinuousReviewModel::loadPreview(int section)
{
    Section& s = m_sections[section];
    const QString key = requestKey(m_host, m_directory, s.file, m_beforeTree, m_afterTree, m_refreshID);
    if (s.requestedKey == key) return;
    // Stored before the request because the cache may answer before request() returns, and the
    // callback accepts only sections that carry this key.
    s.requestedKey = key;

    FilePreviewCache& cache = m_cache ? *m_cache : FilePreviewCache::shared();
    std::optional<QString> revision;
    FilePreviewCache::Loader loader;
    std::shared_ptr<TurnDiffBatch> batch;
    if (isTurn()) {
        revision = turnRevision(m_beforeTree, m_afterTree);
        if (m_turnLoader) {
            loader = [load = m_turnLoader, host = m_host, directory = m_directory, file = s.file,
                      before = m_beforeTree, after = m_afterTree] { return load(host, directory, file, before, after); };
        } else {
            // The batch is fetched before the cache is asked, as the loader has to hold it. The
            // file itself is added further down, once it is known that a load really starts.
            batch = openTurnBatch();
            loader = [batch, file = s.file] { return batch->preview(file); };
            // A request for a file loading already joins that load: the run needs no part of it.
            if (cache.loading(m_host, m_directory, s.file, revision)) batch.reset();
        }
    }
    // Set when the cache hands a preview over before request returns.
    auto served = std::make_shared<bool>(false);
    QPointer<ContinuousReviewModel> guard(this);
    cache.request(m_host, m_directory, s.file, revision, true, std::move(loader),
                  [guard, key, served](const FilePreview& preview) {
                      *served = true;
                      if (!guard) return;
                      // A late answer for a request the section no longer wants lands nowhere.
                      for (int i = 0; i < guard->m_sections.size(); ++i)
                          if (guard->m_sections.at(i).requestedKey == key) guard->setSectionPreview(i, preview);
                  });
    if (*served) return;
    // Served at once means cached: only a load joins the run.
    if (batch) batch->add(s.file);
    // Reached only when the answer is still to come. It puts the progress row in place of an
    // outdated body, and does nothing for a section that had no preview.
    setSectionPreview(section, std::nullopt);
}

// The loader captures copies of the host, folder and trees, so a run under way keeps its own
// source when the setters change the model's, and does not need the model to be alive.
std::shared_ptr<TurnDiffBatch> ContinuousReviewModel::newTurnBatch() const
{
    return std::make_shared<TurnDiffBatch>(
        [load = m_turnBatchLoader, host = m_host, directory = m_directory, before = m_beforeTree,
         after = m_afterTree](const QList<ChangedFile>& files) { return load(host, directory, files, before, after); });
}

// The first sections' run starts before the list makes their headers, so git works while the
// rows are made; the headers then join these loads.
void ContinuousReviewModel::prefetchFirstSections()
{
    if (!isTurn() || m_turnLoader || !m_turnBatchLoader) return;
    FilePreviewCache& cache = m_cache ? *m_cache : FilePreviewCache::shared();
    const QString revision = turnRevision(m_beforeTree, m_afterTree);
    const std::shared_ptr<TurnDiffBatch> batch = newTurnBatch();
    for (const ChangedFile& file : m_files.first(std::min<qsizetype>(m_files.size(), prefetchedSections))) {
        if (cache.cached(m_host, m_directory, file, revision) || cache.loading(m_host, m_directory, file, revision))
            continue;
        // Files already cached or loading were skipped above, so the file can join before its
        // request, unlike in loadPreview(). With the whole set known at the end of the loop, the
        // batch is sealed at once instead of waiting for the event loop.
        batch->add(file);
        cache.request(m_host, m_directory, file, revision, false, [batch, file] { return batch->preview(file); });
    }
    batch->seal();
}

// Returns an unsealed batch that the caller may add to during this pass. A different source or a
// full batch seals the current one and opens another: with 64 files in it, the 65th starts a new
// run.
std::shared_ptr<TurnDiffBatch> ContinuousReviewModel::openTurnBatch()
{
    const QChar nul(0);
    const QString source = m_host.id + nul + m_directory + nul + m_beforeTree + nul + m_afterTree;
    if (m_turnBatch && m_turnBatchSource == source && m_turnBatch->size() < maxTurnBatchFiles) return m_turnBatch;
    if (m_turnBatch) m_turnBatch->seal();
    m_turnBatch = newTurnBatch();
    m_turnBatchSource = source;
    // The sections made in this pass have asked by the next one.
    QTimer::singleShot(0, this, [this, batch = m_turnBatch] {
        batch->seal();
        // A newer batch may have taken this one's place before the timer fires, and that one must
        // stay open for its own timer.
        if (m_turnBatch == batch) m_turnBatch.reset();
    });
    return m_turnBatch;
}

// Replaces a body in two steps, so views see a removal and an insertion with correct counts at
// each point. Take a section at row 12 whose progress row 14 gives way to 30 diff rows: row 14 is
// removed, rows 14 to 43 are inserted, and the next header moves from 15 to 14 and then to 44.
// Without a new or an old preview there is nothing to swap.
void ContinuousReviewModel::setSectionPreview(int section, const std::optional<FilePreview>& preview)
{
    Section& s = m_sections[section];
    if (!preview && !s.preview) return;
    const int bodyStart = s.firstRow + 2;
    // The old body goes, then the new one comes: the rows of other sections stay as they are.
    if (const int oldRows = s.bodyRows(); oldRows > 0) {
        beginRemoveRows(QModelIndex(), bodyStart, bodyStart + oldRows - 1);
        s.replacing = true;
        renumber();
        endRemoveRows();
    }
    s.preview = preview;
    s.entries.setPreview(preview ? *preview : FilePreview());
    // rebuild() makes sections without comments, so a file's comments are handed over here along
    // with its preview.
    s.entries.setComments(commentsOf(s.file.path));
    if (m_editingSection == section) m_editingSection = -1;
    s.replacing = false;
    if (const int newRows = s.bodyRows(); newRows > 0) {
        // The flag is lifted just long enough to count the new rows, then set again so the body
        // still counts as empty while beginInsertRows() announces them.
        s.replacing = true;
        beginInsertRows(QModelIndex(), bodyStart, bodyStart + newRows - 1);
        s.replacing = false;
        renumber();
        endInsertRows();
    } else {
        renumber();
    }
    Q_EMIT geometryChanged();
    if (m_jumpPending) {
        const int row = headerRow(m_jump.toMap().value(QStringLiteral("path")).toString());
        // A body that changes above the jump's target, or in the target's own section, can move it
        // away from the top, so the scroll is asked for again. Sections below the target do not
        // affect it.
        if (row >= s.firstRow) Q_EMIT scrollToRow(row);
    }
}

const DiffDisplayLine* ContinuousReviewModel::diffLine(int row, const QString& side) const
{
    const auto [section, offset] = locate(row);
    if (section < 0 || part(section, offset) != Part::diff) return nullptr;
    return m_sections.at(section).entries.line(offset - 2, side);
}

std::pair<qsizetype, qsizetype> ContinuousReviewModel::selectedRange(int row, const QString& side) const
{
    const DiffDisplayLine* line = diffLine(row, side);
    return line ? m_selection.range(row, side, line->text.size()) : std::pair<qsizetype, qsizetype>{0, 0};
}

void ContinuousReviewModel::openEditor(int row, const QString& side)
{
    const auto [section, offset] = locate(row);
    if (section < 0 || part(section, offset) != Part::diff) return;
    // Closing first keeps at most one editor open in the whole model. The old one closes even if
    // the entry then refuses to open a new one.
    closeEditor();
    Section& s = m_sections[section];
    if (!s.entries.openEditor(offset - 2, side)) return;
    m_editingSection = section;
    Q_EMIT dataChanged(index(row), index(row), {DiffEntries::EditingRole});
}

void ContinuousReviewModel::closeEditor()
{
    if (m_editingSection < 0) return;
    Section& s = m_sections[m_editingSection];
    // Read before closing, because the row to refresh is worked out from the entry that held the
    // editor.
    const qsizetype entry = s.entries.editingEntry();
    s.entries.closeEditor();
    m_editingSection = -1;
    if (entry >= 0) {
        const int row = s.firstRow + 2 + int(entry);
        Q_EMIT dataChanged(index(row), index(row), {DiffEntries::EditingRole});
    }
}

// Blank text, or a row and side without a line, leaves the editor open and sends nothing.
// Otherwise the text goes out as typed, untrimmed, together with the code of the line it refers
// to, and the editor closes.
void ContinuousReviewModel::submitComment(int row, const QString& side, const QString& text)
{
    const auto [section, offset] = locate(row);
    if (section < 0 || part(section, offset) != Part::diff || text.trimmed().isEmpty()) return;
    const Section& s = m_sections.at(section);
    const std::optional<DiffLocation> at = s.entries.location(offset - 2, side);
    const DiffDisplayLine* line = s.entries.line(offset - 2, side);
    if (!at || !line) return;
    Q_EMIT addComment(s.file.path, at->side, at->number, line->text, text);
    closeEditor();
}

void ContinuousReviewModel::copyPath(int row) const
{
    const auto [section, offset] = locate(row);
    if (section >= 0) copyPlainText(m_sections.at(section).file.path);
}

void ContinuousReviewModel::showSource(int row)
{
    const auto [section, offset] = locate(row);
    if (section >= 0) Q_EMIT openSource(m_sections.at(section).file.path);
}

// Empty for a remote host, whose paths mean nothing on this computer, and for a row outside the
// model.
QString ContinuousReviewModel::localPath(int row) const
{
    const auto [section, offset] = locate(row);
    if (section < 0 || !local()) return QString();
    return m_directory + u'/' + m_sections.at(section).file.path;
}

// The revision rises even if the selected range ends up the same, so readers bound to it see a new
// value and can ask for their ranges again.
void ContinuousReviewModel::beginSelection(int row, const QString& side, int offset)
{
    m_selection.begin(row, side, offset);
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
}

void ContinuousReviewModel::extendSelection(int row, int offset)
{
    m_selection.extend(row, offset);
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
}

void ContinuousReviewModel::clearSelection()
{
    m_selection.clear();
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
}

// The selection keeps only positions, so the text is read from the current diff lines through
// diffLine(), which gives null for headers and other rows that are not diff lines.
QString ContinuousReviewModel::selectedText() const
{
    return m_selection.text([this](int row) { return diffLine(row, m_selection.side()); });
}

bool ContinuousReviewModel::copySelection() const
{
    const QString text = selectedText();
    if (text.isEmpty()) return false;
    copyPlainText(text);
    return true;
}

// With a threshold of 64, offsets -200, 40 and 300 give the file at 40, the lowest one reached;
// offsets 100 and 300 give the one at 100, the nearest still to come. An offset of exactly 64
// counts as reached, and no positions give nullopt.
std::optional<QString> ContinuousReviewModel::visibleReviewPath(const QList<std::pair<QString, double>>& positions,
                                                                double threshold)
{
    std::optional<std::pair<QString, double>> reached;
    std::optional<std::pair<QString, double>> next;
    for (const auto& position : positions) {
        if (position.second <= threshold) {
            if (!reached || position.second > reached->second) reached = position;
        } else if (!next || position.second < next->second) {
            next = position;
        }
    }
    if (reached) return reached->first;
    if (next) return next->first;
    return std::nullopt;
}

void ContinuousReviewModel::followScroll(QQuickItem* list)
{
    if (!list) return;
    const auto* content = list->property("contentItem").value<QQuickItem*>();
    if (!content) return;
    const double contentY = list->property("contentY").toDouble();
    // A file asked for that is too near the end to reach the top stays marked while the list
    // rests at its end with that file in view.
    const QString jumped = m_jump.toMap().value(QStringLiteral("path")).toString();
    if (!jumped.isEmpty() && jumped == m_selectedPath && list->property("atYEnd").toBool()) {
        for (QQuickItem* child : content->childItems()) {
            if (!child->isVisible() || child->property("headerPath").toString() != jumped) continue;
            const double offset = child->y() - contentY;
            // The jump's file is in view at the list's end, so the usual choice, which would
            // favour a file higher up, is skipped.
            if (offset >= 0 && offset < list->height()) return;
        }
    }
    // The section under the top edge: the list may keep a header made long ago (its current
    // item) and drop the header of a long section scrolled past, so neither one decides alone.
    int topRow = -1;
    QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, topRow),
                              Q_ARG(qreal, list->property("contentX").toDouble()), Q_ARG(qreal, contentY));
    // No row under the top edge gives -1, and the choice then rests on the existing headers alone.
    const int topSection = topRow >= 0 ? locate(topRow).first : -1;
    QList<std::pair<QString, double>> positions;
    bool topHeaderSeen = false;
    for (QQuickItem* child : content->childItems()) {
        if (!child->isVisible()) continue;
        const QString path = child->property("headerPath").toString();
        if (path.isEmpty()) continue;
        const int row = headerRow(path);
        const int section = row >= 0 ? locate(row).first : -1;
        if (topSection >= 0 && section < topSection) continue; // wholly above the top
        if (section == topSection) topHeaderSeen = true;
        positions.append({path, child->y() - contentY});
    }
    // The top section's header no longer exists, yet the section fills the top edge. Minus
    // infinity marks it as reached but behind any real header, so it wins only when no later
    // header has come within the threshold.
    if (topSection >= 0 && !topHeaderSeen)
        positions.append({m_sections.at(topSection).file.path, -std::numeric_limits<double>::infinity()});
    const std::optional<QString> path = visibleReviewPath(positions, visibleThreshold);
    if (path && *path != m_selectedPath) Q_EMIT visibleFile(*path);
}

void ContinuousReviewModel::jumpEnded()
{
    const QString path = m_jump.toMap().value(QStringLiteral("path")).toString();
    // A jump to a file that has since left the list is ignored, and a file already selected is not
    // reported again.
    if (headerRow(path) >= 0 && path != m_selectedPath) Q_EMIT visibleFile(path);
}
