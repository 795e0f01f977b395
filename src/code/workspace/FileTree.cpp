#include "code/workspace/FileTree.h"

#include "platform/UtilityPool.h"

#include <QCollator>
#include <QLocale>
#include <QMap>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <deque>
#include <map>
#include <numeric>
#include <span>
#include <vector>

namespace {

// The Finder's order of names: case-insensitive, digit runs compared as numbers. Qt's collator
// falls back to a plain comparison in the C locale, so that locale borrows English rules.
QCollator finderCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Code-point order of the canonical (NFC) forms, so UTF-16 surrogates do not sort early.
std::u32string scalarKey(const QString& name)
{
    const QList<uint> scalars = name.normalized(QString::NormalizationForm_C).toUcs4();
    return std::u32string(scalars.cbegin(), scalars.cend());
}

// A level of at least this many files builds its folders in parallel.
constexpr qsizetype parallelLevelSize = 8192;

// A path by its item, and where it continues below the level being built. The item is the place
// of its file in the list, or of its path among the paths of a tree's beginning. Eight bytes: a
// level copies one per path below it, and a listing holds a hundred thousand.
struct Remaining {
    qint32 offset;
    qint32 item;
};

// What every level of one build shares.
struct Build {
    // The whole tree: the listed files, and their names each collated once and made a text
    // once, shared by every node of that name (a large tree repeats its names in many folders).
    const QList<ChangedFile>* files = nullptr;
    const QList<QStringView>* paths = nullptr; // a tree's beginning reads its paths here instead
    QList<qsizetype> nameOfItem;
    QList<QString> names;
    QList<qsizetype> nameRanks; // place in the Finder's order; names that compare equal share one
    // A tree's beginning: rows still wanted, the records made for its file nodes (with their
    // items) and each level's names collated where they are shown.
    qsizetype* rowsLeft = nullptr;
    QList<std::pair<qsizetype, ChangedFile>>* madeFiles = nullptr;
    QCollator collator;
    QString prefix; // what the paths begin with above the top level

    bool full() const { return !rowsLeft; }
    QStringView path(const Remaining& entry) const
    {
        return paths ? paths->at(entry.item) : QStringView(files->at(entry.item).path);
    }
};

// Where a path's levels start below `prefix`. Git never gives an absolute path; should one
// come, its leading "/" is dropped rather than made into a nameless top folder.
qsizetype levelStart(QStringView path, const QString& prefix)
{
    qsizetype offset = prefix.isEmpty() ? 0 : prefix.size() + 1;
    while (offset < path.size() && path.at(offset) == u'/') ++offset;
    return offset;
}

// A folder being built: its contents come back from the level below.
struct Folder {
    qsizetype index;
    QList<FileTreeNode> children;
    bool single = false;
    // When its contents are a lone folder: the names of that folder and of the lone folders
    // under it, deepest first, joined once where the chain's row is made.
    QStringList chain;
};

// What a level gives its folder: its nodes, whether it held exactly one folder and no file,
// and then the name parts of that lone folder, left for the folder above to join.
struct LevelResult {
    QList<FileTreeNode> nodes;
    bool single = false;
    QStringList chain;
};

// One level, the top one or a folder's (`nested`), grouped: each entry's folder
// at this level and where its path goes on below it. Each path is read from its own offset,
// which always moves past the folder it was grouped under, so an empty folder name ("a//b")
// still ends.
struct Level {
    bool nested = false;
    qsizetype entryCount = 0;
    QList<const Remaining*> files;
    QList<QStringView> folderViews;
    QList<Remaining> below; // the entries of each folder one after another, a slice per folder
    QList<qsizetype> folderStarts{0};
    QList<qsizetype> order; // the folders in name order
    QList<Folder> folders;  // those begun, in that order
    qsizetype next = 0;     // the next of `order` to begin
    bool single = false;

