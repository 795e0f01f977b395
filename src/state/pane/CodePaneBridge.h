#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AppModel;
class CodePaneState;

// Hands the code pane what it reads of the application model: the selected chat and its
// machine, whether its turn runs, its last turn's changes and its pending review comments; and
// the model's operations the pane calls (folder access, the terminal, browser sessions).
class CodePaneBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(CodePaneState* pane READ pane WRITE setPane NOTIFY paneChanged)

public:
    explicit CodePaneBridge(QObject* parent = nullptr);

    AppModel* model() const { return m_model; }
    void setModel(AppModel* model);
    CodePaneState* pane() const { return m_pane; }
    void setPane(CodePaneState* pane);

Q_SIGNALS:
    void modelChanged();
    void paneChanged();

private:
    QObject* modelObject() const;
    void setModelObject(QObject* model);
    void installHooks();
    void sync();
    void syncChat(const QString& threadID);

    QPointer<AppModel> m_model;
    QPointer<CodePaneState> m_pane;
};
