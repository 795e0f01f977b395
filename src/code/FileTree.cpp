#include "code/FileTree.h"

#include <QCollator>
#include <QLocale>
#include <QMap>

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

// One level under `prefix`, whose paths begin after their first `cut` characters. The cut is
// counted rather than derived from the prefix, so an empty folder name (a path beginning with
// "/") still moves on.
QList<FileTreeNode> buildLevel(const QList<const ChangedFile*>& files, const QString& prefix, qsizetype cut,
                               const QCollator& collator)
{
    QList<FileTreeNode> fileNodes;
    QHash<QString, QList<const ChangedFile*>> groups;
    for (const ChangedFile* file : files) {
        const QString relative = file->path.mid(cut);
        const qsizetype slash = relative.indexOf(u'/');
        if (slash < 0) fileNodes.append(FileTreeNode{file->id(), relative, *file, {}});
        else groups[relative.first(slash)].append(file);
    }

    std::map<std::u32string, QString> folderNames;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) folderNames.emplace(scalarKey(group.key()), group.key());

    QList<FileTreeNode> nodes;
    nodes.reserve(folderNames.size() + fileNodes.size());
    for (const auto& [key, folder] : folderNames) {
        const QString path = prefix.isEmpty() ? folder : prefix + u'/' + folder;
        FileTreeNode node{QStringLiteral("dir:") + path, folder, std::nullopt, buildLevel(groups.value(folder), path, cut + folder.size() + 1, collator)};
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
    QList<const ChangedFile*> pointers;
    pointers.reserve(files.size());
    for (const ChangedFile& file : files) pointers.append(&file);
    return buildLevel(pointers, prefix, prefix.isEmpty() ? 0 : prefix.size() + 1, finderCollator());
}

QList<FlatFileTreeRow> flattenedFileTree(const QList<FileTreeNode>& roots, const QSet<QString>& collapsed)
{
    QList<FlatFileTreeRow> rows;
    appendRows(rows, roots, 0, collapsed);
    return rows;
}
