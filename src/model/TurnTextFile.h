#pragma once

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

// A running turn's reply kept beside the store in a file of its own, which each save extends by
// what arrived: a save writes the new text once, not pages of the store around it. The file is
// a header, then pieces, each the byte length of its UTF-8 text, the time of the save that wrote
// it, a checksum of all three, then the text. A piece cut short by a crash, or bytes that do not
// check, end the text there: reading gives back a start of what was written, never anything else.
class TurnTextFile {
public:
    // The folder beside the store file that holds them.
    static QString folder(const QString& storePath);
    // A message's file, or none when the id is not a plain identifier (letters, digits, '-', '_'):
    // no stored or received id ever names a path.
    static std::optional<QString> path(const QString& storePath, const QString& messageID);

    // Makes `text` the file's whole content: written aside, then renamed over the file, so a crash
    // leaves either the old text or the new one. The file stays open for appends, locked against
    // the sweep. Throws ZudevError::processFailed.
    static std::unique_ptr<TurnTextFile> create(const QString& path, QStringView text, double savedAt);
    ~TurnTextFile();
    TurnTextFile(const TurnTextFile&) = delete;
    TurnTextFile& operator=(const TurnTextFile&) = delete;

    // Adds `text` (whole characters) at the end, with the time of the save; an empty text records
    // only the time. Throws ZudevError::processFailed; the file then no longer counts as intact.
    void append(QStringView text, double savedAt);
    // Whether the path still names this file and the file still ends where this left it.
    bool isIntact() const;

    struct Contents {
        QString text;
        double savedAt = 0; // of the last piece
    };
    // The text up to the first piece that is not whole; none when there is no file, or it is not
    // one of these.
    static std::optional<Contents> read(const QString& path);
    // Removes the file, its cached pages dropped on this thread. `scrub`: its bytes are
    // overwritten and synced first, for a text that must not stay on the disk (a deleted chat's).
    // Never fails.
    static void remove(const QString& path, bool scrub);
    // Removes the folder's files whose message `keep` refuses, and files left half-made by a
    // crash, unless a connection still has them open for writing.
    static void sweep(const QString& storePath, const std::function<bool(const QString& messageID)>& keep);

private:
    TurnTextFile(QString path, int descriptor, qint64 size);

    QString m_path;
    int m_descriptor = -1;
    qint64 m_size = 0; // -1 after a failed append
};
