// Shared skills, each against a bare reference doing the same file or network work:
// - reconciling 128 unchanged skills into 5 accounts' profiles, against `sha256sum` over the
//   same SKILL.md files; the ratio should stay at or below 1.5;
// - mirroring 128 skills (2 MiB) on an SSH host over a warm shared connection, against ssh
//   running `python3 -c 'import sys;sys.stdin.buffer.read();print("OK")'` with the same payload
//   on that connection; the ratio should stay at or below 1.5 (needs the test sshd, started
//   here through tests/fixtures/sshd/start, as root);
// - the memory filter and size checks on a 20,000-byte message, against 1 % of the 0.4 s
//   retrieval deadline (4 ms).
#include "cloud/context/CloudMemoryBridge.h"
#include "cloud/context/CloudSkills.h"
#include "cloud/context/CloudSkillsRemote.h"
#include "runtime/Utilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>

namespace {

const QString user = QStringLiteral("9A8B7C6D-1111-2222-3333-444455556666");

// A private HOME and XDG folders for the whole run, with the application's resources found
// beside this executable.
QTemporaryDir& sandbox()
{
    static QTemporaryDir* folder = [] {
        auto* made = new QTemporaryDir(QStringLiteral("/tmp/zsb-XXXXXX"));
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            const QString path = made->path() + u'/' + QString::fromLatin1(name).toLower();
            QDir().mkpath(path);
            qputenv(name, QFile::encodeName(path));
        }
        static int argc = 1;
        static char name[] = "CloudSkillsBench";
        static char* argv[] = {name, nullptr};
        std::signal(SIGPIPE, SIG_IGN);
        new QCoreApplication(argc, argv);
        return made;
    }();
    return *folder;
}

// 128 skills of 16,000 characters: just under the 2 MiB a batch may hold.
QList<CloudJSON::Object> skills()
{
    QList<CloudJSON::Object> items;
    for (int i = 0; i < CloudSkills::maximumSkills; ++i) {
        QString content(16'000, QChar(char16_t(u'a' + i % 26)));
        items.append(CloudJSON::Object{
            {QStringLiteral("id"), CloudJSON::string(QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QChar(u'0')))},
            {QStringLiteral("name"), CloudJSON::string(QStringLiteral("Compétence %1").arg(i))},
            {QStringLiteral("content"), CloudJSON::string(content)},
            {QStringLiteral("description"), CloudJSON::string(QStringLiteral("Aide"))},
            {QStringLiteral("enabledOnThisDevice"), CloudJSON::boolean(true)}});
    }
    return items;
}

QList<Account> accounts(int count)
{
    QList<Account> made;
    for (int i = 0; i < count; ++i)
        made.append(Account{QStringLiteral("AAAAAAAA-0000-0000-0000-%1").arg(i, 12, 10, QChar(u'0')), QStringLiteral("A"),
                            i % 2 ? Provider::claude : Provider::ravev, {}, false});
    return made;
}

void BM_ReconcileUnchanged(benchmark::State& state)
{
    const QString root = sandbox().path() + QStringLiteral("/profiles");
    const QList<CloudJSON::Object> items = skills();
    const QList<Account> five = accounts(5);
    CloudSkills::reconcile(items, five, user, root);
    QStringList files;
    for (const Account& account : five) {
        const QString folder = CloudSkills::profileDirectory(account, root) + QStringLiteral("/skills");
        for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            files.append(folder + u'/' + name + QStringLiteral("/SKILL.md"));
    }

    double ours = 0, reference = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        CloudSkills::reconcile(items, five, user, root);
        ours += timer.nsecsElapsed() / 1e6;
        timer.restart();
        QProcess sum;
        sum.start(QStringLiteral("/usr/bin/sha256sum"), files);
        sum.waitForFinished(-1);
        benchmark::DoNotOptimize(sum.readAllStandardOutput());
        reference += timer.nsecsElapsed() / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["reconcile_ms"] = ours / n;
    state.counters["sha256sum_ms"] = reference / n;
    state.counters["ratio(<=1.5)"] = ours / reference;
}
BENCHMARK(BM_ReconcileUnchanged)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_PrepareOnAWarmConnection(benchmark::State& state)
{
    sandbox();
    QProcess start;
    start.start(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/sshd/start"), {});
    if (!start.waitForFinished(60'000) || start.exitCode() != 0) {
        state.SkipWithError("the test sshd does not start (run as root)");
        return;
    }
    const QString alias = QStringLiteral("zudev-test");
    const Account account = accounts(1).first();
    CloudSkills::reconcile(skills(), {account}, user);
    const QByteArray payload = CloudSkillsRemote::payload(account, *CloudSkills::remoteDocuments(account));
    const QStringList bare = zudevSSHArguments(
        alias, QStringLiteral("python3 -c 'import sys;sys.stdin.buffer.read();print(\"OK\")'"), false, 8, false, true);
    // Warm: the shared connection is open and the host holds the skills.
    CloudSkillsRemote::prepare(account, alias, QStringLiteral("/usr/bin/ssh"));
    runShortSeparate(QStringLiteral("/usr/bin/ssh"), bare, std::nullopt, 35, payload);

    double ours = 0, reference = 0, local = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // This machine's share: reading the skills back and making the payload and command.
        benchmark::DoNotOptimize(CloudSkillsRemote::payload(account, *CloudSkills::remoteDocuments(account)));
        benchmark::DoNotOptimize(CloudSkillsRemote::installerCommand());
        local += timer.nsecsElapsed() / 1e6;
        timer.restart();
        CloudSkillsRemote::prepare(account, alias, QStringLiteral("/usr/bin/ssh"));
        ours += timer.nsecsElapsed() / 1e6;
        timer.restart();
        benchmark::DoNotOptimize(runShortSeparate(QStringLiteral("/usr/bin/ssh"), bare, std::nullopt, 35, payload));
        reference += timer.nsecsElapsed() / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["prepare_ms"] = ours / n;
    state.counters["local_share_ms"] = local / n;
    state.counters["bare_ssh_ms"] = reference / n;
    state.counters["ratio(<=1.5)"] = ours / reference;
    state.counters["payload_bytes"] = double(payload.size());
}
BENCHMARK(BM_PrepareOnAWarmConnection)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_MemoryFilterOnTheLongestMessage(benchmark::State& state)
{
    QString message;
    while (message.toUtf8().size() < CloudMemoryBridge::maximumMessageBytes - 40)
        message += QStringLiteral("Le lecteur plante quand le fichier est vide ; token: court. ");
    message = message.left(CloudMemoryBridge::maximumMessageBytes - 100);
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool sized = message.toUtf8().size() <= CloudMemoryBridge::maximumMessageBytes;
        benchmark::DoNotOptimize(sized && CloudMemoryBridge::memoryTextIsSafe(message));
        total += timer.nsecsElapsed() / 1e6;
    }
    state.counters["checks_ms"] = total / double(state.iterations());
    state.counters["target_ms"] = 4;
}
BENCHMARK(BM_MemoryFilterOnTheLongestMessage)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace
