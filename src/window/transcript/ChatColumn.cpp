/*
 * Feeds a QML chat column from two sources, the application model and the content view. Setting
 * either one runs connectModel, which wires signals only once both are there. Changes then reach
 * small handlers that rebuild the rows, recompute the recovery state or emit a grouped notify
 * signal, after which QML reads the getters again. m_messageCount and m_busy hold the last values
 * seen, so a handler can tell a real change from a repeated signal. Scrolls to the bottom depend
 * on the follow flag, which lives in the content view, and those caused by messages or a running
 * turn are posted to run later.
 */
#include "window/transcript/ChatColumn.h"

#include "app/ZudevLocalization.h"
#include "code/source/FileSymbol.h"
#include "platform/MainQueue.h"
#include "runtime/RuntimeDisplay.h"
#include "state/AppModel.h"
#include "window/layout/ContentView.h"
#include "window/transcript/ActivityTimelineView.h"
#include "window/transcript/LiveTurnChangesBadge.h"
#include "window/transcript/TranscriptScrollPositionObserver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <cmath>

ChatColumnState::ChatColumnState(QObject* parent) : QObject(parent), m_rows(this) {}

ChatColumnState::~ChatColumnState() = default;

QObject* ChatColumnState::model() const { return m_model; }

void ChatColumnState::setModel(QObject* model)
{
    // An object of another type casts to null and is treated like setting no model: the old
    // connections are dropped and no new ones are made.
    auto* appModel = qobject_cast<AppModel*>(model);
    if (appModel == m_model) return;
    m_model = appModel;
    connectModel();
    Q_EMIT modelChanged();
}

void ChatColumnState::setContentView(ContentViewState* view)
{
    if (view == m_contentView) return;
    m_contentView = view;
    connectModel();
    Q_EMIT contentViewChanged();
}

void ChatColumnState::setThreadID(const QString& id)
{
    if (id == m_threadID) return;
    // Stored before the calls below, because busy(), rebuildRows and refreshRecovery all read it.
    m_threadID = id;
    m_messageCount = m_model ? m_model->messages().size() : 0;
    m_busy = busy();
    // Another chat opens at its bottom: its new request re-anchors the transcript there.
    if (m_contentView) m_contentView->setFollowsTranscriptBottom(true);
    // Rows and recovery are brought up to date before the signals go out, so a QML handler that
    // reads them already sees the new chat.
    rebuildRows();
    refreshRecovery();
    Q_EMIT threadIDChanged();
    Q_EMIT chatChanged();
    Q_EMIT bottomRequestIDChanged();
    Q_EMIT noticesChanged();
    Q_EMIT turnChanged();
}

void ChatColumnState::setColumnWidth(double width)
{
    if (width == m_columnWidth) return;
    m_columnWidth = width;
    Q_EMIT widthsChanged();
}

double ChatColumnState::contentWidth(double columnWidth)
{
    // A width of 800 gives min(768, 640) = 640, and 820 gives min(788, 738) = 738. At 400 the
    // margin decides, with 368, and at 20 the negative -12 becomes 0.
    const double limit = columnWidth < 820 ? 640 : 738;
    return std::max(0.0, std::min(columnWidth - 32, limit));
}

