#pragma once

#include <QString>
#include <exception>

// The one error of the application's own operations. Every value carries a complete French
// text ready to show; the model stores that text and the window shows it.
class ZudevError : public std::exception {
public:
    enum class Kind { missingExecutable, processFailed, protocolError, invalidHost };

    static ZudevError missingExecutable(const QString& name) { return {Kind::missingExecutable, name}; }
    static ZudevError processFailed(const QString& message) { return {Kind::processFailed, message}; }
    static ZudevError protocolError(const QString& message) { return {Kind::protocolError, message}; }
    static ZudevError invalidHost() { return {Kind::invalidHost, QString()}; }

    Kind kind() const { return m_kind; }
    // The program name or message the error was made with (empty for invalidHost).
    const QString& payload() const { return m_payload; }
    // The text shown to the user.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    ZudevError(Kind kind, QString payload);

    Kind m_kind;
    QString m_payload;
    QByteArray m_what;
};
