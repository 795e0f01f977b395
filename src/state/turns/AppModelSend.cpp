// Sending a message, launching its turn in the background and starting the runtime.

#include "state/AppModel.h"

#include "code/workspace/TurnTrees.h"
#include "model/ChatTitle.h"
#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/process/LineProcess.h"
#include "runtime/RuntimeDisplay.h"
#include "runtime/Utilities.h"
#include "state/chats/Attachments.h"

#include <QFileInfo>
#include <QThreadPool>
#include <stop_token>

namespace {
// Stores a message and carries its turn to a running runtime in stages that alternate between pool
// threads and the main thread. sendMessage saves and marks the chat busy; launchSavedTurn, also
// the entry for recovered turns, loads the history, then come the baseline, the staging, the
// memory lookup and the runtime call. TurnLaunch and LaunchMaterial carry the data along. After
// each hop the launch is checked again, since the turn may have been stopped or replaced. Failures
// end the turn through receive, and a token on each runtime shuts out events of one already
// released.
const QString sshExecutable = QStringLiteral("/usr/bin/ssh");

// A store that cannot be read counts as holding no token, so the turn goes on without preparation
// instead of failing.
bool claudeTokenStored(const Account& account)
{
    try {
        return ClaudeCredentialStore::load(account).has_value();
    } catch (const ZudevError&) {
        return false;
    }
}

// A stop token that follows the launch task, for the blocking staging it calls.
std::stop_token stopTokenOf(const BackgroundTask& task, std::stop_source& source)
{
    if (task.isCancelled()) source.request_stop();
    return source.get_token();
}

QString reattachPath(const ChatAttachment& attachment)
{
    // A remote run being reattached already has its prompt; the paths are only named again.
    return QStringLiteral("~/.zudev/attachments/") + attachment.threadID + QLatin1Char('/')
        + storedAttachmentName(attachment.id, attachment.name);
}
} // namespace