void ChatColumnState::connectModel()
{
    // The old handles go first, even when a source is now missing. Otherwise a replaced source
    // would keep calling in, or one that stays would call each handler twice.
    for (const auto& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    // The two setters may run in either order: the first one stops here and the second one does
    // the wiring.
    if (!m_model || !m_contentView) return;
    AppModel* model = m_model;
    m_messageCount = model->messages().size();
    m_busy = busy();
    m_connections = {
        connect(m_contentView->transcriptPresentationStore(), &TranscriptPresentationStore::currentChanged, this,
                &ChatColumnState::rebuildRows),
        connect(m_contentView, &ContentViewState::activityExpansionChanged, this,
                [this] {
                    // The expanded section is an input of the rows as well as of expandedTurns, so
                    // both have to be refreshed.
                    rebuildRows();
                    Q_EMIT expansionChanged();
                }),
        connect(model, &AppModel::messagesChanged, this, &ChatColumnState::messagesChanged),
        connect(model, &AppModel::hasOlderMessagesChanged, this,
                [this] {
                    // Whether older messages exist also goes into TranscriptRow::make, so a notice
                    // signal alone would leave the rows out of date.
                    rebuildRows();
                    Q_EMIT noticesChanged();
                }),
        connect(model, &AppModel::hiddenMessageCountChanged, this, &ChatColumnState::noticesChanged),
        connect(model, &AppModel::selectedMessagesLoadStateChanged, this, &ChatColumnState::noticesChanged),
        connect(model, &AppModel::latestSentMessageIDChanged, this, &ChatColumnState::latestSentChanged),
        connect(model, &AppModel::chatStateChanged, this, &ChatColumnState::chatStateChanged),
        connect(model, &AppModel::threadsChanged, this,
                [this] {
                    refreshRecovery();
                    Q_EMIT chatChanged();
                }),
        connect(model, &AppModel::hostsChanged, this, &ChatColumnState::chatChanged),
        connect(model, &AppModel::attachmentsByMessageChanged, this,
                [this] {
                    // attachments() and attachmentCount() are plain invokable calls with no notify
                    // signal. A binding that also reads this counter is evaluated again when the
                    // files change.
                    ++m_attachmentsRevision;
                    Q_EMIT attachmentsRevisionChanged();
                }),
    };
    rebuildRows();
    refreshRecovery();
}

void ChatColumnState::rebuildRows()
{
    if (!m_model || !m_contentView || m_threadID.isEmpty()) {
        m_rows.apply({}, m_threadID);
        return;
    }
    // A view made for the chat being opened comes while the model still holds the messages of
    // the chat just left: it has no rows until its own arrive.
    const QList<ChatMessage>& messages = m_model->messages();
    // The first message stands for the whole list, which relies on the model holding one chat's
    // messages at a time. An empty list passes the test.
    if (!messages.isEmpty() && messages.first().threadID != m_threadID) {
        m_rows.apply({}, m_threadID);
        return;
    }
    const TranscriptPresentation& presentation = m_contentView->transcriptPresentationStore()->current();
    // Read before apply() so that the step from no rows to some rows can be seen below. Later
    // rebuilds of a filled list must not jump to the end.
    const bool wasEmpty = m_rows.rowCount() == 0;
    m_rows.apply(TranscriptRow::make(messages, presentation.turnSummaries, presentation.dateSectionIDs,
                                     m_model->hasOlderMessages(),
                                     m_contentView->expandedActivitySection(latestSentMessageID()), liveMessageID()),
                 m_threadID);
    // A chat opens at its bottom. Asked later, the list would first lay out and draw the top of
    // the page, then the bottom.
    if (wasEmpty && m_rows.rowCount() > 0 && follows()) Q_EMIT scrollToEnd();
}

bool ChatColumnState::isSelected() const
{
    return m_model && !m_threadID.isEmpty() && m_model->selectedThreadID() == m_threadID;
}

bool ChatColumnState::follows() const { return m_contentView && m_contentView->followsTranscriptBottom(); }

std::optional<QString> ChatColumnState::lastMessageID() const
{
    if (!m_model || m_model->messages().isEmpty()) return std::nullopt;
    return m_model->messages().last().id;
}

std::optional<QString> ChatColumnState::latestSentMessageID() const
{
    return m_model ? m_model->latestSentMessageID() : std::nullopt;
}

std::optional<QString> ChatColumnState::liveMessageID() const
{
    if (!m_model || !m_model->isBusy(m_threadID)) return std::nullopt;
    const QList<ChatMessage>& messages = m_model->messages();
    // Walks back from the end, so replies after the user's message are skipped: with user u1,
    // reply a1, user u2, reply a2 the result is u2.
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (messages[i].role == QLatin1String("user")) return messages[i].id;
    return std::nullopt;
}

void ChatColumnState::requestBottomLater()
{
    // After the rows of the current change are laid out; the selection and the flag may have
    // changed by then.
    postToMain(this, [this] {
        if (isSelected() && follows()) TranscriptScrollPositionObserver::requestBottomScroll(false);
    });
}

void ChatColumnState::messagesChanged()
{
    if (!m_model) return;
    // Done before the count test, so a change that leaves the number of messages alone still
    // updates the banner.
    refreshRecovery();
    const qsizetype count = m_model->messages().size();
    // Only a new count can lead to a scroll. The rows are not rebuilt here; that follows from the
    // presentation store's currentChanged.
    if (count == m_messageCount) return;
    m_messageCount = count;
    // An anchor means an older page was put above the message being read. It takes precedence over
    // following the bottom, hence the return.
    if (const auto anchor = m_model->olderPageAnchorID()) {
        // Row ids carry a prefix that message ids lack: anchor 42 is looked up as "message:42".
        const QString rowID = QStringLiteral("message:") + *anchor;
        postToMain(this, [this, rowID] {
            // The model is held by a QPointer and may be gone by the time the posted call runs.
            if (!m_model) return;
            const int row = m_rows.indexOf(rowID);
            if (row >= 0) Q_EMIT scrollToRow(row);
            // Cleared even when the row was not found. An anchor left behind would make the next
            // new message look like an older page and keep the transcript from going to the
            // bottom.
            m_model->setOlderPageAnchorID(std::nullopt);
        });
        return;
    }
    // When the last message is the one just sent, the move is left to latestSentChanged, which
    // announces a new bottomRequestID. A reply arriving after it differs from the sent id and asks
    // for the scroll here.
    if (lastMessageID() != latestSentMessageID() && follows()) requestBottomLater();
}

void ChatColumnState::latestSentChanged()
{
    // Open activity is looked up by the latest sent message, so a new send can change which turns
    // are expanded even if nobody toggled one.
    rebuildRows();
    Q_EMIT expansionChanged();
    Q_EMIT bottomRequestIDChanged();
    const auto sent = latestSentMessageID();
    // Sending resumes following even if the user had scrolled away, but only for the selected chat
    // and when the sent message is the last one loaded. The test on sent matters: in an empty chat
    // both ids would be missing and compare equal.
    if (sent && isSelected() && lastMessageID() == sent && m_contentView) m_contentView->setFollowsTranscriptBottom(true);
}

void ChatColumnState::chatStateChanged(const QString& threadID)
{
    // The model signals for any chat, and this column shows just one.
    if (threadID != m_threadID) return;
    const bool nowBusy = busy();
    if (nowBusy != m_busy) {
        m_busy = nowBusy;
        // Runs only on the change from idle to busy. A turn whose message was just sent is left
        // out, as in messagesChanged.
        if (nowBusy && follows() && lastMessageID() != latestSentMessageID()) requestBottomLater();
    }
    // Rebuilt even when the busy flag is unchanged. The flag decides liveMessageID, which is
    // passed to the rows, so m_busy alone is no reason to skip this.
    rebuildRows();
    refreshRecovery();
    Q_EMIT turnChanged();
}

void ChatColumnState::liveDisplayUpdated()
{
    if (follows()) requestBottomLater();
}

void ChatColumnState::viewportHeightChanged(double oldHeight, double newHeight)
{
    // An old height of 0 is the first layout, not a resize. Differences up to half a point are
    // ignored: 600 to 600.4 does nothing, 600 to 601 scrolls. The request is made at once, not
    // posted.
    if (oldHeight > 0 && std::abs(newHeight - oldHeight) > 0.5 && follows())
        TranscriptScrollPositionObserver::requestBottomScroll(true);
}

void ChatColumnState::setFollowsBottom(bool follows)
{
    if (m_contentView) m_contentView->setFollowsTranscriptBottom(follows);
}

bool ChatColumnState::localMediaEnabled() const
{
    if (!m_model) return false;
    for (const ChatThread& thread : m_model->threads()) {
        if (thread.id != m_threadID) continue;
        const auto host = m_model->host(thread);
        return host && !host->sshAlias;
    }
    // A chat that is not in the model's list counts as not local.
    return false;
}

QString ChatColumnState::mediaDirectory() const
{
    if (!m_model) return QString();
    for (const ChatThread& thread : m_model->threads())
        if (thread.id == m_threadID) return thread.workDirectory;
    return QString();
}

QString ChatColumnState::bottomRequestID() const
{
    // The chat id is part of the value, so switching chats changes it even when neither chat has a
    // sent message.
    return m_threadID + u':' + latestSentMessageID().value_or(QStringLiteral("initial"));
}

bool ChatColumnState::loading() const
{
    return m_model && m_model->selectedMessagesLoadState().kind == MessageLoadState::Kind::loading;
}

bool ChatColumnState::loadFailed() const
{
    return m_model && m_model->selectedMessagesLoadState().kind == MessageLoadState::Kind::failed;
}

bool ChatColumnState::hasOlderMessages() const { return m_model && m_model->hasOlderMessages(); }

QString ChatColumnState::olderMessagesText() const
{
    const int count = m_model ? m_model->hiddenMessageCount() : 0;
    return ZudevLocalization::format(count == 1 ? QStringLiteral("%d message précédent")
                                                : QStringLiteral("%d messages précédents"),
                                     {count});
}

bool ChatColumnState::busy() const { return m_model && !m_threadID.isEmpty() && m_model->isBusy(m_threadID); }

bool ChatColumnState::generatingImage() const { return m_model && m_model->isGeneratingImage(m_threadID); }

QObject* ChatColumnState::liveDisplay() const
{
    if (!m_model || m_threadID.isEmpty()) return nullptr;
    return m_model->chatState(m_threadID).runtimeDisplay.get();
}

bool ChatColumnState::hasGoal() const
{
    return m_model && !m_threadID.isEmpty() && m_model->chatState(m_threadID).goal.has_value();
}

void ChatColumnState::loadOlderMessages()
{
    if (m_model) m_model->loadOlderMessages();
}

QVariantList ChatColumnState::attachments(const QString& messageID) const
{
    QVariantList result;
    if (!m_model) return result;
    // An unknown message id gives an empty list, so callers need no check beforehand.
    for (const ChatAttachment& attachment : m_model->attachmentsByMessage().value(messageID)) {
        result.append(QVariantMap{
            {QStringLiteral("id"), attachment.id},
            {QStringLiteral("name"), attachment.name},
            {QStringLiteral("localPath"), attachment.localPath},
            {QStringLiteral("mimeType"), attachment.mimeType},
            {QStringLiteral("byteCount"), attachment.byteCount},
            {QStringLiteral("sizeText"), ZudevLocalization::fileSize(attachment.byteCount)},
            {QStringLiteral("isImage"), attachment.mimeType.startsWith(QLatin1String("image/"))},
            {QStringLiteral("symbol"), fileSymbol(attachment.name)},
        });
    }
    return result;
}

QStringList ChatColumnState::expandedTurns() const
{
    if (!m_contentView) return {};
    // Both iterators below must come from the same set, hence the named copy. A QSet has no fixed
    // order, so use the result for membership and not for position.
    const QSet<QString> turns = m_contentView->expandedActivitySection(latestSentMessageID());
    return QStringList(turns.cbegin(), turns.cend());
}

bool ChatColumnState::activityIsExpanded(const QString& turnID) const
{
    return m_contentView && m_contentView->activityIsExpanded(turnID, latestSentMessageID());
}

void ChatColumnState::toggleActivity(const QString& turnID)
{
    // No signal is emitted here. The rows and expandedTurns follow from the view's
    // activityExpansionChanged.
    if (m_contentView) m_contentView->toggleActivity(turnID, latestSentMessageID());
}

bool ChatColumnState::slashGoal(const QString& text)
{
    if (!m_model || !m_contentView) return false;
    if (text.isEmpty()) {
        // The chat id is handed over with the request; saveGoal reads it back through
        // goalCreatorThreadID.
        m_contentView->setShowGoalCreator(true, m_threadID);
        return true;
    }
    return hasGoal() ? m_model->editGoal(text, m_threadID) : m_model->createGoal(text, m_threadID);
}

bool ChatColumnState::saveGoal(const QString& text)
{
    if (!m_model || !m_contentView) return false;
    const QString threadID = m_contentView->goalCreatorThreadID().value_or(QString());
    if (threadID.isEmpty()) return false;
    // Asks the chat the sheet belongs to. hasGoal() would look at m_threadID, which may be another
    // chat by now.
    return m_model->chatState(threadID).goal ? m_model->editGoal(text, threadID) : m_model->createGoal(text, threadID);
}

void ChatColumnState::addAttachmentFiles(const QList<QUrl>& files)
{
    if (!m_model) return;
    for (const QUrl& file : files) m_model->addAttachment(file);
}

QVariant ChatColumnState::liveTurnMetrics() const
{
    // QML gets a LiveTurnMetrics in every case, a default one when there is nothing to report.
    if (!m_model || m_threadID.isEmpty()) return QVariant::fromValue(LiveTurnMetrics());
    return QVariant::fromValue(m_model->chatState(m_threadID).liveTurnMetrics.value_or(LiveTurnMetrics()));
}

bool ChatColumnState::showsChangesBadge() const
{
    // busy() is true only with a model and a chat id, which is why m_model is used below without a
    // check.
    if (!busy()) return false;
    const auto& metrics = m_model->chatState(m_threadID).liveTurnMetrics;
    return metrics && metrics->fileCount >= 1;
}

void ChatColumnState::refreshRecovery()
{
    std::optional<Recovery> recovery;
    // A turn whose agent never started ran no command: there is nothing to warn of or resume.
    const std::optional<QString> unanswered =
        m_model && !m_threadID.isEmpty() ? m_model->unansweredTurnMessageID(m_threadID) : std::nullopt;
    if (unanswered) {
        // One read of the turn's record: none means it was cut off before its changes were read.
        const std::optional<AppModel::TurnRecord> record = m_model->turnRecord(*unanswered);
        // A refused start leaves recovery empty and so shows no banner. With no record the banner
        // says the turn was interrupted; with any other record it appears without that mark.
        if (record != AppModel::TurnRecord::startRefused)
            recovery = Recovery{record == AppModel::TurnRecord::none, m_model->chatState(m_threadID).interruptedCheckpoint};
    }
    // The comparison includes the checkpoint. This method runs on every message change, so without
    // it QML would redo the banner each time.
    if (recovery == m_recovery) return;
    m_recovery = recovery;
    Q_EMIT recoveryChanged();
}

QVariant ChatColumnState::recoveryEvents() const
{
    return QVariant::fromValue(m_recovery && m_recovery->checkpoint ? m_recovery->checkpoint->timelineEvents
                                                                    : QList<ActivityTimelineEvent>());
}

void ChatColumnState::retryTurn()
{
    if (m_model && !m_threadID.isEmpty()) m_model->resumeUnansweredTurn(m_threadID);
}

bool ChatColumnState::editMessage(const QString& messageID, const QString& text)
{
    if (!m_model) return false;
    for (const ChatMessage& message : m_model->messages())
        if (message.id == messageID) return m_model->branchFromMessage(message, text).has_value();
    return false;
}

int ChatColumnState::attachmentCount(const QString& messageID) const
{
    return m_model ? int(m_model->attachmentsByMessage().value(messageID).size()) : 0;
}

void ChatColumnState::copyMessage(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void ChatColumnState::openChanges(const QString& path)
{
    if (m_contentView) m_contentView->openCodePanel(path, QStringLiteral("changes"), false);
}
