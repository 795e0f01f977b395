#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// One secret in one private file. Reads refuse links and anything but a small regular file;
// writes go through an exclusive 0600 temporary file, flushed, then renamed into place, so a
// reader never sees a partial credential. Any thread.
struct PrivateCredentialFile {
    static constexpr qint64 maximumSize = 65536;

    QString path;

    // Absent when the file does not exist; otherwise its bytes exactly as stored.
    std::optional<QByteArray> load() const;
    void save(const QByteArray& bytes) const;
    // Deletes the file (a link there is deleted itself); a missing file is no error.
    void clear() const;

    // The folder every credential file lives in: "Credentials" under Application Support.
    static QString credentialsDirectory();
};