// False means the message was not accepted; true means it is stored and its launch has begun, not
// that a reply will come. onAccepted runs only in the second case, after the launch call.
bool AppModel::sendMessage(const QString& text, const QString& threadID, bool includeComposerDraft,
                           const std::function<void()>& onAccepted, const std::optional<QString>& messageID,
                           const std::optional<ImageGenerationRequest>& imageRequest,
                           const std::optional<QList<DraftAttachment>>& attachmentsOverride)
{
    const QString trimmed = text.trimmed();
    const auto found = std::find_if(m_threads.begin(), m_threads.end(), [&](const ChatThread& thread) {
        return thread.id == threadID && !thread.archivedAt;
    });
    if (found == m_threads.end()) return false;
    // A copy, because setThreads below replaces the list that the iterator points into.
    const ChatThread thread = *found;
    // The draft attachments are those of the selected chat, so a send that includes them is
    // refused for any other.
    if (includeComposerDraft && m_selectedThreadID != threadID) return false;
    if (chatState(threadID).busy) return false;
    const std::optional<Account> account = this->account(thread);
    const std::optional<Host> host = this->host(thread);
    if (!account || !host || !m_database) return false;

    const QList<ReviewComment> comments = includeComposerDraft ? chatState(threadID).reviewComments
                                                               : QList<ReviewComment>();
    const QList<DraftAttachment> drafts =
        attachmentsOverride ? *attachmentsOverride : (includeComposerDraft ? m_draftAttachments : QList<DraftAttachment>());
    const QString prompt = reviewPrompt(comments, trimmed);
    // Empty text alone is no reason to refuse: review comments make a prompt of their own, and an
    // attachment can be sent without words.
    if (prompt.isEmpty() && drafts.isEmpty()) return false;
    // Folder access needs no grant on this platform: every local folder is readable as it is.

    if (includeComposerDraft) persistCurrentDraft();
    // Checked before anything of the turn is stored. A folder reached over ssh cannot be tested
    // from here.
    if (!host->sshAlias && !QFileInfo::exists(thread.workDirectory)) {
        setErrorText(missingFolderText(thread.workDirectory));
        return false;
    }

    const Date now = Date::now();
    const ChatMessage message{messageID.value_or(newIdentifier()), threadID, QStringLiteral("user"), prompt, now};
    QList<ChatAttachment> attachments;
    QSet<QString> newAttachmentIDs;
    for (const DraftAttachment& draft : drafts) {
        attachments.append(
            ChatAttachment{draft.id, message.id, threadID, draft.name, draft.localPath, draft.mimeType, draft.byteCount});
        newAttachmentIDs.insert(draft.id);
    }
    auto display = std::make_shared<RuntimeDisplay>();
    // The turn gets a checkpoint before anything runs, saved together with the message, so a quit
    // right after the save still leaves a turn that the start-up restore can find.
    TurnCheckpoint checkpoint =
        display->checkpoint(message.id, threadID, std::nullopt, chatState(threadID).subagents, 0, true);
    checkpoint.imageRequest = imageRequest;
    QStringList reviewIDs;
    for (const ReviewComment& comment : comments) reviewIDs.append(comment.id);

    ChatThread updated = thread;
    // Only the default title is replaced, so a name that the chat already has is kept. The first
    // attachment's name is passed along for a message that may have no text.
    if (updated.title == QStringLiteral("Nouveau chat"))
        updated.title = ChatTitle::suggest(trimmed, attachments.isEmpty() ? std::nullopt
                                                                          : std::optional<QString>(attachments[0].name));
    updated.updatedAt = now;
    updated.isReady = false;
    try {
        // The chat row goes in the same transaction: a send is never stored half.
        m_database->saveUserTurn(message, attachments, reviewIDs, checkpoint, includeComposerDraft, updated);
    } catch (const ZudevError& error) {
        // The busy flag, the message list and the chat list are still unchanged here, so a failed
        // save leaves no turn behind in memory.
        setErrorText(error.errorDescription());
        return false;
    }
    publishToCloud(message, attachments);

    if (!attachments.isEmpty()) {
        m_attachmentsByMessage.insert(message.id, attachments);
        Q_EMIT attachmentsByMessageChanged();
    }
    // m_messages belongs to the selected chat; a message sent to another one is only stored.
    if (m_selectedThreadID == threadID) {
        setMessages(m_messages + QList<ChatMessage>{message});
        m_latestSentMessageID = message.id;
        Q_EMIT latestSentMessageIDChanged();
    }
    ChatState& state = mutableChatState(threadID);
    if (includeComposerDraft) clearSentComposer(state);
    // The chat just written to moves to the front and the others keep their order: sending in B
    // turns A, B, C into B, A, C.
    QList<ChatThread> threads{updated};
    for (const ChatThread& other : m_threads)
        if (other.id != threadID) threads.append(other);
    setThreads(std::move(threads));

    state.runtimeDisplay = display;
    if (state.subagents.isEmpty()) {
        try {
            if (const auto latest = m_database->latestTurnChanges(threadID))
                state.subagents = latest->subagents.value_or(QList<SubagentRecord>());
        } catch (const ZudevError&) {
        }
    }
    state.busy = true;
    state.turnMessageID = message.id;
    if (imageRequest) state.imageRequest = imageRequest;
    // These are left over from the turn before. If they stayed, a retry of this turn would resume
    // or reattach to the earlier one.
    state.providerSessionID.reset();
    state.providerFinalCandidate.reset();
    state.remoteOffset.reset();
    // Takes the typed text rather than the full prompt, so review comments are not part of the
    // memory lookup.
    state.memoryTurnInput = MemoryTurnInput{message.id, threadID, rawText(account->provider).toLower(), trimmed,
                                            m_services.memory->context(updated, *host), message.createdAt};
    Q_EMIT chatStateChanged(threadID);

    // Neither session nor offset is given, so a new message sends the whole history. Only the
    // attachments of this message count as new.
    launchSavedTurn(message.id, updated, *account, *host, newAttachmentIDs, std::nullopt, std::nullopt);
    if (onAccepted) onAccepted();
    return true;
}

// The launch: reads in the background, records the baseline on the main thread, stages the
// attachments and skills in the background again, then starts the runtime on the main thread.

struct AppModel::LaunchMaterial {
    // The first worker fills in everything but the paths, which the second one adds. The main
    // thread hands it on between the two, so no two threads work on it at once.
    QList<ChatMessage> history;
    QList<ChatAttachment> attachments;
    bool imageTurn = false;
    // Stays empty for an image turn and for a reattached run; no new baseline is then recorded.
    std::optional<QString> tree;
    AttachmentPaths paths;
};

