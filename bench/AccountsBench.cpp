// The account and model code that runs often or waits on a child:
// - one model catalogue exchange with the fake ravev agent's app-server, against the same three
//   lines piped into the same agent by `sh -c` (the floor: starting the agent and its answer);
//   the ratio should stay at or below 1.2;
// - one 100-model "model/list" answer read from its line (at most 1 ms);
// - the token search over a full 8 KiB setup output buffer, as it runs at every chunk (at most
//   0.5 ms), with the token absent and with it at the end of the buffer.
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/process/LineProcess.h"
#include "runtime/ravev/RavevAppServer.h"
#include "runtime/Utilities.h"
#include "state/accounts/ClaudeSetupOutputParser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>

namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "AccountsBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

QByteArray modelListReply(int models)
{
    QJsonArray data;
    for (int i = 0; i < models; ++i)
        data.append(QJsonObject{{"model", QStringLiteral("model-%1").arg(i)},
                                {"displayName", QStringLiteral("Modèle %1").arg(i)},
                                {"isDefault", i == 0},
                                {"supportedReasoningEfforts",
                                 QJsonArray{"low", QJsonObject{{"reasoningEffort", "Medium"}}, "high", "xhigh"}},
                                {"defaultReasoningEffort", "medium"},
                                {"description", QStringLiteral("Un modèle pour les essais numéro %1.").arg(i)}});
    return QJsonDocument(QJsonObject{{"id", 2}, {"result", QJsonObject{{"data", data}}}}).toJson(QJsonDocument::Compact);
}

// The fake agent in a home of its own, playing one whole exchange.
struct FakeHome {
    QTemporaryDir folder;
    QString agent;
    Account account{QStringLiteral("BENCH"), QStringLiteral("Bench"), Provider::ravev, {}, false};

    FakeHome()
    {
        qputenv("HOME", QFile::encodeName(folder.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path() + "/data"));
        QDir().mkpath(folder.path() + "/.local/bin");
        agent = folder.path() + "/.local/bin/ravev";
        QFile::copy(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/agents/ravev"), agent);
        QFile::setPermissions(agent, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile scenario(agent + ".app-server");
        scenario.open(QIODevice::WriteOnly);
        const QByteArray read = R"({"fake": "read"})";
        scenario.write(read + "\n" + R"({"id":1,"result":{}})" + "\n" + read + "\n" + read + "\n" + modelListReply(100) + "\n");
    }
};

double exchangeMilliseconds(const FakeHome& home)
{
    Host local{QStringLiteral("H"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};
    QElapsedTimer timer;
    timer.start();
    const auto session = RavevAppServerSession::make(RavevAppServer::command(home.account, local, 15, true),
                                                     RavevAppServer::modelListRequest, 25);
    QEventLoop loop;
    qsizetype models = 0;
    session->onReply = [&](const QJsonObject& reply) {
        models = RavevAppServer::modelListOptions(reply).size();
        loop.quit();
    };
    session->onExit = [&](int) { loop.quit(); };
    session->configure(&application());
    session->start();
    session->initialize();
    loop.exec();
    const double elapsed = timer.nsecsElapsed() / 1e6;
    // The session outlives this call until its time limit: its handlers must not.
    session->onReply = {};
    session->onExit = {};
    session->terminate();
    return models == 100 ? elapsed : -1;
}

double pipedMilliseconds(const FakeHome& home)
{
    const QString lines = RavevAppServer::initializeRequest + "\n" + RavevAppServer::initializedNotification + "\n"
        + RavevAppServer::modelListRequest + "\n";
    QStringList command{shellQuoted(home.agent)};
    for (const QString& argument : RavevAppServer::arguments()) command << shellQuoted(argument);
    QElapsedTimer timer;
    timer.start();
    const ShortRunResult result = runShort(QStringLiteral("/bin/sh"),
                                           {QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuoted(lines) + " | "
                                                                     + command.join(u' ')},
                                           processEnvironment(home.account), 30);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    return result.status == 0 && result.output.contains("model-99") ? elapsed : -1;
}

void BM_CatalogueExchangeAgainstAPipe(benchmark::State& state)
{
    application();
    FakeHome home;
    double exchange = 0, piped = 0;
    for (auto _ : state) {
        const double one = exchangeMilliseconds(home);
        const double two = pipedMilliseconds(home);
        if (one < 0 || two < 0) {
            state.SkipWithError("an exchange did not complete");
            return;
        }
        exchange += one;
        piped += two;
    }
    state.counters["exchange_ms"] = exchange / double(state.iterations());
    state.counters["pipe_ms"] = piped / double(state.iterations());
    state.counters["ratio"] = exchange / piped;
}
BENCHMARK(BM_CatalogueExchangeAgainstAPipe)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ModelListOf100Read(benchmark::State& state)
{
    const QString line = QString::fromUtf8(modelListReply(100));
    for (auto _ : state) {
        const std::optional<RavevAppServer::Message> message = RavevAppServer::parseLine(line);
        benchmark::DoNotOptimize(RavevAppServer::modelListOptions(message->object));
    }
}
BENCHMARK(BM_ModelListOf100Read)->Unit(benchmark::kMicrosecond);

// 8 KiB of setup output as the terminal shows it: colour codes, box borders, wrapped lines.
QString fullBuffer(bool withToken)
{
    const QString prefix = QString::fromUtf16(ClaudeCredentialStore::tokenPrefix);
    QString text;
    const QString filler = QStringLiteral("\x1b[2m\u2502 Waiting for authorization… sk-ant is not a token \x1b[0m\r\n");
    while (text.toUtf8().size() < ClaudeSetupOutputBuffer::limit - 300) text += filler;
    if (withToken) text += "\x1b[1m\u2502 " + prefix + "01-" + QString(60, u'a') + "\r\n\u2502 " + QString(45, u'b') + "\x1b[22m\r\n";
    return text;
}

void BM_TokenSearchOnAFullBuffer(benchmark::State& state)
{
    const QString text = fullBuffer(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(ClaudeSetupOutputParser::token(text, false));
}
BENCHMARK(BM_TokenSearchOnAFullBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