    Level(std::span<const Remaining> entries, bool levelNested, const Build& build)
        : nested(levelNested), entryCount(qsizetype(entries.size()))
    {
        QHash<QStringView, qint32> folderIndex;
        QList<std::pair<qint32, qint32>> placed(qsizetype(entries.size())); // (folder, offset below)
        // A listing names the files of a folder one after another: the previous folder is tried
        // before the table.
        qint32 last = -1;
        for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
            const Remaining& entry = entries[i];
            const QStringView path = build.path(entry);
            const QChar* const begin = path.data() + std::min<qsizetype>(entry.offset, path.size());
            const QChar* const end = path.data() + path.size();
            const QChar* const slash = std::find(begin, end, u'/');
            if (slash == end) {
                files.append(&entry);
                placed[i].first = -1;
                continue;
            }
            const QStringView folder(begin, slash);
            if (last < 0 || folder != folderViews.at(last)) {
                auto found = folderIndex.constFind(folder);
                if (found == folderIndex.constEnd()) {
                    found = folderIndex.insert(folder, qint32(folderViews.size()));
                    folderViews.append(folder);
                    folderStarts.append(0);
                }
                last = *found;
            }
            placed[i] = {last, qint32(slash + 1 - path.data())};
            ++folderStarts[last + 1];
        }
        single = folderViews.size() == 1 && files.isEmpty();
        std::partial_sum(folderStarts.begin(), folderStarts.end(), folderStarts.begin());
        below.resize(folderStarts.last());
        QList<qsizetype> nextSlot = folderStarts;
        Remaining* const out = below.data();
        for (qsizetype i = 0; i < qsizetype(entries.size()); ++i)
            if (const auto [folder, offset] = placed.at(i); folder >= 0)
                out[nextSlot[folder]++] = Remaining{offset, entries[i].item};

        // Folders whose names are one once normalized (composed and decomposed accents) are
        // still two folders: both are kept, in the order they were met.
        std::multimap<std::u32string, qsizetype> folderNames;
        for (qsizetype f = 0; f < folderViews.size(); ++f) folderNames.emplace(scalarKey(folderViews[f].toString()), f);
        order.reserve(qsizetype(folderNames.size()));
        for (const auto& [key, f] : folderNames) order.append(f);
        folders.reserve(order.size());
    }

    std::span<const Remaining> entriesOf(qsizetype folder) const
    {
        return std::span<const Remaining>(below.constData() + folderStarts.at(folder),
                                          folderStarts.at(folder + 1) - folderStarts.at(folder));
    }
    // A folder's path, read from one of its files' paths when its row is made: held by each
    // level, a chain of thousands of folders would hold its path thousands of times.
    QString folderPath(qsizetype folder, const Build& build) const
    {
        const Remaining& first = below.at(folderStarts.at(folder));
        const QStringView path = build.path(first);
        const qsizetype start = levelStart(path, build.prefix);
        const QStringView inside = path.sliced(start, first.offset - 1 - start);
        return build.prefix.isEmpty() ? inside.toString() : build.prefix + u'/' + inside.toString();
    }
    // A lone folder takes its parent's row: it is built even when the rows ran out, and adds none.
    bool ownRows() const { return !nested || !single; }

    // The next folder to build, begun; none when every folder is, or the rows ran out.
    Folder* beginNext(Build& build)
    {
        if (next >= order.size()) return nullptr;
        if (!build.full() && *build.rowsLeft <= 0 && ownRows()) {
            next = order.size();
            return nullptr;
        }
        folders.append(Folder{order.at(next++), {}, false, {}});
        if (!build.full() && ownRows()) --*build.rowsLeft;
        return &folders.last();
    }

    LevelResult finish(Build& build);
};

// A whole tree's level of many files builds its folders side by side on the pool's threads
// (the calling thread takes its share, so a busy pool costs no more than building alone). Only
// the levels near the top split, so the threads' work never nests deeper than that.
constexpr int parallelSplits = 2;

