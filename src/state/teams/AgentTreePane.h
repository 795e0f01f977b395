#pragma once

#include "state/teams/AgentTreeLayout.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AppModel;

// The agent tree of one chat (AgentTreePane.qml): its graph laid out on a surface that the user
// pans and zooms, the header, the team's exchanges, and the agent whose dialog is open with its
// recent messages. Zoom and pan live here only; a drag or a pinch changes its own transient
// value while it runs and is written into them once, when it ends.
class AgentTreeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY inputsChanged)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY inputsChanged)
    // The chat's title as its caller knows it; the model's is used when empty.
    Q_PROPERTY(QString threadTitle READ threadTitle WRITE setThreadTitle NOTIFY inputsChanged)
    Q_PROPERTY(double viewportWidth READ viewportWidth WRITE setViewportWidth NOTIFY viewChanged)
    Q_PROPERTY(double viewportHeight READ viewportHeight WRITE setViewportHeight NOTIFY viewChanged)

    // The graph: each node a map {id, name, role, state, running, depth, isNative, dot ("failed",
    // "running", "done" or "ready"), wx, wy (world point less the bounds' centre)}.
    Q_PROPERTY(QVariantList nodes READ nodeMaps NOTIFY graphChanged)
    Q_PROPERTY(QString hoveredNodeID READ hoveredNodeID WRITE setHoveredNodeID NOTIFY hoverChanged)

    // The screen transform: a node's centre is at (wx × scale + originX, wy × scale + originY).
    Q_PROPERTY(double scale READ scale NOTIFY viewChanged)
    Q_PROPERTY(double originX READ originX NOTIFY viewChanged)
    Q_PROPERTY(double originY READ originY NOTIFY viewChanged)
    // Writable for the control bar's short animations; the zoom is clamped.
    Q_PROPERTY(double zoomFactor READ zoomFactor WRITE setZoom NOTIFY viewChanged)
    Q_PROPERTY(double panX READ panX WRITE setPanX NOTIFY viewChanged)
    Q_PROPERTY(double panY READ panY WRITE setPanY NOTIFY viewChanged)
    Q_PROPERTY(QPointF dragTranslation READ dragTranslation NOTIFY viewChanged)
    Q_PROPERTY(double pinchMultiplier READ pinchMultiplier NOTIFY viewChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY viewChanged)
    // Every edge as one path in screen points, so its stroke keeps its width at every zoom.
    Q_PROPERTY(QString edgePath READ edgePath NOTIFY viewChanged)

    // Header and exchanges
    Q_PROPERTY(bool hasTeam READ hasTeam NOTIFY headerChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerChanged)
    Q_PROPERTY(QString headerSubtitle READ headerSubtitle NOTIFY headerChanged)
    Q_PROPERTY(int agentCount READ agentCount NOTIFY headerChanged)
    Q_PROPERTY(int callCount READ callCount NOTIFY callsChanged)
    Q_PROPERTY(bool showsExchanges READ showsExchanges NOTIFY exchangesChanged)
    // Whether the last change of `showsExchanges` plays the panel's animation: the header's toggle
    // does, the panel's close button and a chat change do not. Told before `showsExchanges`.
    Q_PROPERTY(bool exchangesAnimated READ exchangesAnimated NOTIFY exchangesAnimatedChanged)
    // The last 20 calls, newest last: {id, sender, receiver, status, prompt, result}.
    Q_PROPERTY(QVariantList exchangeRows READ exchangeRows NOTIFY callsChanged)
    Q_PROPERTY(double exchangePanelHeight READ exchangePanelHeight NOTIFY viewChanged)

    // The dialog
    Q_PROPERTY(QString selectedNodeID READ selectedNodeID NOTIFY selectionChanged)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY selectionChanged)
    Q_PROPERTY(double dialogWidth READ dialogWidth NOTIFY dialogSizeChanged)
    Q_PROPERTY(double dialogHeight READ dialogHeight NOTIFY dialogSizeChanged)

