#pragma once

#include "state/teams/AgentTreePane.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>


// The dialog of one agent of the tree (AgentNodeDialog.qml): the agent, its chat's recent
// messages, the instructions still waiting for it, and the instruction being typed. Everything
// but the draft and the failure flag comes from the pane.
class AgentDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AgentTreeState* pane READ pane WRITE setPane NOTIFY contentChanged)
    Q_PROPERTY(QString name READ name NOTIFY contentChanged)
    Q_PROPERTY(QString role READ role NOTIFY contentChanged)
    Q_PROPERTY(QString state READ state NOTIFY contentChanged)
    Q_PROPERTY(bool running READ running NOTIFY contentChanged)
    Q_PROPERTY(bool isNative READ isNative NOTIFY contentChanged)
    // "loading" for the spinner, a text key, or empty for none.
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY contentChanged)
    // {id, label (a key), text (cut to 1,500 characters)}.
    Q_PROPERTY(QVariantList messageCards READ messageCards NOTIFY contentChanged)
    // {id, label (a key), prompt, status}.
    Q_PROPERTY(QVariantList waitingCards READ waitingCards NOTIFY contentChanged)
    Q_PROPERTY(bool hasTeam READ hasTeam NOTIFY contentChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY draftChanged)
    Q_PROPERTY(bool sendFailed READ sendFailed NOTIFY draftChanged)

public:
    static constexpr qsizetype messageCharacterLimit = 1500;
    using Sender = std::function<bool(const QString&)>;

    explicit AgentDialogState(QObject* parent = nullptr);

    AgentTreeState* pane() const { return m_pane; }
    // The pane gives the content and takes the sends.
    void setPane(AgentTreeState* pane);
    // Without a pane: the content as given, and `send` hands the draft to `sender`.
    void setContent(const AgentGraphNode& node, const QList<ChatMessage>& messages, bool isLoading,
                    const QList<ConversationCall>& calls, bool hasTeam);
    void setSender(Sender sender) { m_sender = std::move(sender); }

    QString name() const { return m_node.name; }
    QString role() const { return m_node.role; }
    QString state() const { return m_node.state; }
    bool running() const { return m_node.running; }
    bool isNative() const { return m_node.isNative; }
    bool hasTeam() const { return m_hasTeam; }
    QString placeholder() const;
    QVariantList messageCards() const { return m_messageCards; }
    QVariantList waitingCards() const;
    QString draft() const { return m_draft; }
    void setDraft(const QString& draft);
    bool canSend() const { return !m_draft.trimmed().isEmpty(); }
    bool sendFailed() const { return m_sendFailed; }

    // Sends the draft as typed: on success it is emptied and the failure cleared, on refusal
    // it stays and the failure shows.
    Q_INVOKABLE bool send();

Q_SIGNALS:
    void contentChanged();
    void draftChanged();

private:
    void pullFromPane();
    void setMessages(const QList<ChatMessage>& messages);

    QPointer<AgentTreeState> m_pane;
    QList<QMetaObject::Connection> m_connections;
    Sender m_sender;
    AgentGraphNode m_node;
    QList<QString> m_messageIDs;
    QVariantList m_messageCards;
    bool m_isLoading = false;
    QList<ConversationCall> m_calls;
    bool m_hasTeam = false;
    QString m_draft;
    bool m_sendFailed = false;
};
