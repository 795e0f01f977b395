#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AppModel;

// The rules of the panel that shows a chat's queued messages: their rows in sending order with
// the buttons each row offers, the options menu's lines, the edit field and the remote copy's
// status. It changes the queue only through the model's three queue operations and redraws
// from what the model publishes next.
class QueuedStackState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY modelChanged)
    // Each row: "id", "text", "index", "showsForward", "attachmentCount", "attachmentLabel",
    // "hasImage", "editing", "menuOpen".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    // Empty when the model holds no status for the chat.
    Q_PROPERTY(QString remoteStatus READ remoteStatus NOTIFY changed)
    Q_PROPERTY(QString hoveredID READ hoveredID WRITE setHoveredID NOTIFY changed)
    Q_PROPERTY(QString menuID READ menuID NOTIFY changed)
    Q_PROPERTY(QString editingID READ editingID NOTIFY changed)
    Q_PROPERTY(QString editedText READ editedText WRITE setEditedText NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    explicit QueuedStackState(QObject* parent = nullptr);

    AppModel* model() const;
    void setModel(AppModel* model);
    const QString& threadID() const { return m_threadID; }
    void setThreadID(const QString& threadID);

    QVariantList rows() const;
    bool visible() const;
    QString remoteStatus() const;
    const QString& hoveredID() const { return m_hoveredID; }
    void setHoveredID(const QString& id);
    const QString& menuID() const { return m_menuID; }
    const QString& editingID() const { return m_editingID; }
    const QString& editedText() const { return m_editedText; }
    void setEditedText(const QString& text);
    bool canSave() const;

    // The options menu's lines for a message: "title", "symbol", "action".
    Q_INVOKABLE QVariantList menuLines(const QString& id) const;
    Q_INVOKABLE void openMenu(const QString& id);
    // The popover closed by itself.
    Q_INVOKABLE void menuClosed();
    // A line was chosen: the menu closes, then the line's action runs.
    Q_INVOKABLE void chooseMenuLine(const QString& id, const QString& action);
    // The row's "Prioriser": one place toward the front.
    Q_INVOKABLE void prioritize(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void startEditing(const QString& id);
    Q_INVOKABLE void cancelEditing();
    // Stores the text exactly as typed, then leaves edit mode whatever the model did.
    Q_INVOKABLE void saveEditing();

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    template <typename T>
    void update(T& field, const T& value)
    {
        if (field == value) return;
        field = value;
        Q_EMIT changed();
    }

    QPointer<AppModel> m_model;
    QString m_threadID;
    QString m_hoveredID;
    QString m_menuID;
    QString m_editingID;
    QString m_editedText;
};