// Returns at once and reports nothing to its caller: a launch that fails ends the turn through
// failLaunch. The chat must already be busy with this messageID, or the launch is dropped at the
// first check.
void AppModel::launchSavedTurn(const QString& messageID, const ChatThread& thread, const Account& account,
                               const Host& host, const QSet<QString>& newAttachmentIDs,
                               const std::optional<QString>& resumeSessionID, const std::optional<qint64>& remoteOffset)
{
    if (!m_database) return;
    ChatState& state = mutableChatState(thread.id);
    // The earlier launch of this chat is cancelled before the new task is stored, so of two
    // launches for one message only the later can reach the runtime.
    state.preparationTask.cancel();
    state.startRefused = false;
    const BackgroundTask task = BackgroundTask::make();
    state.preparationTask = task;
    const TurnLaunch launch{messageID, thread, account, host, newAttachmentIDs, resumeSessionID, remoteOffset, task};
    // The worker opens a database object of its own from this path and leaves m_database to the
    // main thread.
    const QString path = m_database->path();
    QPointer<AppModel> self(this);
    QThreadPool::globalInstance()->start([self, launch, path] {
        if (launch.task.isCancelled()) return;
        auto material = std::make_shared<LaunchMaterial>();
        std::optional<QString> failure;
        try {
            Database reader(path, true);
            material->history = reader.messages(launch.thread.id);
            QStringList ids;
            for (const ChatMessage& message : material->history) ids.append(message.id);
            const auto byMessage = reader.attachments(ids);
            // Attachments are gathered message by message, in the order of the history.
            for (const QString& id : ids) material->attachments += byMessage.value(id);
            const auto checkpoint = reader.turnCheckpoint(launch.messageID);
            // An agent of this turn that an earlier run left running (a quit, a kill) or that was
            // just stopped goes first: two agents would work the same turn in the same folder.
            if (checkpoint && checkpoint->agentProcess)
                ChildProcess::endStaleGroup(*checkpoint->agentProcess, LineProcess::terminationGraceSeconds);
            // Ending an old agent can take the whole grace period, so the turn may have been
            // stopped in the meantime.
            if (launch.task.isCancelled()) return;
            material->imageTurn = checkpoint && checkpoint->imageRequest;
            // Captured after the old agent has been ended, so that it is no longer changing files.
            // A run being reattached has already worked in its folder, and a tree taken now would
            // hide those changes.
            if (!launch.remoteOffset && !material->imageTurn)
                material->tree = captureTurnTree(launch.host, launch.thread.workDirectory);
        } catch (const ZudevError& error) {
            failure = error.errorDescription();
        }
        postToMain([self, launch, material, failure] {
            if (!self) return;
            if (failure) {
                self->failLaunch(launch, *failure);
                return;
            }
            self->recordLaunchBaseline(launch, material);
        });
    });
}

bool AppModel::isCurrentLaunch(const TurnLaunch& launch) const
{
    const ChatState& state = chatState(launch.thread.id);
    // The message ID catches an older launch once another message is being answered. A relaunch of
    // the same message has the same ID, and there only the cancelled task tells the two apart.
    return !launch.task.isCancelled() && state.busy && state.turnMessageID == launch.messageID && !state.completing;
}

void AppModel::failLaunch(const TurnLaunch& launch, const QString& text)
{
    // Only the launch the chat still waits for may end its turn; an older one ends quietly.
    if (!isCurrentLaunch(launch)) return;
    receive(RuntimeEvents::Completed{false, text}, launch.thread.id);
}

void AppModel::recordLaunchBaseline(const TurnLaunch& launch, const std::shared_ptr<LaunchMaterial>& material)
{
    if (!isCurrentLaunch(launch)) return;
    if (material->tree) {
        // The baseline is put in the state and persisted before any runtime starts, so a turn
        // interrupted later can still be compared with the folder as it was.
        mutableChatState(launch.thread.id).turnBaseline =
            TurnBaseline{*material->tree, launch.messageID, launch.host, launch.thread.workDirectory};
        startLiveTurnMetrics(launch.thread.id, launch.messageID, launch.host, launch.thread.workDirectory,
                             *material->tree);
        persistCheckpointNow(launch.thread.id);
    }
    // True only for a turn that starts anew over ssh. Image turns run on this computer, and a
    // reattached run was prepared when it started.
    const bool freshRemote = !launch.remoteOffset && !material->imageTurn && launch.host.sshAlias;
    CloudMemoryService* memory = m_services.memory.get();
    QPointer<AppModel> self(this);
    QThreadPool::globalInstance()->start([self, launch, material, freshRemote, memory] {
        std::optional<QString> failure;
        try {
            std::stop_source stop;
            // An image turn reads the local files directly. A turn that starts or resumes has its
            // attachments staged, and a remote run being reattached only needs the paths named
            // again.
            if (material->imageTurn) {
                for (const ChatAttachment& attachment : material->attachments)
                    material->paths.insert(attachment.id, attachment.localPath);
            } else if (!launch.remoteOffset || !launch.host.sshAlias) {
                const QHash<QString, QString> staged =
                    stageRemoteAttachments(material->attachments, launch.thread.id, launch.host,
                                           launch.newAttachmentIDs, stopTokenOf(launch.task, stop));
                material->paths = staged;
            } else {
                for (const ChatAttachment& attachment : material->attachments)
                    material->paths.insert(attachment.id, reattachPath(attachment));
            }
            if (launch.task.isCancelled()) return;
            // The machine is written to only after a check that the launch still stands, and a
            // second check follows because this step can take a while.
            if (freshRemote) memory->prepareRemoteSkills(launch.account, *launch.host.sshAlias);
            if (launch.task.isCancelled()) return;
        } catch (const ZudevError& error) {
            failure = error.errorDescription();
        } catch (const CancellationError&) {
            // A cancelled launch ends without a message, since whatever cancelled it has already
            // taken charge of the turn.
            return;
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
        }
        postToMain([self, launch, material, failure] {
            if (!self) return;
            if (failure) {
                self->failLaunch(launch, *failure);
                return;
            }
            if (launch.task.isCancelled()) return;
            self->startRuntime(launch, material->history, material->attachments, material->paths);
        });
    });
}

// Starting the runtime

void AppModel::startRuntime(const TurnLaunch& launch, const QList<ChatMessage>& history,
                            const QList<ChatAttachment>& attachments, const AttachmentPaths& paths)
{
    const QString threadID = launch.thread.id;
    if (!isCurrentLaunch(launch)) return;
    const ChatState& state = chatState(threadID);
    if (state.automaticGoalTurn) {
        const std::optional<ThreadGoal>& goal = state.goal;
        // The goal can be paused, removed or replaced while the attachments are staged. The ID is
        // compared too, so that a turn begun for one goal does not run on behalf of the next.
        if (!goal || goal->status != GoalStatus::active || !goal->autoContinueEnabled
            || goal->id != state.automaticGoalID) {
            declineStart(launch);
            return;
        }
    }
    // Only the memory input of this very turn counts; one left by another turn is no reason to
    // hold this one.
    const std::optional<MemoryTurnInput> memoryInput =
        state.memoryTurnInput && state.memoryTurnInput->messageID == launch.messageID ? state.memoryTurnInput
                                                                                      : std::nullopt;
    if (!memoryInput) {
        startRuntimeWithMemory(launch, history, attachments, paths, std::nullopt);
        return;
    }
    QPointer<AppModel> self(this);
    m_services.memory->retrieve(*memoryInput, [self, launch, history, attachments, paths](std::optional<QString> context) {
        // The lookup answers through a callback, possibly much later, so the launch is checked
        // once more before a runtime is built.
        if (!self || !self->isCurrentLaunch(launch)) return;
        self->startRuntimeWithMemory(launch, history, attachments, paths, context);
    });
}

// Ends the turn as unsuccessful but without an error text. A chat that already has a runtime is
// left alone, because that runtime will report its own end.
void AppModel::declineStart(const TurnLaunch& launch)
{
    // Nobody else will end a turn whose start was refused: left as it is, the chat would stay
    // busy without a runtime for good.
    if (isCurrentLaunch(launch) && !chatState(launch.thread.id).runtime)
        receive(RuntimeEvents::Completed{false, std::nullopt}, launch.thread.id);
}

void AppModel::startRuntimeWithMemory(const TurnLaunch& launch, const QList<ChatMessage>& history,
                                      const QList<ChatAttachment>& attachments, const AttachmentPaths& paths,
                                      const std::optional<QString>& memoryContext)
{
    const QString threadID = launch.thread.id;
    const std::optional<QString> lastID = history.isEmpty() ? std::nullopt : std::optional<QString>(history.last().id);
    // The runtime answers the last message of the history. If another was stored after this
    // turn's, or the history is empty, starting would answer the wrong one.
    if (lastID != launch.messageID) {
        declineStart(launch);
        return;
    }

    ChatState& state = mutableChatState(threadID);
    // Each start gets a number of its own, by which the relay recognises events of the current
    // runtime; releaseRuntime sets the chat's token to 0.
    const quint64 token = ++m_lastRuntimeToken;
    QPointer<AppModel> self(this);
    // A runtime may emit from any thread. The token is compared on the main thread when the event
    // arrives, so one still queued at the time of a release is dropped as well.
    RuntimeEmit relay = [self, threadID, token](const RuntimeEvent& event) {
        postToMain([self, threadID, token, event] {
            // Events of a runtime the chat has let go of belong to no turn of it any more.
            if (self && self->chatState(threadID).runtimeToken == token) self->receive(event, threadID);
        });
    };
    std::shared_ptr<ChatRuntime> runtime;
    try {
        if (state.imageRequest) {
            if (!m_services.imageRuntimeFactory)
                throw ZudevError::processFailed(QStringLiteral("La génération d’images n’est pas disponible."));
            runtime = m_services.imageRuntimeFactory(launch.thread, launch.account, launch.host, *state.imageRequest,
                                                     relay);
        } else {
            runtime = m_runtimeFactory(launch.thread, launch.account, launch.host, relay);
        }
        if (!runtime) throw ZudevError::processFailed(QStringLiteral("Aucun moteur pour ce compte."));
    } catch (const ZudevError& error) {
        // Nothing has been installed in the chat yet, so ending the turn is all there is to do.
        receive(RuntimeEvents::Completed{false, error.errorDescription()}, threadID);
        return;
    }
    // The previous runtime goes only once the new one exists. The token must be set after this
    // call, which zeroes it; otherwise every event of the new runtime would be dropped.
    releaseRuntime(threadID, true);
    state.runtime = runtime;
    state.runtimeToken = token;

    const QList<ChatMessage> sent = historyWithActiveGoal(history, state.goal);
    const RuntimeCall call{sent, attachments, paths, memoryContext, launch.resumeSessionID};

    if (launch.remoteOffset) {
        if (auto* reattachable = dynamic_cast<RemoteReattachableRuntime*>(runtime.get())) {
            // Copied before the call, since a failure inside it can end the turn and change the
            // state that holds it.
            const std::optional<QString> candidate = state.providerFinalCandidate;
            runCall(threadID, [&] {
                reattachable->reattach(sent, attachments, paths, memoryContext, *launch.remoteOffset, candidate,
                                       launch.resumeSessionID);
            });
        } else {
            // This runtime cannot reattach, so it resumes or sends instead. Without the resuming
            // mark, an error is not treated by recoverUnavailableProviderSession as a lost
            // session.
            resumeOrSend(threadID, runtime, call, false);
        }
        return;
    }
    // A fresh run over ssh first gets its credentials prepared, and prepareRemoteCredentials makes
    // the call afterwards.
    if (launch.host.sshAlias && !state.imageRequest) {
        prepareRemoteCredentials(launch, runtime, call);
        return;
    }
    resumeOrSend(threadID, runtime, call, true);
}

// Turns an exception from the runtime into the same Completed event as a failure reported later,
// so the chat does not stay busy after a call that threw.
void AppModel::runCall(const QString& threadID, const std::function<void()>& call)
{
    try {
        call();
    } catch (const ZudevError& error) {
        // A missing agent refuses before it starts; the turn never ran when it has no trace of
        // an earlier run either (a session, a remote run, a timeline row).
        ChatState& state = mutableChatState(threadID);
        // Set before receive, which ends the turn. With a session, an offset or a single timeline
        // row the turn has left traces and does not count as refused.
        state.startRefused = error.kind() == ZudevError::Kind::missingExecutable && !state.providerSessionID &&
                             !state.remoteOffset && state.runtimeDisplay && state.runtimeDisplay->timelineEvents().isEmpty();
        receive(RuntimeEvents::Completed{false, error.errorDescription()}, threadID);
    } catch (const std::exception& error) {
        receive(RuntimeEvents::Completed{false, QString::fromLocal8Bit(error.what())}, threadID);
    }
}

void AppModel::resumeOrSend(const QString& threadID, const std::shared_ptr<ChatRuntime>& runtime, const RuntimeCall& call,
                            bool markResuming)
{
    auto* resumable = dynamic_cast<ResumableChatRuntime*>(runtime.get());
    // Resuming needs both a session and a runtime that can do it; if either is missing, the whole
    // history is sent.
    if (call.resumeSessionID && resumable) {
        // Set before the call, because the runtime may fail at once and
        // recoverUnavailableProviderSession acts only when it finds this flag.
        if (markResuming) mutableChatState(threadID).resuming = true;
        runCall(threadID, [&] {
            resumable->resume(call.history, call.attachments, call.paths, call.memoryContext, *call.resumeSessionID);
        });
        return;
    }
    runCall(threadID, [&] { runtime->send(call.history, call.attachments, call.paths, call.memoryContext); });
}

