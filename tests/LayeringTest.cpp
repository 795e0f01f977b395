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
// settings and window are the views, which open each other's panes.
const QHash<QString, int>& layerRanks()
{
    static const QHash<QString, int> ranks{
        {QStringLiteral("platform"), 0}, {QStringLiteral("model"), 1},    {QStringLiteral("runtime"), 2},
        {QStringLiteral("cloud"), 3},    {QStringLiteral("code"), 3},     {QStringLiteral("state"), 4},
        {QStringLiteral("app"), 5},      {QStringLiteral("settings"), 6}, {QStringLiteral("window"), 6},
    };
    return ranks;
}

// Folders of src/ that hold no C++ layer of their own.
const QStringList unrankedFolders{QStringLiteral("resources")};

// Where the build looks for a bare header name after the including file's own folder
// (cmake/Interface.cmake), so that `#include "AppModel.h"` is judged like "state/AppModel.h".
const QStringList bareIncludeFolders{QStringLiteral("app"),   QStringLiteral("window"), QStringLiteral("settings"),
                                     QStringLiteral("state"), QStringLiteral("code"),   QStringLiteral("cloud")};

struct Scan {
    qsizetype files = 0;
    QStringList problems;
};

// The top folder under `root` of the header `include` names from `file`, or empty when the
// header is not a source of the tree (a generated .moc file, a system header in quotes).
QString includedFolder(const QString& root, const QString& file, const QString& include)
{
    QStringList candidates{QFileInfo(file).absolutePath() + u'/' + include, root + u'/' + include};
    for (const QString& folder : bareIncludeFolders) candidates << root + u'/' + folder + u'/' + include;
    for (const QString& candidate : candidates) {
        if (!QFileInfo(candidate).isFile()) continue;
        const QString relative = QDir(root).relativeFilePath(QDir::cleanPath(candidate));
        if (relative.startsWith(QLatin1String("../"))) return QString();
        return relative.contains(u'/') ? relative.section(u'/', 0, 0) : QString();
    }
    return QString();
}

Scan scanLayers(const QString& root)
{
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
    Scan scan;
    for (const QFileInfo& folder : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (unrankedFolders.contains(folder.fileName())) continue;
        if (!layerRanks().contains(folder.fileName())) {
            scan.problems << QStringLiteral("src/%1/ has no layer rank: add it to layerRanks()").arg(folder.fileName());
            continue;
        }
        const int rank = layerRanks().value(folder.fileName());
        QDirIterator it(folder.absoluteFilePath(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                scan.problems << QStringLiteral("cannot read %1").arg(path);
                continue;
            }
            ++scan.files;
            int number = 0;
            while (!file.atEnd()) {
                ++number;
                const QString line = QString::fromUtf8(file.readLine());
                const QRegularExpressionMatch match = includeLine.match(line);
                if (!match.hasMatch()) continue;
                const QString target = includedFolder(root, path, match.captured(1));
                if (target.isEmpty() || !layerRanks().contains(target) || layerRanks().value(target) <= rank) continue;
                scan.problems << QStringLiteral("src/%1:%2: %3/ includes \"%4\" from the higher layer %5/")
                                     .arg(QDir(root).relativeFilePath(path))
                                     .arg(number)
                                     .arg(folder.fileName(), match.captured(1), target);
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
    EXPECT_TRUE(scan.problems.isEmpty()) << qPrintable(scan.problems.join(u'\n'));
}

TEST(Layering, ScanNamesEachUpwardIncludeHoweverItIsWritten)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const auto write = [&](const QString& relative, const QByteArray& text) {
        QDir().mkpath(QFileInfo(root.filePath(relative)).absolutePath());
        QFile file(root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("window/View.h"), "#pragma once\n");
    write(QStringLiteral("state/Store.h"), "#pragma once\n");
    write(QStringLiteral("code/Tree.h"), "#pragma once\n");
    write(QStringLiteral("cloud/Sync.h"), "#pragma once\n");
    write(QStringLiteral("resources/notes.h"), "#include \"window/View.h\"\n");
    write(QStringLiteral("model/Prefixed.cpp"), "#include <QString>\n\n#include \"window/View.h\"\n");
    write(QStringLiteral("model/Spaced.cpp"), "// x\n  #  include \"state/Store.h\" // why\n");
    write(QStringLiteral("runtime/Bare.cpp"), "#include \"Store.h\"\n");
    write(QStringLiteral("runtime/Relative.cpp"), "#include \"../code/Tree.h\"\n");
    write(QStringLiteral("code/Sibling.cpp"), "#include \"cloud/Sync.h\"\n#include \"Tree.h\"\n");
    write(QStringLiteral("state/Down.cpp"), "#include \"code/Tree.h\"\n#include \"Missing.moc\"\n");
    write(QStringLiteral("window/Up.cpp"), "#include \"state/Store.h\"\n#include \"View.h\"\n");

    const Scan scan = scanLayers(root.path());
    EXPECT_EQ(scan.files, 11);
    const QStringList expected{
        QStringLiteral("src/model/Prefixed.cpp:3: model/ includes \"window/View.h\" from the higher layer window/"),
        QStringLiteral("src/model/Spaced.cpp:2: model/ includes \"state/Store.h\" from the higher layer state/"),
        QStringLiteral("src/runtime/Bare.cpp:1: runtime/ includes \"Store.h\" from the higher layer state/"),
        QStringLiteral("src/runtime/Relative.cpp:1: runtime/ includes \"../code/Tree.h\" from the higher layer code/"),
    };
    QStringList found = scan.problems;
    found.sort();
    EXPECT_EQ(found, expected) << qPrintable(found.join(u'\n'));

    write(QStringLiteral("extra/Thing.h"), "#pragma once\n");
    EXPECT_TRUE(scanLayers(root.path()).problems.contains(
        QStringLiteral("src/extra/ has no layer rank: add it to layerRanks()")));
}

} // namespace
