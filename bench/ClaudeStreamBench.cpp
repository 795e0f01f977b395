// A recorded-like Claude stream of 20,000 lines through the stream mapping: text deltas, thinking,
// tool calls with their results, and a few tool results of several MB. Reported in lines per
// second; the mapping must keep far ahead of any agent's output.
#include "runtime/claude/ClaudeRuntime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

namespace {
QList<QString> recordedStream()
{
    const auto line = [](const QJsonObject& object) {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    const auto event = [&](const QJsonObject& inner) {
        return line(QJsonObject{{"type", "stream_event"}, {"event", inner}});
    };
    QList<QString> lines;
    lines.append(line(QJsonObject{{"type", "system"}, {"session_id", "S-1"}}));
    int message = 0;
    while (lines.size() < 20000) {
        const QString id = QStringLiteral("msg_%1").arg(++message);
        lines.append(event(QJsonObject{{"type", "message_start"}, {"message", QJsonObject{{"id", id}}}}));
        lines.append(event(QJsonObject{{"type", "content_block_start"}, {"index", 0},
                                       {"content_block", QJsonObject{{"type", "thinking"}}}}));
        for (int i = 0; i < 5; ++i)
            lines.append(event(QJsonObject{{"type", "content_block_delta"}, {"index", 0},
                                           {"delta", QJsonObject{{"type", "thinking_delta"}, {"thinking", "hmm"}}}}));
        lines.append(event(QJsonObject{{"type", "content_block_stop"}, {"index", 0}}));
        lines.append(event(QJsonObject{{"type", "content_block_start"}, {"index", 1},
                                       {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}}));
        for (int i = 0; i < 20; ++i)
            lines.append(event(QJsonObject{{"type", "content_block_delta"}, {"index", 1},
                                           {"delta", QJsonObject{{"type", "text_delta"}, {"text", "Je lis le code. "}}}}));
        lines.append(event(QJsonObject{{"type", "content_block_stop"}, {"index", 1}}));
        const QString tool = QStringLiteral("toolu_%1").arg(message);
        const QJsonObject use{{"type", "tool_use"}, {"id", tool}, {"name", "Bash"},
                              {"input", QJsonObject{{"command", "make -j8"}}}};
        lines.append(line(QJsonObject{{"type", "assistant"},
                                      {"message", QJsonObject{{"id", id}, {"content", QJsonArray{use}}}}}));
        // One result in 150 is a multi-MB build log.
        const QString output = message % 150 == 0 ? QString(3 << 20, QLatin1Char('x')) : QStringLiteral("ok");
        const QJsonObject result{{"type", "tool_result"}, {"tool_use_id", tool}, {"content", output}};
        lines.append(line(QJsonObject{{"type", "user"}, {"message", QJsonObject{{"content", QJsonArray{result}}}}}));
    }
    lines.append(line(QJsonObject{{"type", "result"}, {"result", "Fini."}, {"session_id", "S-1"}}));
    return lines;
}

void claudeStream(benchmark::State& state)
{
    const QList<QString> lines = recordedStream();
    qint64 handled = 0;
    for (auto _ : state) {
        qint64 events = 0;
        ClaudeRuntime runtime(ChatThread{}, Account{}, Host{}, [&](const RuntimeEvent&) { ++events; });
        for (const QString& line : lines) runtime.handle(line);
        benchmark::DoNotOptimize(events);
        handled += lines.size();
    }
    state.counters["lines/s"] = benchmark::Counter(double(handled), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(claudeStream)->Unit(benchmark::kMillisecond);
