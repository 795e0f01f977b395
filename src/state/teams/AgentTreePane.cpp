/*
 * Keeps the agent tree of one chat in step with the application model and serves it to QML. Model
 * signals and property changes lead to rebuildGraph(), which gathers the inputs, lays out the
 * nodes and signals what changed; reloadCalls() fetches the calls and passes them through
 * setCalls(), which rebuilds too. Drawing goes through one transform made of the fit scale, zoom,
 * pan and the running gesture. The selected node is held by ID and looked up again in the current
 * graph, so the dialog follows each rebuild.
 */
#include "state/teams/AgentTreePane.h"

#include "model/ZudevError.h"
#include "state/AppModel.h"

#include <cmath>

namespace {
QString dotKind(const AgentGraphNode& node)
{
    if (node.state == u"Échec") return QStringLiteral("failed");
    if (node.running) return QStringLiteral("running");
    if (node.state == u"Terminé") return QStringLiteral("done");
    return QStringLiteral("ready");
}
} // namespace

AgentTreeState::AgentTreeState(QObject* parent) : QObject(parent)
{
    // Even without a model the graph holds a root card, so QML has a node and valid bounds from
    // the start.
    rebuildGraph();
}

AgentTreeState::~AgentTreeState() = default;

QObject* AgentTreeState::modelObject() const { return m_model.data(); }

// An object that is not an AppModel casts to null and so detaches the current model.
void AgentTreeState::setModelObject(QObject* model) { setModel(qobject_cast<AppModel*>(model)); }

