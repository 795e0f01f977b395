/*
 * Serves a cached fixture: path() looks for a marker file next to the repository and calls
 * generate() only when it is absent. generate() writes the tree, commits it with git, then changes
 * the working tree without committing. The marker is written last, so a run cut short is started
 * over by the next one.
 */
#pragma once

// A git repository of 100,000 files (1,000 folders of 100) with 50 changes in its working tree
// (40 edited, 5 deleted, 5 new), generated once into the benchmark folder and reused.
#include "runtime/Utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

namespace LargeRepository {

// The marker doesn't record these counts: after a change here, delete it to have the repository
// generated again.
constexpr int folderCount = 1000;
constexpr int filesPerFolder = 100;

inline QString filePath(int folder, int file)
{
    return QStringLiteral("src/module%1/file%2.txt").arg(folder, 4, 10, QLatin1Char('0')).arg(file, 3, 10, QLatin1Char('0'));
}

// git's output; any failure ends the benchmark.
inline QString git(const QString& repo, const QStringList& arguments)
{
    const ShortRunResult result =
        runShort(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), repo} + arguments, std::nullopt, 600);
    if (result.status != 0) {
        std::fprintf(stderr, "git %s: %s\n", qPrintable(arguments.join(u' ')), qPrintable(result.output));
        std::exit(1);
    }
    return result.output;
}

inline void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(1);
    file.write(bytes);
}

inline QByteArray content(int folder, int file, int lines = 40)
{
    QByteArray text;
    for (int line = 0; line < lines; ++line)
        text += "module " + QByteArray::number(folder) + " file " + QByteArray::number(file) + " line "
            + QByteArray::number(line) + '\n';
    return text;
}

inline void generate(const QString& repo)
{
    QDir(repo).removeRecursively();
    for (int folder = 0; folder < folderCount; ++folder) {
        // The padding must match filePath(), because write() opens files but creates no folders.
        QDir().mkpath(repo + QStringLiteral("/src/module%1").arg(folder, 4, 10, QLatin1Char('0')));
        for (int file = 0; file < filesPerFolder; ++file) write(repo + u'/' + filePath(folder, file), content(folder, file));
    }
    git(repo, {QStringLiteral("init"), QStringLiteral("-q")});
    git(repo, {QStringLiteral("add"), QStringLiteral("-A")});
    git(repo, {QStringLiteral("-c"), QStringLiteral("user.name=bench"), QStringLiteral("-c"),
               QStringLiteral("user.email=bench@zudev.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
               QStringLiteral("-m"), QStringLiteral("generated")});
    for (int i = 0; i < 40; ++i) {
        // Steps of 23 put the edits in 40 different folders, from 0 to 39 * 23 = 897. Their file
        // numbers stay below 40, so none of them is file 50, which is deleted from folders 500 to
        // 504 below.
        const int folder = i * 23 % folderCount;
        write(repo + u'/' + filePath(folder, i), content(folder, i) + "edited by the turn\n");
    }
    for (int i = 0; i < 5; ++i) QFile::remove(repo + u'/' + filePath(500 + i, 50));
    for (int i = 0; i < 5; ++i) write(repo + QStringLiteral("/src/new%1.txt").arg(i), content(9999, i, 10));
    // The marker sits beside the repository, not in it, so git doesn't list it as an untracked
    // file.
    write(repo + QStringLiteral(".ready"), {});
}

// The repository's folder, generated on first use.
inline QString path()
{
    const QString repo = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/bench-cache/code-repo");
    if (!QFile::exists(repo + QStringLiteral(".ready"))) generate(repo);
    return repo;
}

} // namespace LargeRepository
