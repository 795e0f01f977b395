#pragma once

#include "code/pane/CodePane.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>


// The rules of a terminal tab: its header text and the key of its surface, which changes with
// the chat's terminal epoch so that a restart builds a new surface. The chat is the pane's only
// while the pane shows that chat's tabs: none between a chat change and its restore.
class TerminalPaneState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CodePaneState* pane READ pane WRITE setPane NOTIFY changed)
    Q_PROPERTY(int epoch READ epoch NOTIFY changed)
    Q_PROPERTY(QString threadID READ threadID NOTIFY changed)
    Q_PROPERTY(QString headerText READ headerText NOTIFY changed)
    Q_PROPERTY(QString surfaceKey READ surfaceKey NOTIFY changed)

public:
    using QObject::QObject;

    // "machine · folder": the machine's name and the folder's last component.
    static QString headerText(const QString& hostName, const QString& workDirectory);
    static QString surfaceKey(const QString& threadID, int epoch);

    CodePaneState* pane() const { return m_pane; }
    void setPane(CodePaneState* pane);
    int epoch() const;
    QString threadID() const;
    QString headerText() const;
    QString surfaceKey() const;

Q_SIGNALS:
    void changed();

private:
    QPointer<CodePaneState> m_pane;
};