public:
    static constexpr double minimumZoom = 0.45;
    static constexpr double maximumZoom = 2.8;
    static constexpr double zoomStep = 1.2;
    static constexpr double dragThreshold = 4;
    static constexpr int exchangeRowLimit = 20;

    explicit AgentTreeState(QObject* parent = nullptr);
    ~AgentTreeState() override;

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    void setModel(AppModel* model);
    QString threadID() const { return m_threadID; }
    void setThreadID(const QString& threadID);
    QString threadTitle() const { return m_threadTitle; }
    void setThreadTitle(const QString& title);
    double viewportWidth() const { return m_viewport.width(); }
    void setViewportWidth(double width);
    double viewportHeight() const { return m_viewport.height(); }
    void setViewportHeight(double height);

    const QList<AgentGraphNode>& nodes() const { return m_nodes; }
    QVariantList nodeMaps() const { return m_nodeMaps; }
    const QHash<QString, QPointF>& world() const { return m_world; }
    QRectF bounds() const { return m_bounds; }
    QString hoveredNodeID() const { return m_hoveredNodeID; }
    void setHoveredNodeID(const QString& id);

    double fitScale() const;
    double scale() const { return fitScale() * m_zoomFactor * m_pinchMultiplier; }
    double originX() const { return m_viewport.width() / 2 + m_pan.x() + m_drag.x(); }
    double originY() const { return m_viewport.height() / 2 + m_pan.y() + m_drag.y(); }
    // Where a world point is drawn.
    QPointF screenPoint(const QPointF& world) const;
    double zoomFactor() const { return m_zoomFactor; }
    QPointF pan() const { return m_pan; }
    double panX() const { return m_pan.x(); }
    void setPanX(double x);
    double panY() const { return m_pan.y(); }
    void setPanY(double y);
    void setZoom(double zoom);
    // Where the plus (`in`) or minus button takes a zoom of `from`.
    Q_INVOKABLE static double steppedZoom(double from, bool in);
    QPointF dragTranslation() const { return m_drag; }
    double pinchMultiplier() const { return m_pinchMultiplier; }
    QString percentText() const;
    QString edgePath() const;

    std::optional<AgentTeam> team() const;
    bool hasTeam() const { return m_hasTeam; }
    QString headerTitle() const { return m_headerTitle; }
    QString headerSubtitle() const { return m_headerSubtitle; }
    int agentCount() const { return m_agentCount; }
    const QList<ConversationCall>& calls() const { return m_calls; }
    int callCount() const { return int(m_calls.size()); }
    bool showsExchanges() const { return m_showsExchanges; }
    bool exchangesAnimated() const { return m_exchangesAnimated; }
    QVariantList exchangeRows() const;
    double exchangePanelHeight() const;
    // The names the exchange panel shows for a call's two ends.
    static QString senderName(const ConversationCall& call, const AgentTeam& team);
    static QString receiverName(const ConversationCall& call, const AgentTeam& team);

    QString selectedNodeID() const { return m_selectedNodeID.value_or(QString()); }
    // The selected node while it is in the graph.
    std::optional<AgentGraphNode> selectedNode() const;
    bool dialogOpen() const { return selectedNode().has_value(); }
    double dialogWidth() const;
    double dialogHeight() const;
    const QList<ChatMessage>& selectedMessages() const { return m_selectedMessages; }
    bool previewLoading() const { return m_previewLoading; }
    // The calls addressed to the selected agent's chat, in their order.
    QList<ConversationCall> dialogCalls() const;

    // Control bar
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void showAll();
    // Ctrl+wheel: `steps` notches (120ths of the angle delta), each one zoom step.
    Q_INVOKABLE void wheelZoom(double steps);
    // Drag gesture: translation from where it was pressed; below 4 points it has not started.
    Q_INVOKABLE void updateDrag(double dx, double dy);
    Q_INVOKABLE void endDrag(double dx, double dy);
    // Pinch gesture: the magnification since it began.
    Q_INVOKABLE void updatePinch(double magnification);
    Q_INVOKABLE void endPinch(double magnification);

    Q_INVOKABLE void selectNode(const QString& id);
    Q_INVOKABLE void closeDialog();
    Q_INVOKABLE void toggleExchanges();
    Q_INVOKABLE void closeExchanges();

    // Reads the team's calls (the chat's own instructions without a team), then follows new
    // activity in the open dialog.
    void reloadCalls();
    // Loads the node's recent messages; a result that arrives after the selection moved is dropped.
    void loadSelectedMessages(const AgentGraphNode& node);
    // Queues `text` for the node (a native one through the root agent); true when queued.
    bool sendInstruction(const QString& text, const AgentGraphNode& node);
    Q_INVOKABLE bool sendToSelected(const QString& text);
    // The chat that receives what a node is sent and whose messages it shows.
    QString agentChat(const AgentGraphNode& node) const;

Q_SIGNALS:
    void inputsChanged();
    void graphChanged();
    void headerChanged();
    void viewChanged();
    void hoverChanged();
    void callsChanged();
    void exchangesChanged();
    void exchangesAnimatedChanged();
    void selectionChanged();
    void dialogSizeChanged();
    void previewChanged();

private:
    void resetForChat();
    void setExchangesAnimated(bool animated);
    void rebuildGraph();
    void setCalls(QList<ConversationCall> calls);

    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    QString m_threadID;
    QString m_threadTitle;
    QSizeF m_viewport;

    QList<AgentGraphNode> m_nodes;
    QVariantList m_nodeMaps;
    QHash<QString, QPointF> m_world;
    QRectF m_bounds = AgentTreeViewport::bounds({});
    bool m_hasTeam = false;
    QString m_headerTitle = QStringLiteral("Agent Tree");
    QString m_headerSubtitle = QStringLiteral("Organisation de ce chat");
    int m_agentCount = 1;

    QList<ConversationCall> m_calls;
    QList<ChatMessage> m_selectedMessages;
    bool m_previewLoading = false;
    std::optional<QString> m_selectedNodeID;
    QString m_hoveredNodeID;
    bool m_showsExchanges = false;
    bool m_exchangesAnimated = false;
    double m_zoomFactor = 1;
    QPointF m_pan;
    QPointF m_drag;
    bool m_dragging = false;
    double m_pinchMultiplier = 1;
};
