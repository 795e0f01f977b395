#pragma once

#include "code/diff/DiffPresentation.h"
#include "code/source/CodeHighlighting.h"
#include "code/workspace/GitRecords.h"
#include "model/AccountModels.h"
#include "runtime/Utilities.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

// One rendered file or diff, as every file and diff view draws it.
struct FilePreview {
    // Exactly what is shown: the file's text, a unified diff, or an error line, below a
    // "Ligne N · path" header for a search hit.
    QString display;
    // `display` highlighted (as a diff when it is one).
    StyledText styled;
    // The three diff fields are all present (a diff) or all absent (text or an error).
    std::optional<QList<DiffDisplayLine>> diffLines;
    std::optional<QList<SplitDiffRow>> splitRows;
    std::optional<DiffPresentationMetrics> diffMetrics;
    // The widest line of `display` in columns; 0 for a diff.
    qint64 sourceMaxColumns = 0;
    // Set by the loader when the read or the command failed: the fault may pass (ssh down, a
    // time-out), so such a preview is shown but never cached, and the next request tries again.
    bool failed = false;
    // A long diff comes in stages, all with the `series` of their load; all but the last are
    // `partial`: their lists are the first lines and rows of the whole, and `styled` is empty.
    QUuid series;
    bool partial = false;

    bool isDiff() const { return diffLines.has_value(); }
};

// Takes the stages of a preview before its loader returns the whole.
using PreviewStages = std::function<void(const FilePreview&)>;

// A long diff's stages: the first one fills a screen, each next one is 16 times longer.
inline const QList<qsizetype> diffStageCuts{150, 2'400, 38'400, 614'400};

// At most this much of a file is read and shown.
inline constexpr qint64 filePreviewByteLimit = 200'000;
// A diff longer than this is cut at a line and ends with a note: past it, parsing and colouring
// would take seconds and the memory of a hundred ordinary previews.
inline constexpr qint64 diffPreviewByteLimit = 2'000'000;

struct ChangedFileRead {
    int status = 0; // 0 on success; -1 when nothing ran, else the failed process's status
    QString text;
    bool isDiff = false;

    bool operator==(const ChangedFileRead&) const = default;
};

// What stands for a file of the project: its text for a listed file or a search hit, all of it
// as added lines for a new or untracked one, else git's diff of it against HEAD (staged then
// unstaged changes in a repository without commits). Blocking; never on the main thread.
ChangedFileRead readChangedFile(const Host& host, const QString& directory, const ChangedFile& file);

// The unified diff that adds every line of `contents`.
QString newFileDiff(const QString& path, const QString& contents);

// The preview of a file as readChangedFile finds it. Blocking; a long diff's first stages go
// to `stages` on the way.
FilePreview makeFilePreview(const Host& host, const QString& directory, const ChangedFile& file,
                            const PreviewStages& stages = {});

// The failure preview a plain file (a listed file or a search hit) would show now when it can
// no longer be read (deleted, replaced by a folder, refused), else none. Reads one byte through
// the same door as the preview. Blocking; never on the main thread.
std::optional<FilePreview> unreadableFilePreview(const Host& host, const QString& directory, const ChangedFile& file);

// The preview of text already read: "Erreur : " + text when `status` is not 0, else a diff
// (parsed, coloured by `path`, paired, measured) or plain text, below `header`. With `stages`,
// a diff longer than a cut of `cuts` hands its first lines and rows over at each cut.
FilePreview filePreview(int status, const QString& text, bool isDiff, const QString& path,
                        const QString& header = QString(), const PreviewStages& stages = {},
                        const QList<qsizetype>& cuts = diffStageCuts);

// git diff with `args` in the folder, cut past diffPreviewByteLimit (the cut marked by a last
// line of its own), as (status, text).
ShortRunResult previewDiffCommand(const Host& host, const QString& directory, const QStringList& args, double timeout);
