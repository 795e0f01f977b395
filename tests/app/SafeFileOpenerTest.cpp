/*
 * Checks which paths are handed to the desktop for opening and which are only revealed. Handlers
 * installed in ExternalUrlOpener and SafeFileOpener record the calls in lists instead of starting
 * real programs. A table of cases builds one file system entry each, opens it and compares the
 * outcome with both lists. A separate test leaves the reveal handler out, so that the reveal
 * itself ends in a folder URL sent to the URL handler.
 */
#include "app/ExternalUrlOpener.h"
#include "app/SafeFileOpener.h"

#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
struct SafeOpenCase {
    // Also names the case's folder, so it has to be unique in the table.
    const char* name;
    // Makes the entry under the folder and returns the path to open.
    std::function<QString(const QString& folder)> make;
    bool insideFolderOnly;
    // When false, the path is expected to be revealed instead, exactly once.
    bool opens;
};

class SafeFileOpenerTest : public testing::Test {
protected:
    QList<QUrl> opened;
    QStringList revealed;

    void SetUp() override
    {
        ExternalUrlOpener::setHandler([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        SafeFileOpener::setRevealHandler([this](const QString& path) { revealed.append(path); });
    }
    void TearDown() override
    {
        // The handlers capture this fixture and are set through static calls, so they must be
        // cleared before the fixture is destroyed.
        ExternalUrlOpener::setHandler({});
        SafeFileOpener::setRevealHandler({});
    }
};

QString plain(const QString& folder, const QString& name)
{
    Sandbox::writeFile(folder + u'/' + name, "contenu");
    return folder + u'/' + name;
}

TEST_F(SafeFileOpenerTest, OnlyPlainDocumentsReachTheDesktop)
{
    const SafeOpenCase cases[] = {
        {"document", [](const QString& f) { return plain(f, QStringLiteral("notes.pdf")); }, false, true},
        {"document inside the folder", [](const QString& f) { return plain(f, QStringLiteral("a/b.txt")); }, true, true},
        {"launcher", [](const QString& f) { return plain(f, QStringLiteral("run.desktop")); }, false, false},
        {"launcher in capitals", [](const QString& f) { return plain(f, QStringLiteral("RUN.DESKTOP")); }, false, false},
        {"executable",
         [](const QString& f) {
             // Mode 0744 gives the owner the execute bit; the .sh suffix is not the only thing
             // that marks this file.
             const QString path = plain(f, QStringLiteral("tool.sh"));
             ::chmod(QFile::encodeName(path).constData(), 0744);
             return path;
         },
         false, false},
        {"executable for others only",
         [](const QString& f) {
             // In 0641 only the last digit has an execute bit, so a check of the owner's bit alone
             // would miss it.
             const QString path = plain(f, QStringLiteral("tool"));
             ::chmod(QFile::encodeName(path).constData(), 0641);
             return path;
         },
         false, false},
        {"link named like a document to a launcher",
         [](const QString& f) {
             // The link ends in .txt but its target in .desktop, so judging the given name alone
             // would let the launcher through.
             const QString target = plain(f, QStringLiteral("evil.desktop"));
             QFile::link(target, f + QStringLiteral("/readme.txt"));
             return f + QStringLiteral("/readme.txt");
         },
         false, false},
        {"folder", [](const QString& f) { QDir(f).mkpath(QStringLiteral("sub")); return f + QStringLiteral("/sub"); }, false,
         false},
        {"fifo",
         [](const QString& f) {
             // A document suffix on something that isn't a regular file: the name alone must not
             // decide.
             const QString path = f + QStringLiteral("/pipe.png");
             ::mkfifo(QFile::encodeName(path).constData(), 0644);
             return path;
         },
         false, false},
        {"missing file", [](const QString& f) { return f + QStringLiteral("/gone.txt"); }, false, false},
        {"outside the folder through ..",
         [](const QString& f) {
             // The file really exists next to the case's folder, so the refusal comes from its
             // place and not from a missing file. The path still begins with the folder's text,
             // which a plain prefix check would accept.
             plain(Sandbox::temp(), QStringLiteral("outside.txt"));
             return f + QStringLiteral("/../outside.txt");
         },
         true, false},
        {"link leaving the folder",
         [](const QString& f) {
             // Here the path has no .. in it; only resolving the link shows that the file lies
             // outside.
             const QString target = plain(Sandbox::temp(), QStringLiteral("secret.txt"));
             QFile::link(target, f + QStringLiteral("/inside.txt"));
             return f + QStringLiteral("/inside.txt");
         },
         true, false},
    };
    for (const SafeOpenCase& c : cases) {
        opened.clear();
        revealed.clear();
        const QString folder = Sandbox::temp() + QStringLiteral("/project-") + QString::fromLatin1(c.name).replace(u' ', u'-');
        QDir().mkpath(folder);
        const QString path = c.make(folder);
        // With nullopt no folder limit applies, and only the kind of file counts.
        const std::optional<QString> inside = c.insideFolderOnly ? std::optional<QString>(folder) : std::nullopt;
        const SafeFileOpener::Outcome outcome = SafeFileOpener::open(path, inside);
        if (c.opens) {
            EXPECT_EQ(outcome, SafeFileOpener::Outcome::opened) << c.name;
            ASSERT_EQ(opened.size(), 1) << c.name;
            // The URL is expected to carry the resolved path, with links and .. removed.
            EXPECT_EQ(opened.first(), QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath())) << c.name;
            EXPECT_TRUE(revealed.isEmpty()) << c.name;
        } else {
            EXPECT_EQ(outcome, SafeFileOpener::Outcome::revealed) << c.name;
            EXPECT_TRUE(opened.isEmpty()) << c.name;
            // The reveal gets the path as the caller gave it, so a link is shown itself and not
            // its target.
            EXPECT_EQ(revealed, QStringList{path}) << c.name;
        }
    }
    // An empty path has nothing to open or show, and gets an outcome of its own.
    EXPECT_EQ(SafeFileOpener::open(QString()), SafeFileOpener::Outcome::nothing);
}

// Without a session bus (the tests have none) the reveal opens the folder that holds the file,
// or the nearest one above it that still exists.
TEST(SafeFileReveal, FallsBackToTheFolder)
{
    QList<QUrl> opened;
    ExternalUrlOpener::setHandler([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zudev-bus");
    const QString file = Sandbox::temp() + QStringLiteral("/a/run.desktop");
    Sandbox::writeFile(file, "[Desktop Entry]");
    SafeFileOpener::reveal(file);
    // Neither deeper.png nor the folder gone exists, so the search climbs to a, the same folder as
    // for the first call.
    SafeFileOpener::reveal(Sandbox::temp() + QStringLiteral("/a/gone/deeper.png"));
    // Cleared before the test returns, because the handler holds a reference to the local list.
    ExternalUrlOpener::setHandler({});
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(Sandbox::temp() + QStringLiteral("/a")),
                                   QUrl::fromLocalFile(Sandbox::temp() + QStringLiteral("/a"))}));
}
} // namespace