// The tree under `entries`, level by level on a stack of its own rather than by a call per
// level: a project's folders can nest thousands deep. A build of a tree's beginning goes depth
// first and stops where its rows run out: a prefix of the whole tree's rows.
LevelResult buildLevels(std::span<const Remaining> entries, Build& build, bool nested, int splits)
{
    std::deque<Level> stack; // a deque keeps each level in place as the stack grows
    stack.emplace_back(entries, nested, build);
    for (;;) {
        Level& level = stack.back();
        if (build.full() && splits > 0 && level.entryCount >= parallelLevelSize && level.order.size() > 1
            && level.next == 0) {
            while (level.beginNext(build)) {}
            // Read only: the level's siblings read the same tables at once.
            const auto subtree = [&level, &build, splits](Folder& folder) {
                LevelResult built = buildLevels(level.entriesOf(folder.index), build, true, splits - 1);
                folder.children = std::move(built.nodes);
                folder.single = built.single;
                folder.chain = std::move(built.chain);
            };
            QtConcurrent::blockingMap(level.folders, subtree);
        }
        if (Folder* folder = level.beginNext(build)) {
            const std::span<const Remaining> inside = level.entriesOf(folder->index);
            stack.emplace_back(inside, true, build);
            continue;
        }
        LevelResult built = level.finish(build);
        stack.pop_back();
        if (stack.empty()) return built;
        Folder& parent = stack.back().folders.last();
        parent.children = std::move(built.nodes);
        parent.single = built.single;
        parent.chain = std::move(built.chain);
    }
}

LevelResult Level::finish(Build& build)
{
    LevelResult result;
    result.single = single;
    QList<FileTreeNode>& nodes = result.nodes;
    nodes.reserve(folders.size() + files.size());
    for (Folder& folder : folders) {
        FileTreeNode node{QString(), QString(), std::nullopt, std::move(folder.children)};
        // A chain of lone folders is one row.
        QStringList chain;
        if (folder.single && !node.children.isEmpty()) {
            FileTreeNode only = node.children.takeFirst();
            node.children = std::move(only.children);
            chain = std::move(folder.chain);
        }
        chain.append(folderViews[folder.index].toString());
        if (nested && single) {
            // The folder above takes this one's row and joins the name.
            result.chain = std::move(chain);
        } else {
            std::reverse(chain.begin(), chain.end());
            node.name = chain.join(u'/');
            node.id = QStringLiteral("dir:") + folderPath(folder.index, build);
        }
        nodes.append(std::move(node));
    }
    if (!build.full() && *build.rowsLeft <= 0) return result;

    // The level's files in the Finder's order of their names, equal names in list order.
    const auto nameOf = [&build](const Remaining* entry) { return build.path(*entry).mid(entry->offset); };
    if (build.full()) {
        const Build& shared = build;
        const auto rank = [&shared](const Remaining* entry) { return shared.nameRanks.at(shared.nameOfItem.at(entry->item)); };
        std::stable_sort(files.begin(), files.end(),
                         [&rank](const Remaining* a, const Remaining* b) { return rank(a) < rank(b); });
        for (const Remaining* entry : files) {
            const ChangedFile& file = shared.files->at(entry->item);
            nodes.append(FileTreeNode{file.id(), shared.names.at(shared.nameOfItem.at(entry->item)), file, {}});
        }
        return result;
    }
    QList<std::pair<QCollatorSortKey, const Remaining*>> sorted;
    sorted.reserve(files.size());
    for (const Remaining* entry : files) sorted.append({build.collator.sortKey(nameOf(entry).toString()), entry});
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (const auto& [key, entry] : sorted) {
        if (*build.rowsLeft <= 0) break;
        --*build.rowsLeft;
        const ChangedFile file{QString(), build.path(*entry).toString(), {}, {}, {}, {}};
        build.madeFiles->append({entry->item, file});
        nodes.append(FileTreeNode{file.id(), nameOf(entry).toString(), file, {}});
    }
    return result;
}