// The runtime is already installed in the chat but not called until a worker has prepared the
// account on the machine. A turn stopped meanwhile leaves the prepared credentials unused.
void AppModel::prepareRemoteCredentials(const TurnLaunch& launch, const std::shared_ptr<ChatRuntime>& runtime,
                                        const RuntimeCall& call)
{
    const QString threadID = launch.thread.id;
    // Identifies this preparation. A retry resets the stored ID, and a newer preparation replaces
    // it, so the result of this one is then ignored.
    const QUuid preparationID = QUuid::createUuid();
    ChatState& state = mutableChatState(threadID);
    state.remoteAuthenticationPreparationID = preparationID;
    QPointer<AppModel> self(this);
    const std::function<void()> showPreparation = [self, threadID, preparationID,
                                                   text = QStringLiteral("Prépare ") + rawText(launch.account.provider)
                                                       + QStringLiteral(" sur ") + launch.host.name
                                                       + QStringLiteral("…")] {
        if (!self) return;
        ChatState& state = self->mutableChatState(threadID);
        // Without this check, a status posted late could overwrite the one of a newer step.
        if (state.remoteAuthenticationPreparationID == preparationID && state.runtimeDisplay)
            state.runtimeDisplay->setStatus(text);
    };
    // A Claude account is prepared only when it has a token, which the worker reads: the file
    // read stays off the main thread.
    if (launch.account.provider != Provider::claude) showPreparation();
    const Account account = launch.account;
    const QString alias = *launch.host.sshAlias;
    // Weak, so that the runtime is never let go of on the worker thread.
    const std::weak_ptr<ChatRuntime> weakRuntime = runtime;
    m_poolWork.start(*QThreadPool::globalInstance(), [self, threadID, preparationID, account, alias, call, weakRuntime,
                                                      showPreparation] {
        std::optional<QString> failure;
        try {
            switch (account.provider) {
            case Provider::ravev:
                ensureRemoteRavevAuthentication(account, alias, sshExecutable, std::nullopt);
                break;
            case Provider::claude:
                // No token, or one that cannot be read: the turn starts at once, unprepared.
                if (!claudeTokenStored(account)) break;
                // Posted only once a token has been found, so an account without one never shows a
                // preparation that does not take place.
                postToMain(showPreparation);
                ensureRemoteClaudeAuthentication(account, alias, sshExecutable, std::nullopt);
                break;
            case Provider::openrouter:
                ensureRemoteOpenRouterAuthentication(account, alias);
                break;
            }
        } catch (const ZudevError& error) {
            failure = error.errorDescription();
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
        }
        postToMain([self, threadID, preparationID, call, failure, weakRuntime] {
            if (!self) return;
            ChatState& state = self->mutableChatState(threadID);
            // Compared before the reset, so an outdated result cannot clear the ID of a newer
            // preparation.
            if (state.remoteAuthenticationPreparationID != preparationID) return;
            state.remoteAuthenticationPreparationID.reset();
            const std::shared_ptr<ChatRuntime> runtime = weakRuntime.lock();
            // The turn may have ended, or another runtime may have been installed, even though the
            // ID still matches. lock gives null if the runtime has been let go of.
            if (!state.busy || !runtime || state.runtime != runtime) return;
            if (failure) {
                self->receive(RuntimeEvents::Completed{false, *failure}, threadID);
                return;
            }
            self->resumeOrSend(threadID, runtime, call, true);
        });
    });
}

// Detaches the runtime from the chat and, if asked, stops it. Without stop, the caller receives it
// still running and decides what happens to it; without a runtime, nothing is stopped and the
// result is null.
std::shared_ptr<ChatRuntime> AppModel::releaseRuntime(const QString& threadID, bool stop)
{
    ChatState& state = mutableChatState(threadID);
    std::shared_ptr<ChatRuntime> runtime = std::move(state.runtime);
    state.runtime.reset();
    // Zeroed before stop is called, so whatever the runtime emits while stopping is not taken for
    // an event of the turn.
    state.runtimeToken = 0;
    // Comes before runtime->stop() so that the stop is stored while the process is still there. An
    // agent that outlives the app can then be ended at the next start.
    if (runtime && stop && state.agentProcess && state.agentProcess->isAlive()) endAgentProcess(*state.agentProcess);
    if (runtime && stop) runtime->stop();
    return runtime;
}
