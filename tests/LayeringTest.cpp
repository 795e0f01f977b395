/*
 * Checks the include order of a source tree by reading its text, without compiling. scanLayers
 * walks the ranked folders, takes each quoted include, lets includedFolder find which folder the
 * header lives in, and judges that folder against the rank table and, inside one layer, the
 * sibling table. It returns messages and a file count rather than failing by itself, so one test
 * can run it on the real sources and the other on a small temporary tree with known violations.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A folder may include its own and lower ranks only. platform has no dependency; model stores;
// runtime runs agents and processes; cloud and code are services beside each other that
// state drives; app holds the application object and shared view helpers the other views use;
// settings holds the settings pages and dialogs, which the main window opens.
const QHash<QString, int>& layerRanks()
{
    // Only a strictly higher rank is reported, so cloud and code, both 3, may include each other.
    // A new folder under src/ needs an entry here or in unrankedFolders, or the scan reports it.
    static const QHash<QString, int> ranks{
        {QStringLiteral("platform"), 0}, {QStringLiteral("model"), 1},    {QStringLiteral("runtime"), 2},
        {QStringLiteral("cloud"), 3},    {QStringLiteral("code"), 3},     {QStringLiteral("state"), 4},
        {QStringLiteral("app"), 5},      {QStringLiteral("settings"), 6}, {QStringLiteral("window"), 7},
    };
    return ranks;
}

// Folders of src/ that hold no C++ layer of their own.
const QStringList unrankedFolders{QStringLiteral("resources")};

// Inside a layer, a folder may use its layer's root and the sibling folders listed here; the
// layer's root may use those listed under the layer's own name. Shared pieces sit at the root.
using SiblingUses = QHash<QString, QStringList>;
const SiblingUses& siblingUses()
{
    // Permissions go one way and are not transitive: code/pane may use code/diff, but not the
    // reverse, and a folder reached through a permitted sibling needs its own entry. A folder
    // missing from the keys may use just itself and its layer's root. The table is read for
    // includes that stay within one layer; ranks alone decide the others.
    static const SiblingUses uses{
        {QStringLiteral("model/database"), {QStringLiteral("model/archive")}},
        {QStringLiteral("runtime"),
         {QStringLiteral("runtime/claude"), QStringLiteral("runtime/openrouter"), QStringLiteral("runtime/process"),
          QStringLiteral("runtime/remote")}},
        {QStringLiteral("runtime/claude"),
         {QStringLiteral("runtime/process"), QStringLiteral("runtime/ravev"), QStringLiteral("runtime/remote"),
          QStringLiteral("runtime/usage")}},
        {QStringLiteral("runtime/openrouter"),
         {QStringLiteral("runtime/process"), QStringLiteral("runtime/ravev"), QStringLiteral("runtime/remote")}},
        {QStringLiteral("runtime/ravev"), {QStringLiteral("runtime/process"), QStringLiteral("runtime/remote")}},
        {QStringLiteral("runtime/remote"), {QStringLiteral("runtime/process")}},
        {QStringLiteral("runtime/terminal"), {QStringLiteral("runtime/process")}},
        {QStringLiteral("runtime/usage"), {QStringLiteral("runtime/ravev")}},
        {QStringLiteral("cloud/context"), {QStringLiteral("cloud/api")}},
        {QStringLiteral("cloud/sync"), {QStringLiteral("cloud/api")}},
        {QStringLiteral("code/workspace"), {QStringLiteral("code/source")}},
        {QStringLiteral("code/source"), {QStringLiteral("code/diff"), QStringLiteral("code/workspace")}},
        {QStringLiteral("code/diff"), {QStringLiteral("code/source"), QStringLiteral("code/workspace")}},
        {QStringLiteral("code/pane"),
         {QStringLiteral("code/diff"), QStringLiteral("code/source"), QStringLiteral("code/workspace")}},
        {QStringLiteral("code/files"),
         {QStringLiteral("code/pane"), QStringLiteral("code/source"), QStringLiteral("code/workspace")}},
        {QStringLiteral("code/terminal"), {QStringLiteral("code/pane")}},
        {QStringLiteral("state"), {QStringLiteral("state/chats"), QStringLiteral("state/cloud"), QStringLiteral("state/teams")}},
        {QStringLiteral("state/cloud"), {QStringLiteral("state/chats")}},
        {QStringLiteral("state/pane"), {QStringLiteral("state/chats")}},
        {QStringLiteral("state/turns"), {QStringLiteral("state/chats")}},
        {QStringLiteral("app/search"), {QStringLiteral("app/rail")}},
        {QStringLiteral("window/layout"), {QStringLiteral("window/sidebar"), QStringLiteral("window/transcript")}},
        {QStringLiteral("window/sidebar"), {QStringLiteral("window/layout")}},
        {QStringLiteral("window/transcript"), {QStringLiteral("window/layout")}},
        {QStringLiteral("window/newchat"), {QStringLiteral("window/composer")}},
        {QStringLiteral("window/modules"), {QStringLiteral("window/composer")}},
    };
    return uses;
}

// Where the build looks for a bare header name after the including file's own folder
// (cmake/Interface.cmake: every folder of these layers), so that `#include "AppModel.h"` is
// judged like "state/AppModel.h".
const QStringList bareIncludeLayers{QStringLiteral("app"),   QStringLiteral("window"), QStringLiteral("settings"),
                                    QStringLiteral("state"), QStringLiteral("code"),   QStringLiteral("cloud")};

// "code/diff" for "code/diff/DiffParts.h", "code" for "code/workspace/CodeSearch.h", empty at the top.
QString folderOf(const QString& relativePath)
{
    const QStringList parts = relativePath.split(u'/');
    if (parts.size() < 2) return QString();
    // "code/Tree.h" gives "code", while three or more parts keep the first two: a file in
    // code/diff/x/ still counts as "code/diff". Deeper folders thus share the permissions of their
    // second-level folder.
    return parts.size() == 2 ? parts[0] : parts[0] + u'/' + parts[1];
}

// `files` counts the sources that could be opened, letting a test tell a clean result from a scan
// that found nothing.
struct Scan {
    qsizetype files = 0;
    QStringList problems;
};

// The folder (a layer, or a layer's subfolder) under `root` of the header `include` names from
// `file`, or empty when the header is not a source of the tree (a generated .moc file, a system
// header in quotes). `bareFolders` are the folders the build searches for a bare name.
QString includedFolder(const QString& root, const QString& file, const QString& include, const QStringList& bareFolders)
{
    // The order matters, since the first existing file wins: the including file's folder, then the
    // root, then the bare folders. For "Store.h" in runtime/Bare.cpp, the first two find nothing
    // and state/Store.h is reached through the bare folders.
    QStringList candidates{QFileInfo(file).absolutePath() + u'/' + include, root + u'/' + include};
    for (const QString& folder : bareFolders) candidates << root + u'/' + folder + u'/' + include;
    for (const QString& candidate : candidates) {
        if (!QFileInfo(candidate).isFile()) continue;
        // From runtime/, "../code/Tree.h" makes a path through runtime/../code; cleaning it gives
        // code/Tree.h, so folderOf sees the code layer.
        const QString relative = QDir(root).relativeFilePath(QDir::cleanPath(candidate));
        // A header found outside the root belongs to no layer, and the search ends there without
        // trying the later candidates.
        if (relative.startsWith(QLatin1String("../"))) return QString();
        return folderOf(relative);
    }
    return QString();
}

Scan scanLayers(const QString& root)
{
    // Matches quoted includes at the start of a line, with blanks allowed around the #; angle
    // brackets and lines starting with // do not match. Preprocessor conditions are not evaluated,
    // so an include in an inactive branch is judged too.
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
    QStringList bareFolders;
    for (const QString& layer : bareIncludeLayers) {
        // A tree need not hold all these layers: the temporary one below has no app or settings.
        if (!QFileInfo(root + u'/' + layer).isDir()) continue;
        // Stored relative to the root, as includedFolder puts the root in front again. The layer
        // itself comes first, then its subfolders at every depth.
        bareFolders << layer;
        QDirIterator sub(root + u'/' + layer, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (sub.hasNext()) bareFolders << QDir(root).relativeFilePath(sub.next());
    }
    Scan scan;
    // Walks folders only, so a source lying directly in the root is not scanned.
    for (const QFileInfo& folder : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (unrankedFolders.contains(folder.fileName())) continue;
        // Without a rank there is nothing to compare, so the folder yields one problem and its
        // files are neither read nor counted.
        if (!layerRanks().contains(folder.fileName())) {
            scan.problems << QStringLiteral("src/%1/ has no layer rank: add it to layerRanks()").arg(folder.fileName());
            continue;
        }
        const QString layer = folder.fileName();
        const int rank = layerRanks().value(layer);
        QDirIterator it(folder.absoluteFilePath(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            const QString own = folderOf(relative);
            QFile file(path);
            // An unreadable file becomes a problem instead of being passed over, since its
            // includes were not checked.
            if (!file.open(QIODevice::ReadOnly)) {
                scan.problems << QStringLiteral("cannot read %1").arg(path);
                continue;
            }
            ++scan.files;
            int number = 0;
            while (!file.atEnd()) {
                // Counted before matching, so blank and ordinary lines keep the reported number
                // equal to the line in the file.
                ++number;
                const QString line = QString::fromUtf8(file.readLine());
                const QRegularExpressionMatch match = includeLine.match(line);
                if (!match.hasMatch()) continue;
                const QString target = includedFolder(root, path, match.captured(1), bareFolders);
                const QString targetLayer = target.section(u'/', 0, 0);
                // Skips headers that did not resolve to a file in the tree, and those in a folder
                // without a rank, such as resources/.
                if (target.isEmpty() || !layerRanks().contains(targetLayer)) continue;
                // The rank is tested first, so an include gives at most one message. Within the
                // same layer, the second test accepts the file's own folder, the layer's root and
                // the listed siblings.
                if (layerRanks().value(targetLayer) > rank) {
                    scan.problems << QStringLiteral("src/%1:%2: %3/ includes \"%4\" from the higher layer %5/")
                                         .arg(relative)
                                         .arg(number)
                                         .arg(layer, match.captured(1), targetLayer);
                } else if (targetLayer == layer && target != own && target != layer && !siblingUses().value(own).contains(target)) {
                    // code/Root.cpp including code/pane/Pane.h ends here: its own folder is
                    // "code", which has no entry in the table, so the list of permitted siblings
                    // is empty.
                    scan.problems << QStringLiteral("src/%1:%2: %3/ includes \"%4\" from %5/, which it may not use")
                                         .arg(relative)
                                         .arg(number)
                                         .arg(own, match.captured(1), target);
                }
            }
        }
    }
    return scan;
}

TEST(Layering, NoSourceIncludesAHeaderOfAHigherLayer)
{
    const QString root = QStringLiteral(ZUDEV_SOURCE_DIR "/src");
    const Scan scan = scanLayers(root);
    // A wrong root would find nothing and pass.
    ASSERT_GT(scan.files, 200) << qPrintable(root);
    // The joined messages show every violation in one run.
    EXPECT_TRUE(scan.problems.isEmpty()) << qPrintable(scan.problems.join(u'\n'));
}

TEST(Layering, ScanNamesEachUpwardOrSidewaysIncludeHoweverItIsWritten)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto write = [&](const QString& relative, const QByteArray& text) {
        // QFile does not create missing folders, so the path is made first.
        QDir().mkpath(QFileInfo(root.filePath(relative)).absolutePath());
        QFile file(root.filePath(relative));
        // Inside the lambda a failed ASSERT leaves only the lambda; the test is marked failed but
        // goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("window/View.h"), "#pragma once\n");
    write(QStringLiteral("state/Store.h"), "#pragma once\n");
    write(QStringLiteral("code/Tree.h"), "#pragma once\n");
    write(QStringLiteral("cloud/Sync.h"), "#pragma once\n");
    // This would be an upward include in a ranked folder; here it checks that resources/ is
    // skipped, and the file stays out of the count.
    write(QStringLiteral("resources/notes.h"), "#include \"window/View.h\"\n");
    write(QStringLiteral("model/Prefixed.cpp"), "#include <QString>\n\n#include \"window/View.h\"\n");
    // Covers blanks before and after the # and a comment behind the header name.
    write(QStringLiteral("model/Spaced.cpp"), "// x\n  #  include \"state/Store.h\" // why\n");
    // Neither runtime/ nor the root has Store.h, so this is caught only through the bare folders.
    write(QStringLiteral("runtime/Bare.cpp"), "#include \"Store.h\"\n");
    write(QStringLiteral("runtime/Relative.cpp"), "#include \"../code/Tree.h\"\n");
    // Both includes are allowed: cloud has the same rank as code, and Tree.h is in the file's own
    // folder.
    write(QStringLiteral("code/Sibling.cpp"), "#include \"cloud/Sync.h\"\n#include \"Tree.h\"\n");
    // A lower layer is allowed, and the .moc name matches no file, so it is left out.
    write(QStringLiteral("state/Down.cpp"), "#include \"code/Tree.h\"\n#include \"Missing.moc\"\n");
    write(QStringLiteral("window/Up.cpp"), "#include \"state/Store.h\"\n#include \"View.h\"\n");
    // Inside a layer: the root is shared, a sibling only as the table says (code/pane uses code/diff).
    write(QStringLiteral("code/diff/Parts.h"), "#include \"code/Tree.h\"\n");
    // Both are allowed: code/diff is listed for code/pane, and the bare Tree.h resolves to the
    // layer's root.
    write(QStringLiteral("code/pane/Pane.h"), "#include \"code/diff/Parts.h\"\n#include \"Tree.h\"\n");
    // The reverse of the permitted direction, so the first include is a problem; Parts.h, in the
    // same folder, is not.
    write(QStringLiteral("code/diff/Back.cpp"), "#include \"code/pane/Pane.h\"\n#include \"Parts.h\"\n");
    write(QStringLiteral("code/Root.cpp"), "#include \"code/pane/Pane.h\"\n");
    // code/browser has no entry in the table, and the bare name still resolves to code/pane.
    write(QStringLiteral("code/browser/Bare.cpp"), "#include \"Pane.h\"\n");
    // A lower layer's subfolder needs no sibling entry, and Store.h sits at the root of state;
    // neither is reported.
    write(QStringLiteral("state/chats/Rows.cpp"), "#include \"code/pane/Pane.h\"\n#include \"Store.h\"\n");

    const Scan scan = scanLayers(root.path());
    // Eighteen files are written, and the one in resources/ is not scanned.
    EXPECT_EQ(scan.files, 17);
    // Listed in sorted order, where capitals come before small letters: code/Root.cpp precedes
    // code/browser.
    const QStringList expected{
        QStringLiteral("src/code/Root.cpp:1: code/ includes \"code/pane/Pane.h\" from code/pane/, which it may not use"),
        QStringLiteral("src/code/browser/Bare.cpp:1: code/browser/ includes \"Pane.h\" from code/pane/, which it may not "
                       "use"),
        QStringLiteral("src/code/diff/Back.cpp:1: code/diff/ includes \"code/pane/Pane.h\" from code/pane/, which it may "
                       "not use"),
        QStringLiteral("src/model/Prefixed.cpp:3: model/ includes \"window/View.h\" from the higher layer window/"),
        QStringLiteral("src/model/Spaced.cpp:2: model/ includes \"state/Store.h\" from the higher layer state/"),
        QStringLiteral("src/runtime/Bare.cpp:1: runtime/ includes \"Store.h\" from the higher layer state/"),
        QStringLiteral("src/runtime/Relative.cpp:1: runtime/ includes \"../code/Tree.h\" from the higher layer code/"),
    };
    QStringList found = scan.problems;
    // Files within a folder come in no promised order, so the messages are sorted before the
    // comparison.
    found.sort();
    EXPECT_EQ(found, expected) << qPrintable(found.join(u'\n'));

    write(QStringLiteral("extra/Thing.h"), "#pragma once\n");
    // The earlier violations are still in the tree, so this looks for the one new message rather
    // than comparing the whole list.
    EXPECT_TRUE(scanLayers(root.path()).problems.contains(
        QStringLiteral("src/extra/ has no layer rank: add it to layerRanks()")));
}

} // namespace