qsizetype nodeCount(const QList<FileTreeNode>& roots)
{
    qsizetype count = 0;
    std::vector<const QList<FileTreeNode>*> pending{&roots};
    while (!pending.empty()) {
        const QList<FileTreeNode>* nodes = pending.back();
        pending.pop_back();
        count += nodes->size();
        for (const FileTreeNode& node : *nodes)
            if (!node.children.isEmpty()) pending.push_back(&node.children);
    }
    return count;
}

} // namespace

FileTreeNode::~FileTreeNode()
{
    if (children.isEmpty()) return;
    std::vector<QList<FileTreeNode>> pending;
    pending.push_back(std::move(children));
    while (!pending.empty()) {
        QList<FileTreeNode> level = std::move(pending.back());
        pending.pop_back();
        // A level another copy still holds is that copy's to free.
        if (level.isEmpty() || !level.isDetached()) continue;
        for (FileTreeNode& node : level)
            if (!node.children.isEmpty()) pending.push_back(std::move(node.children));
    }
}

QList<FileTreeNode> FileTreeNode::roots(const QList<ChangedFile>& files, const QString& prefix)
{
    Build build;
    build.files = &files;
    build.nameOfItem.reserve(files.size());
    QList<Remaining> entries;
    entries.reserve(files.size());
    QHash<QStringView, qsizetype> nameIndex;
    QList<QStringView> nameViews;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& path = files[i].path;
        const qsizetype offset = levelStart(path, prefix);
        // A file's name is what follows the last "/" below the prefix.
        const QStringView name = QStringView(path).mid(std::max(offset, path.lastIndexOf(u'/') + 1));
        auto found = nameIndex.constFind(name);
        if (found == nameIndex.constEnd()) {
            found = nameIndex.insert(name, nameViews.size());
            nameViews.append(name);
        }
        build.nameOfItem.append(*found);
        entries.append(Remaining{qint32(offset), qint32(i)});
    }

    build.names.reserve(nameViews.size());
    for (const QStringView name : nameViews) build.names.append(name.toString());
    const QCollator collator = finderCollator();
    QList<std::pair<QCollatorSortKey, qsizetype>> order;
    order.reserve(build.names.size());
    for (qsizetype i = 0; i < build.names.size(); ++i) order.append({collator.sortKey(build.names[i]), i});
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    build.nameRanks.resize(build.names.size());
    for (qsizetype i = 0, rank = 0; i < order.size(); ++i) {
        if (i > 0 && order[i - 1].first.compare(order[i].first) < 0) ++rank;
        build.nameRanks[order[i].second] = rank;
    }
    build.prefix = prefix;
    return buildLevels(std::span<const Remaining>(entries.constData(), entries.size()), build, false, parallelSplits).nodes;
}

FileTreeStart fileTreeStart(const QList<QStringView>& paths, qsizetype rows)
{
    Build build;
    build.rowsLeft = &rows;
    QList<std::pair<qsizetype, ChangedFile>> made;
    build.madeFiles = &made;
    build.collator = finderCollator();
    build.paths = &paths;
    QList<Remaining> entries;
    entries.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) entries.append(Remaining{qint32(levelStart(paths[i], QString())), qint32(i)});
    FileTreeStart start;
    start.roots = buildLevels(std::span<const Remaining>(entries.constData(), entries.size()), build, false, 0).nodes;
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [item, file] : made) start.files.append(std::move(file));
    return start;
}

