#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

// The one error of the application's own operations. Every value carries a complete French
// text ready to show; the model stores that text and the window shows it.
class ZudevError : public std::exception {
public:
    enum class Kind { missingExecutable, processFailed, protocolError, invalidHost };

    // `searched`: the folders looked in, in their order; the text names them.
    static ZudevError missingExecutable(const QString& name, const QStringList& searched = {});
    static ZudevError processFailed(const QString& message) { return {Kind::processFailed, message}; }
    static ZudevError protocolError(const QString& message) { return {Kind::protocolError, message}; }
    static ZudevError invalidHost() { return {Kind::invalidHost, QString()}; }
    // The store could not write: the disk is full (or the file may grow no more), or the disk
    // refused a read or a write. Each says what was lost and what to do.
    static ZudevError storeFull();
    static ZudevError storeUnwritable();
    // The store was made by a newer version of the application, whose format this one cannot write.
    static ZudevError storeFromNewerVersion();
    // `systemError` (an errno value) as the store reports it: a full disk as storeFull(), else none.
    static std::optional<ZudevError> storeFailure(int systemError);

    Kind kind() const { return m_kind; }
    // Whether `text` is the description of a missingExecutable error.
    static bool describesMissingExecutable(const QString& text);
    // The program name or message the error was made with (empty for invalidHost).
    const QString& payload() const { return m_payload; }
    // The text shown to the user.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    ZudevError(Kind kind, QString payload, QStringList searched = {});

    Kind m_kind;
    QString m_payload;
    QStringList m_searched;
    QByteArray m_what;
};

// "Dossier introuvable : " and the folder: what every view says of a project folder that is not
// there (the composer's send, a resumed turn, the terminal, the review pane, the path field).
QString missingFolderText(const QString& folder);
