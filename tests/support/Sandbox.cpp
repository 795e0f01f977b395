/*
 * Gives each test a folder tree of its own and points the environment at it, through a listener
 * that joins GoogleTest before main() runs. The folder's path is held in one variable, set as a
 * test starts and cleared as it ends, and the path functions build on it. Shared objects are reset
 * at both ends, so one test's state does not reach the next.
 */
#include "support/Sandbox.h"

#include "code/browser/BrowserHistory.h"
#include "code/pane/WorkspaceTabs.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "runtime/ravev/RavevRuntime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Empty outside a test, when home() would name the machine's own "/home": call the path functions
// only while a test runs.
QString currentRoot;

void setVariable(const char* name, const QString& value)
{
    qputenv(name, QFile::encodeName(value));
}

class SandboxListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        const QByteArray base = qgetenv("ZUDEV_TEST_TMP");
        QTemporaryDir dir((base.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(base))
                          + QStringLiteral("/zudev-test-XXXXXX"));
        // QTemporaryDir would otherwise delete the folder when `dir` goes out of scope, before the
        // test's body runs; OnTestEnd removes it instead.
        dir.setAutoRemove(false);
        // Canonical, so paths compared in tests match what the code resolves.
        currentRoot = QFileInfo(dir.path()).canonicalFilePath();
        for (const char* sub : {"home", "data", "cache", "config", "tmp"}) QDir(currentRoot).mkpath(QLatin1String(sub));
        setVariable("HOME", Sandbox::home());
        setVariable("XDG_DATA_HOME", Sandbox::dataHome());
        setVariable("XDG_CACHE_HOME", Sandbox::cacheHome());
        setVariable("XDG_CONFIG_HOME", Sandbox::configHome());
        setVariable("TMPDIR", Sandbox::temp());
        BrowserHistory::resetShared();
        UserDefaults::resetShared();
        Clock::setShared(nullptr);
        // The build puts Deskhand beside the test programs; a turn hands it to the agent only in
        // the tests that place it there themselves.
        RavevRuntime::applicationExecutable = currentRoot + QStringLiteral("/app/Zudev");
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        RavevRuntime::applicationExecutable.reset();
        WorkspaceTabMemory::shared().clear();
        BrowserHistory::resetShared();
        UserDefaults::resetShared();
        Clock::setShared(nullptr);
        // The check for an empty path matters: QDir takes one as the current folder, which would
        // then be deleted.
        if (qEnvironmentVariableIsEmpty("ZUDEV_KEEP_SANDBOX") && !currentRoot.isEmpty())
            QDir(currentRoot).removeRecursively();
        currentRoot.clear();
    }
};

// The initialiser is run for its side effect. GoogleTest owns the listener and deletes it.
[[maybe_unused]] const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SandboxListener);
    return true;
}();
} // namespace

namespace Sandbox {
QString root() { return currentRoot; }
QString home() { return currentRoot + QStringLiteral("/home"); }
QString dataHome() { return currentRoot + QStringLiteral("/data"); }
QString cacheHome() { return currentRoot + QStringLiteral("/cache"); }
QString configHome() { return currentRoot + QStringLiteral("/config"); }
QString temp() { return currentRoot + QStringLiteral("/tmp"); }

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT leaves only this function; a caller that must not go on wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // ASSERT cannot be used in a function that returns a value, so the test is marked failed
        // and goes on with empty bytes.
        ADD_FAILURE() << "cannot read " << qPrintable(path);
        return {};
    }
    return file.readAll();
}
} // namespace Sandbox
