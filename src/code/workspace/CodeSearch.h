#pragma once

#include "code/workspace/CacheRules.h"
#include "code/workspace/GitRecords.h"
#include "model/AccountModels.h"
#include "runtime/Utilities.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

// One matching line of a content search.
struct CodeSearchHit {
    QString path;
    qint64 line = 0; // as git prints it; the first line is 1
    QString snippet; // the line, blanks trimmed at both ends

    bool operator==(const CodeSearchHit&) const = default;
};

// Every line of the folder that holds `term` literally (case-sensitive): tracked files, then
// untracked files git does not ignore, or outside a work tree every file but heavy folders;
// output cut after 250,000 bytes. The folder "/" is refused. Returns the status and what follows
// the output marker, with what git wrote on standard error apart as warnings (or, on failure, as
// the text, in French where readableGitFailure puts it so). Blocking.
ShortRunResult searchProjectContents(const Host& host, const QString& directory, const QString& term);

// The hits of git grep's "path NUL line NUL text" records, in output order; a record that does
// not read ends the list.
QList<CodeSearchHit> parseCodeSearchHits(const QString& output);

// A hit as a row of the search view.
ChangedFile searchRow(const CodeSearchHit& hit);

// Recent searches: fresh for 20 s, kept 120 s after their last use, within an estimated 8 MiB.
// One search runs per key at a time; an invalidated search's result lands nowhere. Main thread.
class CodeSearchCache : public QObject {
public:
    using Loader = std::function<ShortRunResult()>;
    // `text`: a search that succeeded has its warnings there, a failed one its message.
    using Completion = std::function<void(int status, const QList<ChangedFile>& rows, const QString& text)>;

    static constexpr double freshness = 20;
    static constexpr double retention = 120;
    static constexpr qint64 maxCost = 8 * 1024 * 1024;

    struct Lookup {
        QList<ChangedFile> rows;
        bool fresh = false;
        QString warnings = {};
    };

    static CodeSearchCache& shared();
    explicit CodeSearchCache(QObject* parent = nullptr);

    // Starts a search (the loader, else searchProjectContents) or joins the running one.
    void request(const Host& host, const QString& directory, const QString& query, Loader loader, Completion completion);
    // One search, or with no query every search of the folder.
    void invalidate(const Host& host, const QString& directory, const std::optional<QString>& query);
    void prune(double at);
    // What the search view shows for a term: prunes, then the cached rows (their use stamped)
    // and whether they are fresh enough to show without searching again.
    std::optional<Lookup> lookup(const Host& host, const QString& directory, const QString& query, double at);

private:
    void arrive(const QString& key, const QUuid& id, int status, const QList<ChangedFile>& rows, const QString& text);

    struct Result {
        QList<ChangedFile> rows;
        QString warnings = {};
    };
    QHash<QString, CacheRules::Entry<Result>> m_entries;
    CacheRules::Flights<Completion> m_flights; // generations by search key
};
