#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Git's record output with "|" standing for each NUL.
inline QString z(const char* text)
{
    return QString::fromUtf8(text).replace(u'|', QChar(0));
}

// A git repository in the sandbox, driven through the real git. Helpers fail the current test
// when git fails.
class GitRepo {
public:
    // Runs `git init` (with `initArguments`) in `path`, created if needed.
    explicit GitRepo(const QString& path, const QStringList& initArguments = {});

    const QString& path() const { return m_path; }

    // git's standard output, trailing line breaks trimmed; any failure fails the test.
    QString git(const QStringList& arguments) const;
    // git's exit status and standard output, untouched.
    int run(const QStringList& arguments, QByteArray* output = nullptr) const;

    void write(const QString& relative, const QByteArray& bytes, bool executable = false) const;
    QByteArray read(const QString& relative) const;
    bool exists(const QString& relative) const;
    void remove(const QString& relative) const;
    // Stages everything and commits.
    void commitAll(const QString& message = QStringLiteral("commit")) const;

private:
    QString m_path;
};

// The remote test user's commands, and a fresh folder of its own for one test.
namespace RemoteFolder {
// A new folder in the remote user's home, named by a UUID; `inner` is appended when given.
QString create(const QString& inner = QString());
// Runs `command` in `folder` as the remote user; fails the test on a non-zero status.
QByteArray run(const QString& folder, const QString& command);
void remove(const QString& folder);
} // namespace RemoteFolder

// Switches this test process to a French locale in which git speaks French (built into the
// sandbox, since the machine may have none); fails the test when git does not.
void useFrenchGit();
