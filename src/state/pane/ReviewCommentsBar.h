#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppModel;

// The bar of the diff views that sends a chat's pending line comments to its agent: their
// count's text, and whether the send may go (the chat is the selected one and idle).
// The send folds the comments into the composer's text as the model does for any message.
class ReviewCommentsBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY changed)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // The count's key, which the view fills with `count` in the window's language.
    Q_PROPERTY(QString textKey READ textKey NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)

public:
    explicit ReviewCommentsBarState(QObject* parent = nullptr);

    void setModel(AppModel* model);
    const QString& threadID() const { return m_threadID; }
    void setThreadID(const QString& threadID);

    int count() const;
    // "%lld commentaire en attente" for one comment, "%lld commentaires en attente" otherwise.
    static QString textKey(int count);
    QString textKey() const { return textKey(count()); }
    bool canSend() const;
    Q_INVOKABLE void send();

Q_SIGNALS:
    void changed();

private:
    QObject* modelObject() const;
    void setModelObject(QObject* model);

    QPointer<AppModel> m_model;
    QString m_threadID;
};