void AgentTreeState::setModel(AppModel* model)
{
    if (m_model == model) return;
    // Otherwise signals of the previous model would go on rebuilding a tree that no longer shows
    // it.
    for (const QMetaObject::Connection& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (model) {
        const auto rebuild = [this] { rebuildGraph(); };
        m_connections = {
            connect(model, &AppModel::agentTeamsChanged, this, rebuild),
            connect(model, &AppModel::threadsChanged, this, rebuild),
            connect(model, &AppModel::chatStateChanged, this, rebuild),
            connect(model, &AppModel::agentTeamActivityRevisionChanged, this, [this] { reloadCalls(); }),
        };
    }
    Q_EMIT inputsChanged();
    resetForChat();
}

void AgentTreeState::setThreadID(const QString& threadID)
{
    if (m_threadID == threadID) return;
    m_threadID = threadID;
    Q_EMIT inputsChanged();
    resetForChat();
}

void AgentTreeState::setThreadTitle(const QString& title)
{
    if (m_threadTitle == title) return;
    m_threadTitle = title;
    Q_EMIT inputsChanged();
    rebuildGraph();
}

void AgentTreeState::setViewportWidth(double width)
{
    if (m_viewport.width() == width) return;
    m_viewport.setWidth(width);
    // The viewport feeds the fit scale, the origin and the exchange panel's height, all announced
    // by viewChanged; the dialog's size has its own signal.
    Q_EMIT viewChanged();
    Q_EMIT dialogSizeChanged();
}

void AgentTreeState::setViewportHeight(double height)
{
    if (m_viewport.height() == height) return;
    m_viewport.setHeight(height);
    Q_EMIT viewChanged();
    Q_EMIT dialogSizeChanged();
}

void AgentTreeState::setHoveredNodeID(const QString& id)
{
    if (m_hoveredNodeID == id) return;
    m_hoveredNodeID = id;
    Q_EMIT hoverChanged();
}

// Shown for another chat: nothing of the previous one stays.
void AgentTreeState::resetForChat()
{
    m_selectedNodeID.reset();
    m_selectedMessages.clear();
    m_previewLoading = false;
    setExchangesAnimated(false);
    m_showsExchanges = false;
    m_pan = {};
    m_drag = {};
    m_dragging = false;
    m_pinchMultiplier = 1;
    m_zoomFactor = 1;
    m_hoveredNodeID.clear();
    Q_EMIT selectionChanged();
    Q_EMIT previewChanged();
    Q_EMIT exchangesChanged();
    Q_EMIT viewChanged();
    Q_EMIT hoverChanged();
    rebuildGraph();
    // Comes after the selection is cleared, so no preview is loaded for the previous chat. It
    // replaces m_calls and rebuilds the graph with the new ones.
    reloadCalls();
}

std::optional<AgentTeam> AgentTreeState::team() const
{
    if (!m_model || m_threadID.isEmpty()) return std::nullopt;
    return m_model->agentTeam(m_threadID);
}

void AgentTreeState::rebuildGraph()
{
    AgentTreeInputs inputs;
    inputs.threadID = m_threadID;
    inputs.calls = m_calls;
    if (m_model && !m_threadID.isEmpty()) {
        inputs.team = team();
        inputs.threads = m_model->threads();
        inputs.busyThreads = m_model->busyThreads();
        // Sub-agents are read from the root chat, so the tree is the same when the pane shows a
        // member's chat.
        const QString root = AgentTreeLayout::rootID(m_threadID, inputs.team);
        if (m_model->hasChatState(root)) inputs.nativeAgents = m_model->chatState(root).subagents;
    }
    inputs.threadTitle = m_threadTitle;
    if (inputs.threadTitle.isEmpty())
        for (const ChatThread& thread : inputs.threads)
            if (thread.id == m_threadID) inputs.threadTitle = thread.title;

    QList<AgentGraphNode> nodes = AgentTreeLayout::nodes(inputs);
    const bool hadTeam = m_hasTeam;
    const QString title = inputs.team ? inputs.team->title : QStringLiteral("Agent Tree");
    const QString subtitle = inputs.team ? inputs.team->rationale : QStringLiteral("Organisation de ce chat");
    // The extra one is the root; native sub-agents are not counted.
    const int agentCount = inputs.team ? int(inputs.team->members.size()) + 1 : 1;
    if (hadTeam != inputs.team.has_value() || title != m_headerTitle || subtitle != m_headerSubtitle
        || agentCount != m_agentCount) {
        m_hasTeam = inputs.team.has_value();
        m_headerTitle = title;
        m_headerSubtitle = subtitle;
        m_agentCount = agentCount;
        Q_EMIT headerChanged();
    }
    // Busy chats and sub-agents change often during a turn; the cards are rebuilt only when
    // the graph did change.
    if (nodes == m_nodes && hadTeam == m_hasTeam && !m_nodeMaps.isEmpty()) return;
    // dialogOpen() looks the selection up in m_nodes, so it has to be asked before the list is
    // replaced.
    const bool wasOpen = dialogOpen();
    m_nodes = std::move(nodes);
    m_world = AgentTreeLayout::worldPositions(m_nodes);
    m_bounds = AgentTreeViewport::bounds(m_world.values());
    // Node maps carry positions relative to this centre, which puts the middle of the graph at the
    // origin of the screen transform.
    const QPointF centre = m_bounds.center();
    m_nodeMaps.clear();
    for (const AgentGraphNode& node : m_nodes) {
        const QPointF point = m_world.value(node.id) - centre;
        m_nodeMaps.append(QVariantMap{
            {QStringLiteral("id"), node.id},
            {QStringLiteral("name"), node.name},
            {QStringLiteral("role"), node.role},
            {QStringLiteral("state"), node.state},
            {QStringLiteral("running"), node.running},
            {QStringLiteral("depth"), node.depth},
            {QStringLiteral("isNative"), node.isNative},
            {QStringLiteral("dot"), dotKind(node)},
            {QStringLiteral("wx"), point.x()},
            {QStringLiteral("wy"), point.y()},
        });
    }
    Q_EMIT graphChanged();
    Q_EMIT viewChanged();
    // A selected node that leaves the graph closes the dialog, but its ID is kept, so the dialog
    // opens again if the node comes back.
    if (wasOpen != dialogOpen()) Q_EMIT selectionChanged();
    else if (wasOpen) Q_EMIT selectionChanged(); // the selected node's texts may have changed
}

double AgentTreeState::fitScale() const { return AgentTreeViewport::fitScale(m_bounds, m_viewport); }

QPointF AgentTreeState::screenPoint(const QPointF& world) const
{
    // The same transform QML applies to wx and wy. With scale 0.5 and an origin of (400, 300), a
    // point 222 right of the centre is drawn at (511, 300).
    const QPointF centre = m_bounds.center();
    const double s = scale();
    return {(world.x() - centre.x()) * s + originX(), (world.y() - centre.y()) * s + originY()};
}

QString AgentTreeState::percentText() const
{
    // The text gives the whole scale, not the zoom factor alone: a fit of 0.5 with a zoom of 1.2
    // reads 60 %.
    return QString::number(qint64(std::round(scale() * 100))) + QStringLiteral(" %");
}

QString AgentTreeState::edgePath() const
{
    QString path;
    const double s = scale();
    const auto number = [](double value) { return QString::number(value, 'f', 2); };
    for (const AgentGraphNode& node : m_nodes) {
        // The root has no parent, and a member whose parent is not in the graph gets a card
        // without an edge.
        if (!node.parentID || !m_world.contains(*node.parentID) || !m_world.contains(node.id)) continue;
        // Edges run from the middle of the parent's bottom side to the middle of the child's top
        // side, hence half a card at the current scale.
        const QPointF start = screenPoint(m_world.value(*node.parentID)) + QPointF(0, AgentTreeLayout::cardHeight / 2 * s);
        const QPointF end = screenPoint(m_world.value(node.id)) - QPointF(0, AgentTreeLayout::cardHeight / 2 * s);
        // One level down at scale 1 the gap is 174 - 86 = 88, which gives a bend of 42.24. The
        // floor of 20 takes over below a scale of about 0.47 and when the child is not below its
        // parent.
        const double bend = std::max((end.y() - start.y()) * 0.48, 20.0);
        path += QStringLiteral("M %1 %2 C %3 %4 %5 %6 %7 %8 ")
                    .arg(number(start.x()), number(start.y()), number(start.x()), number(start.y() + bend),
                         number(end.x()), number(end.y() - bend), number(end.x()), number(end.y()));
    }
    return path.trimmed();
}

void AgentTreeState::setZoom(double zoom)
{
    // std::clamp would let a NaN through, and it would then spread to the scale and every drawn
    // point.
    if (!std::isfinite(zoom)) return;
    // The limits apply to the zoom factor before the fit scale is multiplied in, so the displayed
    // percentage can fall below 45.
    m_zoomFactor = std::clamp(zoom, minimumZoom, maximumZoom);
    Q_EMIT viewChanged();
}

double AgentTreeState::steppedZoom(double from, bool in)
{
    // Steps multiply, so in and out cancel away from the limits: 1 goes to 1.2 and back. From 2.5
    // a step in would give 3 and stops at 2.8.
    return in ? std::min(from * zoomStep, maximumZoom) : std::max(from / zoomStep, minimumZoom);
}
void AgentTreeState::zoomOut() { setZoom(steppedZoom(m_zoomFactor, false)); }
void AgentTreeState::zoomIn() { setZoom(steppedZoom(m_zoomFactor, true)); }

void AgentTreeState::setPanX(double x)
{
    if (!std::isfinite(x) || x == m_pan.x()) return;
    m_pan.setX(x);
    Q_EMIT viewChanged();
}

void AgentTreeState::setPanY(double y)
{
    if (!std::isfinite(y) || y == m_pan.y()) return;
    m_pan.setY(y);
    Q_EMIT viewChanged();
}

void AgentTreeState::showAll()
{
    // Needs no signal of its own, because setZoom(1) emits viewChanged even when the zoom was
    // already 1.
    m_pan = {};
    setZoom(1);
}

void AgentTreeState::wheelZoom(double steps)
{
    if (!std::isfinite(steps) || steps == 0) return;
    // The power makes fractional and negative steps work: 2 multiplies the zoom by 1.44, -1
    // divides it by 1.2.
    setZoom(m_zoomFactor * std::pow(zoomStep, steps));
}

void AgentTreeState::updateDrag(double dx, double dy)
{
    // A move of (3, 2) has length 3.6 and is still a click. Once started, the drag goes on even
    // when the pointer returns close to where it was pressed.
    if (!m_dragging && std::hypot(dx, dy) < dragThreshold) return;
    m_dragging = true;
    // Replaced rather than added to, since dx and dy already count from the press.
    m_drag = {dx, dy};
    Q_EMIT viewChanged();
}

void AgentTreeState::endDrag(double dx, double dy)
{
    // A press that never became a drag leaves the pan untouched.
    if (!m_dragging && std::hypot(dx, dy) < dragThreshold) return;
    m_dragging = false;
    // The transient offset is cleared and the total added to the pan before the one signal, so no
    // view shows the offset twice or not at all.
    m_drag = {};
    m_pan += QPointF(dx, dy);
    Q_EMIT viewChanged();
}

void AgentTreeState::updatePinch(double magnification)
{
    // A bad value is skipped and the last good magnification stays on screen.
    if (!std::isfinite(magnification) || magnification <= 0) return;
    m_pinchMultiplier = magnification;
    Q_EMIT viewChanged();
}

void AgentTreeState::endPinch(double magnification)
{
    // Reset before setZoom() signals, otherwise the magnification would count twice. The zoom
    // limits apply here, not while the pinch runs, so the view can settle back when the fingers
    // lift.
    m_pinchMultiplier = 1;
    // Falling back to 1 still reaches setZoom(), whose signal tells the view that the pinch
    // multiplier is gone.
    if (!std::isfinite(magnification) || magnification <= 0) magnification = 1;
    setZoom(m_zoomFactor * magnification);
}

// MARK: exchanges

QVariantList AgentTreeState::exchangeRows() const
{
    QVariantList rows;
    const std::optional<AgentTeam> shownTeam = team();
    const AgentTeam noTeam;
    // With 25 calls the rows start at index 5; with fewer than 20 the difference is negative and
    // the start becomes 0.
    for (qsizetype i = std::max<qsizetype>(0, m_calls.size() - exchangeRowLimit); i < m_calls.size(); ++i) {
        const ConversationCall& call = m_calls[i];
        rows.append(QVariantMap{
            {QStringLiteral("id"), call.id},
            {QStringLiteral("sender"), senderName(call, shownTeam.value_or(noTeam))},
            {QStringLiteral("receiver"), receiverName(call, shownTeam.value_or(noTeam))},
            {QStringLiteral("status"), AgentTreeLayout::statusLabel(call.status)},
            {QStringLiteral("prompt"), call.prompt},
            {QStringLiteral("result"), call.result.value_or(QString())},
        });
    }
    return rows;
}

double AgentTreeState::exchangePanelHeight() const
{
    // Between 180 and 420: a viewport 500 high gives 340.
    return std::min(std::max(m_viewport.height() - 160, 180.0), 420.0);
}

QString AgentTreeState::senderName(const ConversationCall& call, const AgentTeam& team)
{
    // Tested before the members, so a user's instruction reads as theirs whatever its source
    // thread is.
    if (call.mode == u"user_instruction") return QStringLiteral("Vous");
    for (const AgentTeamMember& member : team.members)
        if (member.threadID == call.sourceThreadID) return member.name;
    return tr("Agent principal");
}

QString AgentTreeState::receiverName(const ConversationCall& call, const AgentTeam& team)
{
    for (const AgentTeamMember& member : team.members)
        if (member.threadID == call.targetThreadID) return member.name;
    // Covers the root, a chat without a team and a member that is no longer listed.
    return tr("Agent principal");
}

void AgentTreeState::toggleExchanges()
{
    setExchangesAnimated(true);
    m_showsExchanges = !m_showsExchanges;
    Q_EMIT exchangesChanged();
}

void AgentTreeState::closeExchanges()
{
    if (!m_showsExchanges) return;
    setExchangesAnimated(false);
    m_showsExchanges = false;
    Q_EMIT exchangesChanged();
}

void AgentTreeState::setExchangesAnimated(bool animated)
{
    if (m_exchangesAnimated == animated) return;
    m_exchangesAnimated = animated;
    Q_EMIT exchangesAnimatedChanged();
}

void AgentTreeState::setCalls(QList<ConversationCall> calls)
{
    // dialogHeight() depends on whether there are calls, not on how many, so its signal is needed
    // when the list becomes empty or stops being so.
    const bool sizeMatters = calls.isEmpty() != m_calls.isEmpty();
    m_calls = std::move(calls);
    Q_EMIT callsChanged();
    if (sizeMatters) Q_EMIT dialogSizeChanged();
    // A member's state comes from its latest call, so new calls can change the cards.
    rebuildGraph();
}

void AgentTreeState::reloadCalls()
{
    QList<ConversationCall> calls;
    if (m_model && !m_threadID.isEmpty()) {
        if (const std::optional<AgentTeam> shownTeam = team()) {
            if (Database* database = m_model->database()) {
                try {
                    calls = database->agentTeamCalls(shownTeam->id);
                } catch (const ZudevError&) {
                    // A failed read shows as no calls, and the graph is still rebuilt below.
                    calls.clear();
                }
            }
        } else {
            calls = m_model->userInstructions(m_threadID);
        }
    }
    // Runs before the selection is looked up, because it may replace m_nodes.
    setCalls(std::move(calls));
    if (m_selectedNodeID)
        for (const AgentGraphNode& node : m_nodes)
            if (node.id == *m_selectedNodeID) {
                loadSelectedMessages(node);
                break;
            }
}

// MARK: the dialog

std::optional<AgentGraphNode> AgentTreeState::selectedNode() const
{
    if (!m_selectedNodeID) return std::nullopt;
    for (const AgentGraphNode& node : m_nodes)
        if (node.id == *m_selectedNodeID) return node;
    return std::nullopt;
}

double AgentTreeState::dialogWidth() const { return std::min(std::max(m_viewport.width() - 24, 280.0), 530.0); }

double AgentTreeState::dialogHeight() const
{
    // With neither calls nor messages to list, the dialog stays lower.
    const double tallest = m_calls.isEmpty() && m_selectedMessages.isEmpty() ? 390 : 600;
    // A viewport 500 high leaves 464, which is cut to 390 for an empty dialog and kept for a
    // filled one. The floor of 350 holds even in a smaller viewport.
    return std::min(std::max(m_viewport.height() - 36, 350.0), tallest);
}

QString AgentTreeState::agentChat(const AgentGraphNode& node) const
{
    if (!node.isNative) return node.id;
    // A native sub-agent has no chat of its own here, so its dialog shows the root chat's messages
    // and calls.
    return AgentTreeLayout::rootID(m_threadID, team());
}

QList<ConversationCall> AgentTreeState::dialogCalls() const
{
    const std::optional<AgentGraphNode> node = selectedNode();
    if (!node) return {};
    const QString target = agentChat(*node);
    QList<ConversationCall> list;
    for (const ConversationCall& call : m_calls)
        if (call.targetThreadID == target) list.append(call);
    return list;
}

void AgentTreeState::selectNode(const QString& id)
{
    // Held as a copy, so it stays valid if a handler of the signals below causes m_nodes to be
    // rebuilt.
    std::optional<AgentGraphNode> found;
    for (const AgentGraphNode& node : m_nodes)
        if (node.id == id) found = node;
    if (!found) return;
    m_selectedNodeID = id;
    const bool hadMessages = !m_selectedMessages.isEmpty();
    // Cleared before the load, so the new dialog never shows the previous agent's messages while
    // it waits.
    m_selectedMessages.clear();
    Q_EMIT selectionChanged();
    Q_EMIT previewChanged();
    if (hadMessages) Q_EMIT dialogSizeChanged();
    loadSelectedMessages(*found);
}

void AgentTreeState::closeDialog()
{
    if (!m_selectedNodeID) return;
    // This also drops a preview still under way, since its node ID no longer matches the
    // selection.
    m_selectedNodeID.reset();
    Q_EMIT selectionChanged();
}

void AgentTreeState::loadSelectedMessages(const AgentGraphNode& node)
{
    m_previewLoading = true;
    Q_EMIT previewChanged();
    if (!m_model) return;
    // The callback may run after this object is destroyed; the guarded pointer then reads null.
    // The ID is copied because node may refer into m_nodes, which a rebuild replaces.
    QPointer<AgentTreeState> self(this);
    const QString nodeID = node.id;
    m_model->agentConversationPreview(agentChat(node), [self, nodeID](QList<ChatMessage> messages) {
        // Earlier loads are not cancelled: only the one for the node still selected may land.
        if (!self || self->m_selectedNodeID != nodeID) return;
        const bool sizeMatters = messages.isEmpty() != self->m_selectedMessages.isEmpty();
        self->m_selectedMessages = std::move(messages);
        self->m_previewLoading = false;
        Q_EMIT self->previewChanged();
        if (sizeMatters) Q_EMIT self->dialogSizeChanged();
    });
}

bool AgentTreeState::sendInstruction(const QString& text, const AgentGraphNode& node)
{
    if (!m_model) return false;
    const std::optional<AgentTeam> shownTeam = team();
    QString target = node.id;
    QString instruction = text;
    // The root agent receives the text with a request in front naming the sub-agent that should
    // get it.
    if (node.isNative) {
        target = AgentTreeLayout::rootID(m_threadID, shownTeam);
        instruction = QStringLiteral("Pour le sous-agent ") + node.name + QStringLiteral(", merci de transmettre :\n\n") + text;
    }
    // Team instructions are queued under the team's ID; without a team the target chat alone
    // identifies them.
    if (shownTeam) return m_model->queueAgentInstruction(shownTeam->id, target, instruction);
    return m_model->queueStandaloneAgentInstruction(target, instruction);
}

bool AgentTreeState::sendToSelected(const QString& text)
{
    const std::optional<AgentGraphNode> node = selectedNode();
    // Without a selected node in the graph nothing is queued and the result is false.
    return node && sendInstruction(text, *node);
}
