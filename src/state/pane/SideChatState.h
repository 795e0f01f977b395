#pragma once

#include "model/ChatModels.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppModel;
class RuntimeDisplay;

// The messages the side chat lists, kept in step with the model's loaded page by their ids:
// rows are inserted, removed or updated, never all rebuilt for a new message.
class SideChatMessagesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IDRole = Qt::UserRole + 1, RoleRole, TextRole, IsUserRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ChatMessage>& messages() const { return m_messages; }
    // Moves the rows to `messages`: older pages before, new messages after, texts updated.
    void apply(const QList<ChatMessage>& messages);

private:
    QList<ChatMessage> m_messages;
};

// The side chat of the code pane: the pane's chat as a compact conversation and a small
// composer. It shows exactly the messages the model has loaded for the selected chat and sends
// through the main composer's operation. Main thread.
class SideChatState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY threadIDChanged)
    Q_PROPERTY(QAbstractListModel* messages READ messages CONSTANT)
    Q_PROPERTY(bool isSelected READ isSelected NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY stateChanged)
    Q_PROPERTY(QString lastMessageID READ lastMessageID NOTIFY lastMessageIDChanged)
    // The running turn's display while the chat is busy and has one; else null.
    Q_PROPERTY(QObject* workingDisplay READ workingDisplay NOTIFY stateChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY draftChanged)

public:
    explicit SideChatState(QObject* parent = nullptr);

    AppModel* model() const { return m_model; }
    void setModel(AppModel* model);
    const QString& threadID() const { return m_threadID; }
    void setThreadID(const QString& id);
    QAbstractListModel* messages() { return &m_messages; }
    const SideChatMessagesModel& messageRows() const { return m_messages; }

    bool isSelected() const;
    bool busy() const;
    bool enabled() const { return isSelected() && !busy(); }
    QString lastMessageID() const;
    QObject* workingDisplay() const;
    const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    bool canSend() const { return enabled() && !m_draft.trimmed().isEmpty(); }

    // Sends the draft as typed; the draft is emptied when the model accepts it, unless it was
    // edited in the meantime.
    Q_INVOKABLE void send();

Q_SIGNALS:
    void modelChanged();
    void threadIDChanged();
    void stateChanged();
    void lastMessageIDChanged();
    void draftChanged();
    // The chat's turn has started: the list shows its live row.
    void turnStarted();

private:
    QObject* modelObject() const;
    void setModelObject(QObject* model);
    void sync();
    QList<ChatMessage> threadMessages() const;

    QPointer<AppModel> m_model;
    QString m_threadID;
    SideChatMessagesModel m_messages;
    QString m_draft;
    QString m_lastMessageID;
    bool m_lastBusy = false;
    bool m_lastSelected = false;
    QPointer<QObject> m_lastDisplay;
};