QList<FileTreeNode> sortedFileTreeByChanges(const QList<FileTreeNode>& roots)
{
    const QCollator collator = finderCollator();
    // Each level is sorted on (count, name key) pairs built once per node, after its folders'
    // levels: depth first on a stack of levels, each with the next of its nodes to take.
    struct Entry {
        FileTreeNode node;
        qint64 count;
        QCollatorSortKey key;
    };
    struct Open {
        const QList<FileTreeNode>* nodes;
        qsizetype next = 0;
        std::vector<Entry> entries;
    };
    std::vector<Open> open;
    open.push_back(Open{&roots, 0, {}});
    open.back().entries.reserve(roots.size());
    for (;;) {
        Open& level = open.back();
        if (level.next < level.nodes->size()) {
            const FileTreeNode& node = level.nodes->at(level.next);
            if (node.file) {
                const qint64 count = node.file->additions.value_or(0) + node.file->deletions.value_or(0);
                level.entries.push_back(Entry{node, count, collator.sortKey(node.name)});
                ++level.next;
            } else {
                const QList<FileTreeNode>* children = &node.children;
                open.push_back(Open{children, 0, {}});
                open.back().entries.reserve(children->size());
            }
            continue;
        }
        std::stable_sort(level.entries.begin(), level.entries.end(), [](const Entry& a, const Entry& b) {
            if (a.count != b.count) return a.count > b.count;
            return a.key.compare(b.key) < 0;
        });
        QList<FileTreeNode> sorted;
        sorted.reserve(qsizetype(level.entries.size()));
        qint64 total = 0;
        for (Entry& entry : level.entries) {
            total += entry.count;
            sorted.append(std::move(entry.node));
        }
        open.pop_back();
        if (open.empty()) return sorted;
        // The folder that was waiting on this level takes it, with its subtree's total.
        Open& parent = open.back();
        FileTreeNode folder = parent.nodes->at(parent.next++);
        folder.children = std::move(sorted);
        QCollatorSortKey key = collator.sortKey(folder.name);
        parent.entries.push_back(Entry{std::move(folder), total, std::move(key)});
    }
}

QList<FlatFileTreeRow> flattenedFileTree(const QList<FileTreeNode>& roots, const QSet<QString>& collapsed)
{
    QList<FlatFileTreeRow> rows;
    if (collapsed.isEmpty()) rows.reserve(nodeCount(roots));
    // Depth first on a stack of the open levels, each with the next of its nodes to show.
    std::vector<std::pair<QList<FileTreeNode>, qsizetype>> open{{roots, 0}};
    while (!open.empty()) {
        auto& [nodes, next] = open.back();
        if (next == nodes.size()) {
            open.pop_back();
            continue;
        }
        const qsizetype position = next++;
        rows.append(FlatFileTreeRow{nodes, position, qint64(open.size()) - 1});
        const FileTreeNode& node = nodes.at(position);
        if (node.isFolder() && !node.children.isEmpty() && !collapsed.contains(node.id)) {
            QList<FileTreeNode> children = node.children;
            open.emplace_back(std::move(children), 0);
        }
    }
    return rows;
}

QHash<QString, qsizetype> firstRowByID(const QList<FlatFileTreeRow>& rows)
{
    QHash<QString, qsizetype> positions;
    positions.reserve(rows.size());
    for (qsizetype i = rows.size() - 1; i >= 0; --i) positions.insert(rows[i].id(), i);
    return positions;
}

VisibleTreeRows VisibleTreeRows::prepared(const QList<FlatFileTreeRow>& all)
{
    VisibleTreeRows rows;
    rows.m_all = all;
    rows.measure();
    rows.m_visible.resize(all.size());
    std::iota(rows.m_visible.begin(), rows.m_visible.end(), 0);
    rows.m_positionByID = firstRowByID(all);
    rows.m_indexed = true;
    return rows;
}

void VisibleTreeRows::reset(const QList<FlatFileTreeRow>& all, const QSet<QString>& collapsed)
{
    // What is let go may be the last copy of a listing's rows.
    releaseInBackground(std::exchange(m_all, all));
    releaseInBackground(std::exchange(m_positionByID, QHash<QString, qsizetype>()));
    m_indexed = false;
    measure();
    reshow(collapsed);
}

