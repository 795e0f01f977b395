/*
 * Pushes the selected chat from AppModel into the code pane and gives the pane callbacks into the
 * model. Setting either end reinstalls the callbacks and then runs sync, so model and pane may be
 * set in any order. Changes of selection, threads or hosts go through the full sync; changes to
 * one chat's state or terminal epoch go through syncChat, which ignores chats other than the
 * pane's.
 */
#include "state/pane/CodePaneBridge.h"

#include "code/pane/CodePane.h"
#include "state/AppModel.h"
#include "state/chats/LocalMedia.h"

#include <QClipboard>
#include <QGuiApplication>

CodePaneBridge::CodePaneBridge(QObject* parent)
    : QObject(parent)
{
}

QObject* CodePaneBridge::modelObject() const
{
    return m_model;
}

void CodePaneBridge::setModelObject(QObject* model)
{
    // An object of another type casts to null, which detaches the current model just as passing
    // null does.
    setModel(qobject_cast<AppModel*>(model));
}

void CodePaneBridge::setModel(AppModel* model)
{
    if (m_model == model) return;
    // Drops every connection from the old model at once; without it a change there would still run
    // sync against the new one.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::selectedThreadIDChanged, this, &CodePaneBridge::sync);
        connect(m_model, &AppModel::threadsChanged, this, &CodePaneBridge::sync);
        connect(m_model, &AppModel::hostsChanged, this, &CodePaneBridge::sync);
        connect(m_model, &AppModel::chatStateChanged, this, &CodePaneBridge::syncChat);
        connect(m_model, &AppModel::terminalEpochChanged, this, &CodePaneBridge::syncChat);
    }
    // The hooks hold the model they were built with, so they are replaced before sync hands the
    // pane the new model's thread.
    installHooks();
    sync();
    Q_EMIT modelChanged();
}

void CodePaneBridge::setPane(CodePaneState* pane)
{
    if (m_pane == pane) return;
    m_pane = pane;
    installHooks();
    sync();
    Q_EMIT paneChanged();
}

void CodePaneBridge::installHooks()
{
    if (!m_pane) return;
    // Copied by value into the hooks, which therefore do not depend on the bridge's lifetime. The
    // QPointer turns null with the model, so each hook that uses it tests it at call time.
    QPointer<AppModel> model = m_model;
    CodePaneState::Hooks hooks;
    hooks.needsLocalProjectAuthorization = [model](const ChatThread& thread, const std::optional<Host>& host) {
        return model && model->needsLocalProjectAuthorization(thread, host);
    };
    hooks.authorizeLocalProject = [model](const ChatThread& thread, std::function<void()> completion) {
        // The completion is passed on to the model; once the model is gone it is not called.
        if (model) model->authorizeLocalProject(thread, std::move(completion));
    };
    hooks.stopTerminalProcess = [model](const QString& threadID) {
        if (model) model->stopTerminalProcess(threadID);
    };
    hooks.removeBrowserSession = [model](const QString& key) {
        if (model && model->services().browserSessions) model->services().browserSessions->remove(key);
    };
    hooks.copyToClipboard = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    };
    hooks.isLocalMedia = [](const QString& path) { return localMediaKindForPath(path).has_value(); };
    m_pane->setHooks(std::move(hooks));
}

void CodePaneBridge::sync()
{
    if (!m_pane) return;
    const std::optional<ChatThread> thread = m_model ? m_model->selectedThread() : std::nullopt;
    const std::optional<Host> host = thread ? m_model->host(*thread) : std::nullopt;
    // With no model or no selection both arguments are empty, which clears the pane's thread. This
    // comes before syncChat, which compares its id with the pane's current thread and would drop
    // the new chat's values otherwise.
    m_pane->setThread(thread, host);
    if (thread) syncChat(thread->id);
}

void CodePaneBridge::syncChat(const QString& threadID)
{
    // State changes arrive for any chat, also for those working in the background; only the one
    // the pane shows may overwrite its values.
    if (!m_pane || !m_model || threadID != m_pane->threadID()) return;
    const ChatState& state = m_model->chatState(threadID);
    m_pane->setLatestTurnChanges(state.latestTurnChanges);
    m_pane->setReviewComments(state.reviewComments);
    m_pane->setTerminalEpoch(state.terminalEpoch);
    m_pane->setChatBusy(state.busy);
}
