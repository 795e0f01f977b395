#include "code/FileTree.h"

#include <QCollator>
#include <QLocale>
#include <QMap>

#include <algorithm>
#include <map>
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

// A file and where its path continues below the level being built.
struct Remaining {
    const ChangedFile* file;
    qsizetype offset;
};

// One level under `prefix`. Each path is read from its own offset, which always moves past the
// folder it was grouped under, so an empty folder name ("a//b") still ends.
QList<FileTreeNode> buildLevel(const QList<Remaining>& files, const QString& prefix, const QCollator& collator)
{
    QList<FileTreeNode> fileNodes;
    QHash<QString, QList<Remaining>> groups;
    for (const Remaining& entry : files) {
        const QString relative = entry.file->path.mid(entry.offset);
        const qsizetype slash = relative.indexOf(u'/');
        if (slash < 0) fileNodes.append(FileTreeNode{entry.file->id(), relative, *entry.file, {}});
        else groups[relative.first(slash)].append(Remaining{entry.file, entry.offset + slash + 1});
    }

    std::map<std::u32string, QString> folderNames;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) folderNames.emplace(scalarKey(group.key()), group.key());

    QList<FileTreeNode> nodes;
    nodes.reserve(folderNames.size() + fileNodes.size());
    for (const auto& [key, folder] : folderNames) {
        const QString path = prefix.isEmpty() ? folder : prefix + u'/' + folder;
        FileTreeNode node{QStringLiteral("dir:") + path, folder, std::nullopt, buildLevel(groups.value(folder), path, collator)};
        while (node.children.size() == 1 && node.children.front().isFolder()) {
            FileTreeNode only = node.children.takeFirst();
            node.name += u'/' + only.name;
            node.children = std::move(only.children);
        }
        nodes.append(std::move(node));
    }

    // Sort keys once per name: a level of thousands of files costs one collation each.
    QList<std::pair<QCollatorSortKey, qsizetype>> order;
    order.reserve(fileNodes.size());
    for (qsizetype i = 0; i < fileNodes.size(); ++i) order.append({collator.sortKey(fileNodes[i].name), i});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (const auto& entry : order) nodes.append(std::move(fileNodes[entry.second]));
    return nodes;
}

void appendRows(QList<FlatFileTreeRow>& rows, const QList<FileTreeNode>& nodes, qint64 depth, const QSet<QString>& collapsed)
{
    for (const FileTreeNode& node : nodes) {
        rows.append(FlatFileTreeRow{node, depth});
        if (node.isFolder() && !collapsed.contains(node.id)) appendRows(rows, node.children, depth + 1, collapsed);
    }
}

} // namespace

QList<FileTreeNode> FileTreeNode::roots(const QList<ChangedFile>& files, const QString& prefix)
{
    QList<Remaining> entries;
    entries.reserve(files.size());
    for (const ChangedFile& file : files) {
        qsizetype offset = prefix.isEmpty() ? 0 : prefix.size() + 1;
        // Git never gives an absolute path; should one come, its leading "/" is dropped rather
        // than made into a nameless top folder.
        while (offset < file.path.size() && file.path.at(offset) == u'/') ++offset;
        entries.append(Remaining{&file, offset});
    }
    return buildLevel(entries, prefix, finderCollator());
}

QList<FileTreeNode> sortedFileTreeByChanges(const QList<FileTreeNode>& roots)
{
    const QCollator collator = finderCollator();
    // Each level is sorted on (count, name key) pairs built once per node; the node itself comes
    // back with its children already ordered and its subtree's total.
    const auto prepare = [&collator](const auto& self, const QList<FileTreeNode>& nodes) -> std::pair<QList<FileTreeNode>, QList<qint64>> {
        struct Entry {
            FileTreeNode node;
            qint64 count;
            QCollatorSortKey key;
        };
        std::vector<Entry> entries;
        entries.reserve(nodes.size());
        for (const FileTreeNode& original : nodes) {
            FileTreeNode node = original;
            qint64 count = 0;
            if (node.file) {
                count = node.file->additions.value_or(0) + node.file->deletions.value_or(0);
            } else {
                auto [children, counts] = self(self, node.children);
                node.children = std::move(children);
                for (const qint64 childCount : counts) count += childCount;
            }
            QCollatorSortKey key = collator.sortKey(node.name);
            entries.push_back(Entry{std::move(node), count, std::move(key)});
        }
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.count != b.count) return a.count > b.count;
            return a.key.compare(b.key) < 0;
        });
        std::pair<QList<FileTreeNode>, QList<qint64>> result;
        result.first.reserve(qsizetype(entries.size()));
        result.second.reserve(qsizetype(entries.size()));
        for (Entry& entry : entries) {
            result.first.append(std::move(entry.node));
            result.second.append(entry.count);
        }
        return result;
    };
    return prepare(prepare, roots).first;
}

QList<FlatFileTreeRow> flattenedFileTree(const QList<FileTreeNode>& roots, const QSet<QString>& collapsed)
{
    QList<FlatFileTreeRow> rows;
    appendRows(rows, roots, 0, collapsed);
    return rows;
}

QHash<QString, qsizetype> firstRowByID(const QList<FlatFileTreeRow>& rows)
{
    QHash<QString, qsizetype> positions;
    positions.reserve(rows.size());
    for (qsizetype i = rows.size() - 1; i >= 0; --i) positions.insert(rows[i].id(), i);
    return positions;
}

void VisibleTreeRows::reset(const QList<FlatFileTreeRow>& all, const QSet<QString>& collapsed,
                            const std::optional<QHash<QString, qsizetype>>& positions)
{
    m_all = all;
    m_subtreeEnd.resize(m_all.size());
    // A row's descendants run until the next row at its depth or above.
    QList<qsizetype> open;
    for (qsizetype i = 0; i < m_all.size(); ++i) {
        while (!open.isEmpty() && m_all[open.last()].depth >= m_all[i].depth) m_subtreeEnd[open.takeLast()] = i;
        open.append(i);
    }
    for (const qsizetype i : open) m_subtreeEnd[i] = m_all.size();
    // An index put together by hand may come without its positions.
    m_indexed = positions && (!positions->isEmpty() || m_all.isEmpty());
    m_positionByID = m_indexed ? *positions : QHash<QString, qsizetype>();
    reshow(collapsed);
}

void VisibleTreeRows::reshow(const QSet<QString>& collapsed)
{
    m_visible = shownBetween(0, m_all.size(), collapsed);
}

QList<qsizetype> VisibleTreeRows::shownBetween(qsizetype first, qsizetype end, const QSet<QString>& collapsed) const
{
    QList<qsizetype> shown;
    shown.reserve(end - first);
    for (qsizetype i = first; i < end;) {
        shown.append(i);
        const FileTreeNode& node = m_all[i].node;
        i = node.isFolder() && !collapsed.isEmpty() && collapsed.contains(node.id) ? m_subtreeEnd[i] : i + 1;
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

