/*
 * Gathers what the dialog of one agent shows, either pulled from an AgentTreeState or given
 * directly to setContent, and sends the typed instruction. Any of four pane signals triggers a
 * full pull; setContent compares it with what is held and emits contentChanged only for a
 * difference. The message cards are built once, when the ids change, while the waiting cards are
 * built at each read. The draft and the failure flag have their own signal, so typing does not
 * refresh the content.
 */
#include "state/teams/AgentNodeDialog.h"

#include "platform/Graphemes.h"
#include "state/teams/AgentTreePane.h"

AgentDialogState::AgentDialogState(QObject* parent) : QObject(parent) {}

void AgentDialogState::setPane(AgentTreeState* pane)
{
    if (m_pane == pane) return;
    // The handles are kept so that exactly this pane's connections are cut; otherwise a former
    // pane would keep triggering pulls.
    for (const QMetaObject::Connection& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_pane = pane;
    if (pane) {
        const auto pull = [this] { pullFromPane(); };
        m_connections = {connect(pane, &AgentTreeState::selectionChanged, this, pull),
                         connect(pane, &AgentTreeState::previewChanged, this, pull),
                         connect(pane, &AgentTreeState::callsChanged, this, pull),
                         connect(pane, &AgentTreeState::headerChanged, this, pull)};
    }
    pullFromPane();
}

void AgentDialogState::pullFromPane()
{
    if (!m_pane) {
        // Without a pane the dialog falls back to an empty node and empty lists.
        setContent({}, {}, false, {}, false);
        return;
    }
    // With no selection, a default node stands in for the agent.
    setContent(m_pane->selectedNode().value_or(AgentGraphNode{}), m_pane->selectedMessages(), m_pane->previewLoading(),
               m_pane->dialogCalls(), m_pane->hasTeam());
}

void AgentDialogState::setContent(const AgentGraphNode& node, const QList<ChatMessage>& messages, bool isLoading,
                                  const QList<ConversationCall>& calls, bool hasTeam)
{
    // The pane publishes often while its agents work; an unchanged content keeps the list and
    // its scroll position as they are.
    QList<QString> ids;
    for (const ChatMessage& message : messages) ids.append(message.id);
    if (node == m_node && ids == m_messageIDs && isLoading == m_isLoading && calls == m_calls && hasTeam == m_hasTeam)
        return;
    m_node = node;
    // m_messageIDs is left to setMessages. Assigning it here would make the ids look unchanged
    // there, and the old cards would stay.
    setMessages(messages);
    m_isLoading = isLoading;
    m_calls = calls;
    m_hasTeam = hasTeam;
    // Emitted once all fields are stored, because every content property is read again on this
    // signal.
    Q_EMIT contentChanged();
}

// Cut before anything is laid out: a message may be a whole log.
void AgentDialogState::setMessages(const QList<ChatMessage>& messages)
{
    QList<QString> ids;
    for (const ChatMessage& message : messages) ids.append(message.id);
    // Reached when only the node, the loading flag, the calls or the team changed: the cards are
    // kept and no text is cut again.
    if (ids == m_messageIDs && !ids.isEmpty()) return;
    m_messageIDs = ids;
    m_messageCards.clear();
    for (const ChatMessage& message : messages)
        m_messageCards.append(QVariantMap{
            {QStringLiteral("id"), message.id},
            {QStringLiteral("label"), message.role == u"user" ? QStringLiteral("Vous / mission") : QStringLiteral("Agent")},
            {QStringLiteral("text"), characterPrefix(message.text, messageCharacterLimit)},
        });
}

QString AgentDialogState::placeholder() const
{
    // Loading shows only while there are no cards; a reload over existing messages leaves them
    // without a placeholder.
    if (m_isLoading && m_messageCards.isEmpty()) return QStringLiteral("loading");
    // Calls of any status suppress the text here, whereas waitingCards lists only those queued or
    // running.
    if (!m_isLoading && m_messageCards.isEmpty() && m_calls.isEmpty())
        return m_hasTeam ? QStringLiteral("Aucun échange avec cet agent. Son chat conserve le contexte de l’équipe.")
                         : QStringLiteral("Aucune indication envoyée à cet agent depuis ce panneau.");
    return {};
}

QVariantList AgentDialogState::waitingCards() const
{
    QVariantList cards;
    for (const ConversationCall& call : m_calls) {
        // Calls in any other status no longer wait and get no card.
        if (call.status != u"queued" && call.status != u"running") continue;
        cards.append(QVariantMap{
            {QStringLiteral("id"), call.id},
            {QStringLiteral("label"),
             call.mode == u"user_instruction" ? QStringLiteral("Votre indication") : QStringLiteral("Mission / échange")},
            {QStringLiteral("prompt"), call.prompt},
            {QStringLiteral("status"), AgentTreeLayout::statusLabel(call.status)},
        });
    }
    return cards;
}

void AgentDialogState::setDraft(const QString& draft)
{
    if (m_draft == draft) return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

bool AgentDialogState::send()
{
    // A blank draft returns early and leaves an earlier failure flag as it was.
    if (!canSend()) return false;
    bool queued = false;
    // A pane takes precedence over the sender. With neither, queued stays false and the send
    // counts as refused.
    if (m_pane) queued = m_pane->sendToSelected(m_draft);
    else if (m_sender) queued = m_sender(m_draft);
    if (queued) {
        m_draft.clear();
        m_sendFailed = false;
    } else {
        m_sendFailed = true;
    }
    // Needed on refusal too: sendFailed is notified by this signal although the draft itself
    // stays.
    Q_EMIT draftChanged();
    return queued;
}
