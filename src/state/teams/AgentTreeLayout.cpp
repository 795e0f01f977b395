/*
 * Turns a chat's team, calls and native sub-agents into a flat node list, then into card positions
 * and the scale that fits them in a pane. nodes() puts the root first, and worldPositions() places
 * the cards of a level in list order, so reordering the list moves cards. bounds() and fitScale()
 * work on plain points and sizes. Nothing is kept between calls.
 */
#include "state/teams/AgentTreeLayout.h"

#include "model/AccountModels.h"

#include <QCoreApplication>
#include <algorithm>

namespace AgentTreeLayout {

QString statusLabel(const std::optional<QString>& status)
{
    if (!status) return QCoreApplication::translate("AgentTree", "Prêt");
    if (*status == u"queued") return QCoreApplication::translate("AgentTree", "En attente");
    if (*status == u"running") return QCoreApplication::translate("AgentTree", "En cours");
    if (*status == u"complete") return QCoreApplication::translate("AgentTree", "Terminé");
    if (*status == u"failed") return QCoreApplication::translate("AgentTree", "Échec");
    return QCoreApplication::translate("AgentTree", "Prêt");
}

QString rootID(const QString& threadID, const std::optional<AgentTeam>& team)
{
    return team ? team->rootThreadID : threadID;
}

namespace {
// Counts the links up to the first parent that is not a member, normally the root. A member under
// the root gets 1, one under a lead gets 2, and an unknown parent also ends the walk at 1.
int memberDepth(const AgentTeamMember& member, const QHash<QString, const AgentTeamMember*>& byThread)
{
    int depth = 1;
    QString parent = member.parentThreadID;
    // The cap also ends a loop of parents, which the store does not forbid.
    while (depth < deepestLevel) {
        const AgentTeamMember* above = byThread.value(parent);
        if (!above) break;
        ++depth;
        parent = above->parentThreadID;
    }
    return depth;
}
} // namespace

QList<AgentGraphNode> nodes(const AgentTreeInputs& inputs)
{
    const QString root = rootID(inputs.threadID, inputs.team);
    QList<AgentGraphNode> list;
    QSet<QString> seen;
    const auto append = [&](AgentGraphNode node) {
        if (seen.contains(node.id)) return;
        seen.insert(node.id);
        list.append(std::move(node));
    };

    QString rootRole = inputs.threadTitle;
    // The listed title of the root wins; inputs.threadTitle serves when the root is not in the
    // list. The two differ when the pane shows a member's chat.
    for (const ChatThread& thread : inputs.threads)
        if (thread.id == root) {
            rootRole = thread.title;
            break;
        }
    const bool rootBusy = inputs.busyThreads.contains(root);
    append({root, std::nullopt, QCoreApplication::translate("AgentTree", "Agent principal"), rootRole,
            rootBusy ? QCoreApplication::translate("AgentTree", "En cours") : QCoreApplication::translate("AgentTree", "Prêt"), rootBusy, 0, false});

    if (inputs.team) {
        // The pointers lead into inputs.team->members, so the map must not outlive this block. The
        // first entry of a repeated thread ID is kept, as append() does for nodes.
        QHash<QString, const AgentTeamMember*> byThread;
        for (const AgentTeamMember& member : inputs.team->members)
            if (!byThread.contains(member.threadID)) byThread.insert(member.threadID, &member);
        for (const AgentTeamMember& member : inputs.team->members) {
            const ConversationCall* latest = nullptr;
            // Calls are oldest first, so walking back stops at the member's latest call and an
            // earlier failure no longer counts.
            for (qsizetype i = inputs.calls.size() - 1; i >= 0; --i)
                if (inputs.calls[i].targetThreadID == member.threadID) {
                    latest = &inputs.calls[i];
                    break;
                }
            AgentGraphNode node{member.threadID, member.parentThreadID, member.name, member.role, {}, false,
                                memberDepth(member, byThread), false};
            // A busy chat reads as running even when its latest call has ended or it never
            // received one.
            if (inputs.busyThreads.contains(member.threadID) || (latest && latest->status == u"running")) {
                node.running = true;
                node.state = QCoreApplication::translate("AgentTree", "En cours");
            } else {
                node.state = statusLabel(latest ? std::optional<QString>(latest->status) : std::nullopt);
            }
            append(std::move(node));
        }
    }

    for (const SubagentRecord& agent : inputs.nativeAgents) {
        // The prefix keeps a provider's ID apart from chat IDs, which share the same set and
        // position map.
        AgentGraphNode node{QStringLiteral("native:") + agent.id, root, agent.name,
                            QStringLiteral("Sous-agent ") + rawText(agent.provider), {}, false, 1, true};
        switch (agent.status) {
        case SubagentStatus::running:
            node.state = QCoreApplication::translate("AgentTree", "En cours");
            node.running = true;
            break;
        case SubagentStatus::completed: node.state = QCoreApplication::translate("AgentTree", "Terminé"); break;
        case SubagentStatus::failed: node.state = QCoreApplication::translate("AgentTree", "Échec"); break;
        }
        append(std::move(node));
    }
    return list;
}

QHash<QString, QPointF> worldPositions(const QList<AgentGraphNode>& nodes)
{
    QHash<int, int> levelCounts;
    // The full count of each level must be known before its first card can be centred.
    for (const AgentGraphNode& node : nodes) ++levelCounts[node.depth];
    QHash<int, int> placed;
    QHash<QString, QPointF> positions;
    for (const AgentGraphNode& node : nodes) {
        const int index = placed[node.depth]++;
        if (positions.contains(node.id)) continue;
        const int count = levelCounts.value(node.depth);
        // Three cards on level 1 get x = -222, 0 and 222 at y = 174; two get -111 and 111.
        positions.insert(node.id, QPointF((index - (count - 1) * 0.5) * horizontalSpacing, node.depth * levelSpacing));
    }
    return positions;
}

} // namespace AgentTreeLayout

namespace AgentTreeViewport {

QRectF bounds(const QList<QPointF>& points)
{
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    if (!points.isEmpty()) {
        // Starting from the first point rather than zero keeps the origin out of the box when no
        // card is there.
        minX = maxX = points.first().x();
        minY = maxY = points.first().y();
        for (const QPointF& point : points) {
            minX = std::min(minX, point.x());
            maxX = std::max(maxX, point.x());
            minY = std::min(minY, point.y());
            maxY = std::max(maxY, point.y());
        }
    }
    const double halfWidth = AgentTreeLayout::cardWidth / 2, halfHeight = AgentTreeLayout::cardHeight / 2;
    return QRectF(minX - halfWidth, minY - halfHeight, (maxX + halfWidth) - (minX - halfWidth),
                  (maxY + halfHeight) - (minY - halfHeight));
}

double fitScale(const QRectF& bounds, const QSizeF& viewport)
{
    // The floors of 1 keep the scale positive in a tiny or unsized pane. Bounds of 628 × 260 in a
    // 386 × 440 viewport leave 314 × 260, so the scales are 0.5 and 1, and 0.5 is returned.
    const double availableWidth = std::max(viewport.width() - 72, 1.0);
    const double availableHeight = std::max(viewport.height() - 180, 1.0);
    const double widthScale = availableWidth / std::max(bounds.width(), 1.0);
    const double heightScale = bounds.height() >= 1 ? availableHeight / bounds.height() : availableHeight;
    return std::min({widthScale, heightScale, 1.0});
}

} // namespace AgentTreeViewport
