#pragma once

#include "model/Models.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>

// Why an undo cannot be offered, met a file changed after the turn, or broke off.
class TurnUndoError : public std::exception {
public:
    enum class Kind { unavailable, conflict, failed };

    static TurnUndoError unavailable(const QString& text) { return {Kind::unavailable, text}; }
    static TurnUndoError conflict(const QString& path) { return {Kind::conflict, path}; }
    static TurnUndoError failed(const QString& text) { return {Kind::failed, text}; }

    Kind kind() const { return m_kind; }
    // The text, or for a conflict the path.
    const QString& payload() const { return m_payload; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    TurnUndoError(Kind kind, QString payload);

    Kind m_kind;
    QString m_payload;
    QByteArray m_what;
};

// What one undo restores: every path of the folder that differs between the turn's two trees.
struct TurnUndoPlan {
    struct File {
        QString path;       // relative to the folder
        QString beforeMode; // "000000" (absent), "100644" or "100755"
        QString afterMode;
        QString beforeBlob; // full ids, all zeros when absent
        QString afterBlob;

        bool operator==(const File&) const = default;
    };

    QString directory;
    QString beforeTree;
    QString afterTree;
    QList<File> files;

    // The confirmation text: the count and the first five paths.
    QString preview() const;

    bool operator==(const TurnUndoPlan&) const = default;
};

// Puts back what one turn changed in a local project's files, and only where each file is still
// exactly as the turn left it.
namespace TurnUndo {

inline constexpr qint64 maximumContentSize = 33'554'432;

// Builds and checks the plan of a turn. Throws TurnUndoError.
TurnUndoPlan prepare(const Host& host, const QString& directory, const TurnChanges& changes);

// Restores the plan's files, each replacement one atomic rename, link or exchange verified
// afterwards. Throws TurnUndoError, or std::system_error when a file operation fails before
// any file was restored.
void apply(const TurnUndoPlan& plan);

} // namespace TurnUndo
