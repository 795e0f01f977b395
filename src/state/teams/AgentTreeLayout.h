#pragma once

#include "model/ChatModels.h"
#include "model/TeamModels.h"
#include "model/TurnModels.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <optional>

// One agent of a chat's tree: the root chat, a member chat of its team, or a sub-agent the
// provider started inside the root chat's turn ("native:" + its own id).
struct AgentGraphNode {
    QString id;
    std::optional<QString> parentID;
    QString name;
    QString role;
    QString state;
    bool running = false;
    int depth = 0;
    bool isNative = false;

    bool operator==(const AgentGraphNode&) const = default;
};

// What the node list is built from, read from the application model by the caller.
struct AgentTreeInputs {
    QString threadID;
    QString threadTitle;
    std::optional<AgentTeam> team;
    QList<ChatThread> threads;
    QSet<QString> busyThreads;
    // The pane's calls, oldest first.
    QList<ConversationCall> calls;
    // The root chat's sub-agents.
    QList<SubagentRecord> nativeAgents;
};

// The graph of a chat's agents, its world layout (points at 100 %, root at the origin) and the
// scale that fits it in a pane. Pure; any thread.
namespace AgentTreeLayout {
inline constexpr double horizontalSpacing = 222;
inline constexpr double levelSpacing = 174;
inline constexpr double cardWidth = 184;
inline constexpr double cardHeight = 86;
inline constexpr int deepestLevel = 3;

// The display text of a call status; unknown or absent statuses read "Prêt".
QString statusLabel(const std::optional<QString>& status);
// The team's root chat, or the chat itself without a team.
QString rootID(const QString& threadID, const std::optional<AgentTeam>& team);
// The root, then the team's members, then the native sub-agents. An id met twice keeps its
// first node: only a provider repeating a sub-agent id can cause that.
QList<AgentGraphNode> nodes(const AgentTreeInputs& inputs);
// One point per node id: each level centred on x = 0, 222 apart in list order, 174 per level.
QHash<QString, QPointF> worldPositions(const QList<AgentGraphNode>& nodes);
} // namespace AgentTreeLayout

namespace AgentTreeViewport {
// The union of the cards centred on the points; (−92, −43, 184, 86) for none.
QRectF bounds(const QList<QPointF>& points);
// The scale that fits the bounds in the viewport with its margins, never above 1.
double fitScale(const QRectF& bounds, const QSizeF& viewport);
} // namespace AgentTreeViewport
