#include "runtime/claude/ClaudeRuntime.h"
#include "runtime/openrouter/OpenRouterLines.h"
#include "runtime/ravev/RavevEventMapping.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

QString onlyTitle(const QList<RuntimeEvent>& events)
{
    QStringList titles;
    for (const RuntimeEvent& event : events)
        if (const auto* row = std::get_if<RuntimeEvents::Timeline>(&event)) titles.append(row->event.title);
    EXPECT_EQ(titles.size(), 1);
    return titles.value(0);
}

QString claudeTitle(const QString& name)
{
    QList<RuntimeEvent> events;
    ClaudeRuntime runtime{ChatThread{}, Account{}, Host{}, [&events](const RuntimeEvent& event) { events.append(event); }};
    const QJsonObject use{{"type", "tool_use"}, {"id", "T1"}, {"name", name}};
    const QJsonObject line{{"type", "assistant"}, {"message", QJsonObject{{"id", "m"}, {"content", QJsonArray{use}}}}};
    runtime.handle(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    return onlyTitle(events);
}

QString ravevTitle(const QString& name)
{
    const QJsonObject item{{"type", "mcp_tool_call"}, {"id", "i"}, {"tool", name}, {"server", "s"}};
    const auto row = ravevTimelineEvent(item, "item.started", QString("n"));
    return row ? row->title : QString();
}

QString openRouterTitle(const QString& name)
{
    const OpenRouterLine line = readOpenRouterLine(QJsonObject{{"type", "tool_started"}, {"id", "t"}, {"name", name}});
    return line.event ? onlyTitle({*line.event}) : QString();
}

} // namespace

// A tool's name is the agent's own text: its row's title keeps to one line of at most 240
// characters whatever the agent calls it, as every title from an agent's text does.
TEST(ToolNameTitle, CutAndKeptToOneLineForEveryAgent)
{
    struct Agent {
        const char* name;
        QString (*title)(const QString&);
    };
    const Agent agents[] = {{"claude", claudeTitle}, {"ravev", ravevTitle}, {"openrouter", openRouterTitle}};
    const QString longName(300, u'n');
    struct Case {
        const char* name;
        QString tool;
        QString title;
    };
    const Case cases[] = {
        {"an ordinary name", "Read", "Utilise Read"},
        {"300 characters", longName, QStringLiteral("Utilise ") + longName.first(240 - 8)},
        {"a line feed", "lire\nle fichier", "Utilise lire"},
    };
    for (const Agent& agent : agents) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(agent.name) + ": " + c.name);
            const QString title = agent.title(c.tool);
            EXPECT_EQ(title, c.title);
            EXPECT_LE(title.size(), 240);
            EXPECT_FALSE(title.contains(u'\n'));
        }
    }
}
