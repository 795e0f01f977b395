// libFuzzer target for the user's own files: the settings file (left by other builds, edited by
// hand, or damaged), the stored keys and tab sessions inside it, and the ssh config whose aliases
// the app offers.
//
// The input's first byte picks the reader. A key read back from its stored form is itself; every
// value of a settings file reads through each typed accessor; a tab session that reads writes
// back to one that reads the same; an ssh alias is a name, never a pattern.

#include "../src/code/pane/WorkspaceTabs.h"
#include "../src/model/Utilities.h"
#include "../src/platform/UserDefaults.h"
#include "FuzzCheck.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void key(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    FUZZ_CHECK(UserDefaults::decodeKey(UserDefaults::encodeKey(text)) == text);
    // Decoding only shortens: each escape stands for one character.
    FUZZ_CHECK(UserDefaults::decodeKey(text).size() <= text.size());
}

// A folder of its own for the run's settings files, in memory-backed storage when there is some.
QString folder()
{
    static const QString made = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        const QString path = base + QStringLiteral("/SettingsFilesFuzz-") + QString::number(::getpid());
        QDir().mkpath(path);
        return path;
    }();
    return made;
}

void settingsFile(const QByteArray& bytes)
{
    // Values "@Variant(...)" and "@DateTime(...)" are Qt's own serialised streams, which it
    // loads as the stream declares: a few bytes can have it allocate and fill gigabytes. That is
    // Qt's to mend; left out so that the rest of the file is fuzzed.
    if (bytes.contains("@Variant(") || bytes.contains("@DateTime(")) return;
    // One file, each time with another modification time: QSettings keeps what it parsed of a
    // file by name and reads it again only when its size or time has changed. (A new name each
    // time would grow that cache, and libFuzzer would look for a leak after every input.)
    static qint64 count = 0;
    const QString path = folder() + QStringLiteral("/Zudev.conf");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.setFileTime(QDateTime::fromMSecsSinceEpoch(++count * 1000, Qt::UTC),
                                 QFileDevice::FileModificationTime))
            std::abort();
    }
    {
        UserDefaults defaults(path);
        const QStringList keys = defaults.keys();
        for (const QString& key : keys) {
            (void)defaults.contains(key);
            (void)defaults.string(key);
            (void)defaults.stringList(key);
            (void)defaults.boolean(key);
            (void)defaults.integer(key, -1);
            (void)defaults.real(key, -1);
            (void)defaults.data(key);
            if (const std::optional<WorkspaceTabSession> session = decodeWorkspaceTabSession(defaults.data(key)))
                (void)WorkspaceTabMemory::cost(*session, key);
        }
    }
}

void tabSession(const QByteArray& bytes)
{
    const std::optional<WorkspaceTabSession> session = decodeWorkspaceTabSession(bytes);
    if (!session) return;
    const QByteArray written = encodeWorkspaceTabSession(*session);
    if (decodeWorkspaceTabSession(written) != session) {
        std::fprintf(stderr, "SettingsFilesFuzz: the tab session changed through its own encoding\n%s\n",
                     written.constData());
        std::abort();
    }
    for (const WorkspaceTab& tab : session->tabs) (void)tab.title();
}

void sshConfig(const QByteArray& bytes)
{
    const QStringList aliases = sshConfigAliases(bytes);
    for (const QString& alias : aliases) {
        FUZZ_CHECK(!alias.isEmpty());
        FUZZ_CHECK(!alias.contains(u'*') && !alias.contains(u'?'));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0: key(bytes); break;
    case 1: settingsFile(bytes); break;
    case 2: tabSession(bytes); break;
    case 3: sshConfig(bytes); break;
    }
    return 0;
}
