#pragma once

#include <QString>
#include <exception>

namespace deskhand {

// The one failure of Deskhand's own code: a complete French sentence, shown to the agent as it is.
class ComputerError : public std::exception {
public:
    explicit ComputerError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace deskhand