void VisibleTreeRows::reset(const VisibleTreeRows& prepared, const QSet<QString>& collapsed)
{
    releaseInBackground(std::exchange(m_all, prepared.m_all));
    releaseInBackground(std::exchange(m_positionByID, prepared.m_positionByID));
    m_indexed = prepared.m_indexed;
    m_subtreeEnd = prepared.m_subtreeEnd;
    m_visible = prepared.m_visible;
    if (!collapsed.isEmpty()) reshow(collapsed);
}

void VisibleTreeRows::measure()
{
    m_subtreeEnd.resize(m_all.size());
    // A row's descendants run until the next row at its depth or above. The rows are only read:
    // a write would copy all of them, shared as they are with the index they came from.
    QList<qsizetype> open;
    for (qsizetype i = 0; i < m_all.size(); ++i) {
        while (!open.isEmpty() && m_all.at(open.last()).depth >= m_all.at(i).depth) m_subtreeEnd[open.takeLast()] = i;
        open.append(i);
    }
    for (const qsizetype i : open) m_subtreeEnd[i] = m_all.size();
}

void VisibleTreeRows::reshow(const QSet<QString>& collapsed)
{
    if (collapsed.isEmpty() && m_visible.size() == m_all.size()) return; // every row shown already
    m_visible = shownBetween(0, m_all.size(), collapsed);
}

QList<qsizetype> VisibleTreeRows::shownBetween(qsizetype first, qsizetype end, const QSet<QString>& collapsed) const
{
    QList<qsizetype> shown;
    shown.reserve(end - first);
    for (qsizetype i = first; i < end;) {
        shown.append(i);
        if (collapsed.isEmpty()) {
            ++i;
            continue;
        }
        const FileTreeNode& node = m_all.at(i).node();
        i = node.isFolder() && collapsed.contains(node.id) ? m_subtreeEnd[i] : i + 1;
    }
    return shown;
}

QList<FlatFileTreeRow> VisibleTreeRows::toList() const
{
    QList<FlatFileTreeRow> rows;
    rows.reserve(m_visible.size());
    for (const qsizetype position : m_visible) rows.append(m_all[position]);
    return rows;
}

qsizetype VisibleTreeRows::rowOf(const QString& id) const
{
    if (!m_indexed) {
        // The first row of an id wins, as a list's search finds it.
        m_positionByID = firstRowByID(m_all);
        m_indexed = true;
    }
    const auto found = m_positionByID.constFind(id);
    if (found == m_positionByID.constEnd()) return -1;
    const auto at = std::lower_bound(m_visible.cbegin(), m_visible.cend(), *found);
    return at != m_visible.cend() && *at == *found ? at - m_visible.cbegin() : -1;
}

qsizetype VisibleTreeRows::shownDescendants(qsizetype row) const
{
    const qsizetype end = m_subtreeEnd[m_visible[row]];
    return std::lower_bound(m_visible.cbegin() + row + 1, m_visible.cend(), end) - (m_visible.cbegin() + row + 1);
}

qsizetype VisibleTreeRows::openableDescendants(qsizetype row, const QSet<QString>& collapsed) const
{
    const qsizetype position = m_visible[row];
    return shownBetween(position + 1, m_subtreeEnd[position], collapsed).size();
}

qsizetype VisibleTreeRows::close(qsizetype row)
{
    const qsizetype count = shownDescendants(row);
    m_visible.remove(row + 1, count);
    return count;
}

qsizetype VisibleTreeRows::open(qsizetype row, const QSet<QString>& collapsed)
{
    const qsizetype position = m_visible[row];
    if (shownDescendants(row) > 0) return 0; // already open
    const QList<qsizetype> shown = shownBetween(position + 1, m_subtreeEnd[position], collapsed);
    m_visible.insert(row + 1, shown.size(), 0);
    std::copy(shown.cbegin(), shown.cend(), m_visible.begin() + row + 1);
    return shown.size();
}

