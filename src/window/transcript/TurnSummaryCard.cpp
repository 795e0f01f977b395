/*
 * Stands behind a card that sums up the files a turn changed and can undo them. Texts and undo
 * conditions are worked out from the record, the model and the chat id at each call, so the
 * setters emit signals for what depends on them. Undo takes two steps: undo prepares a plan on a
 * pool thread, then confirmUndo applies it or keep drops it. A set of busy folders shared by all
 * cards, used on the main thread, keeps two of these jobs out of one folder.
 */
#include "window/transcript/TurnSummaryCard.h"
#include "platform/FileNames.h"

#include "app/ZudevLocalization.h"
#include "code/source/FileSymbol.h"
#include "platform/MainQueue.h"
#include "state/AppModel.h"
#include "window/transcript/TranscriptRowsModel.h"

#include <QSet>
#include <QThreadPool>
#include <system_error>

namespace TranscriptTurnSummaries {
// One part is enough to show a record: a turn without files but with a duration still counts.
bool isEmpty(const TurnChanges& changes)
{
    return changes.files.isEmpty() && (!changes.timelineEvents || changes.timelineEvents->isEmpty()) &&
           (!changes.activities || changes.activities->isEmpty()) && !changes.executionDurationSeconds;
}

// Records are keyed by the user message. For messages u1, a1, a2 and a record of u1, it is first
// placed at u1, then moves to the first reply a1, and a2 is skipped. Without a reply it stays at
// u1.
QHash<QString, TurnChanges> placements(const QList<ChatMessage>& messages, const QHash<QString, TurnChanges>& changes)
{
    QHash<QString, TurnChanges> result;
    std::optional<QString> pendingUser;
    for (const ChatMessage& message : messages) {
        if (message.role == QLatin1String("user")) {
            pendingUser = message.id;
            const auto record = changes.constFind(message.id);
            if (record != changes.constEnd() && !isEmpty(*record)) result.insert(message.id, *record);
        } else if (message.role == QLatin1String("assistant")) {
            if (!pendingUser) continue;
            const auto record = changes.constFind(*pendingUser);
            if (record != changes.constEnd() && !isEmpty(*record)) {
                result.remove(*pendingUser);
                result.insert(message.id, *record);
            }
            pendingUser.reset();
        }
    }
    return result;
}
} // namespace TranscriptTurnSummaries

namespace {
// Folders where an undo is being prepared or applied; main thread.
QSet<QString>& busyFolders()
{
    static QSet<QString> folders;
    return folders;
}

// Tells every card that a folder was taken or given back.
class FolderLocks : public QObject {
    Q_OBJECT

public:
    static FolderLocks& shared()
    {
        static FolderLocks locks;
        return locks;
    }

Q_SIGNALS:
    void changed();
};

QString errorText(const std::exception_ptr& error)
{
    // Rethrown to pick the text by type. system_error derives from std::exception, so its handler
    // has to come first.
    try {
        std::rethrow_exception(error);
    } catch (const TurnUndoError& undoError) {
        return undoError.errorDescription();
    } catch (const std::system_error& systemError) {
        return TurnUndoError::failed(QString::fromLocal8Bit(systemError.what())).errorDescription();
    } catch (const std::exception& other) {
        return QString::fromLocal8Bit(other.what());
    }
}
} // namespace

TurnSummaryCardState::TurnSummaryCardState(QObject* parent) : QObject(parent)
{
    // Another card may share this one's folder, so each change of the locks is a reason to read
    // undoEnabled again.
    connect(&FolderLocks::shared(), &FolderLocks::changed, this, &TurnSummaryCardState::undoChanged);
}

TurnSummaryCardState::~TurnSummaryCardState() = default;

QVariant TurnSummaryCardState::changes() const { return QVariant::fromValue(m_changes); }

void TurnSummaryCardState::setChanges(const QVariant& changes) { setChanges(changes.value<TurnChanges>()); }

void TurnSummaryCardState::setChanges(const TurnChanges& changes)
{
    if (changes == m_changes) return;
    m_changes = changes;
    Q_EMIT changesChanged();
    Q_EMIT chatChanged();
    Q_EMIT undoChanged();
}

QObject* TurnSummaryCardState::model() const { return m_model; }

void TurnSummaryCardState::setModel(QObject* model)
{
    auto* appModel = qobject_cast<AppModel*>(model);
    if (appModel == m_model) return;
    m_model = appModel;
    connectModel();
    Q_EMIT chatChanged();
    Q_EMIT undoChanged();
}

void TurnSummaryCardState::setThreadID(const QString& threadID)
{
    if (threadID == m_threadID) return;
    m_threadID = threadID;
    Q_EMIT chatChanged();
    Q_EMIT undoChanged();
}

void TurnSummaryCardState::connectModel()
{
    disconnect(m_stateConnection);
    disconnect(m_threadsConnection);
    if (!m_model) return;
    // The id is compared when the signal arrives, so setThreadID needs no new connection.
    m_stateConnection = connect(m_model, &AppModel::chatStateChanged, this, [this](const QString& threadID) {
        if (threadID == m_threadID) Q_EMIT undoChanged();
    });
    m_threadsConnection = connect(m_model, &AppModel::threadsChanged, this, [this] {
        Q_EMIT chatChanged();
        Q_EMIT undoChanged();
    });
}

std::optional<QString> TurnSummaryCardState::preference() const
{
    return m_appLanguage.isEmpty() ? std::nullopt : std::optional<QString>(m_appLanguage);
}

QString TurnSummaryCardState::titleText() const
{
    const qsizetype count = m_changes.files.size();
    return ZudevLocalization::format(count == 1 ? QStringLiteral("%d fichier modifié")
                                                : QStringLiteral("%d fichiers modifiés"),
                                     {count}, preference());
}

QString TurnSummaryCardState::additionsText() const
{
    return ZudevLocalization::format(QStringLiteral("+%lld"), {m_changes.additions()}, preference());
}

QString TurnSummaryCardState::deletionsText() const
{
    // The sign is U+2212, not the ASCII hyphen; shownFiles uses the same.
    return ZudevLocalization::format(QStringLiteral("−%lld"), {m_changes.deletions()}, preference());
}

// Space is taken first from undo (cut to its arrow), then from open (down to 48), then from title.
// Width 300, title 120, undo 80, arrow 30, open 150: room is 300 - 49 - 22 - 10 = 219 and 350 does
// not fit, so undo gets 30, title keeps 120 and open gets 69.
TurnSummaryCardState::HeaderWidths TurnSummaryCardState::fitHeader(double width, double title, double undo,
                                                                   double undoArrow, double open)
{
    // Icon tile and its spacing, then the flexible space (2 points) with a spacing on each side.
    constexpr double icon = 39 + 10, gap = 10 + 2 + 10, spacing = 10, openFloor = 48;
    const double room = std::max(0.0, width - icon - gap - (undo > 0 ? spacing : 0));
    HeaderWidths fitted;
    fitted.undo = undo;
    if (undo > 0 && undoArrow < undo && title + undo + open > room) {
        fitted.undo = undoArrow;
        fitted.undoArrowOnly = true;
    }
    // An open text narrower than 48 is its own floor; this also keeps the clamp's lower bound from
    // passing its upper one, which std::clamp requires.
    const double openMin = std::min(open, openFloor);
    fitted.title = std::clamp(room - fitted.undo - openMin, 0.0, title);
    fitted.open = std::clamp(room - fitted.title - fitted.undo, openMin, open);
    return fitted;
}

QVariantMap TurnSummaryCardState::headerWidths(double width, double title, double undo, double undoArrow,
                                               double open) const
{
    const HeaderWidths fitted = fitHeader(width, title, undo, undoArrow, open);
    return {{QStringLiteral("title"), fitted.title},
            {QStringLiteral("undo"), fitted.undo},
            {QStringLiteral("open"), fitted.open},
            {QStringLiteral("undoArrowOnly"), fitted.undoArrowOnly}};
}

QList<TurnFileChange> TurnSummaryCardState::shownFiles(const TurnChanges& changes, bool expanded)
{
    // first(3) needs three files, which the check assures. expansionText counts with the same 3,
    // so the two must change together.
    if (expanded || changes.files.size() <= 3) return changes.files;
    return changes.files.first(3);
}

QVariantList TurnSummaryCardState::shownFiles() const
{
    QVariantList result;
    for (const TurnFileChange& file : shownFiles(m_changes, m_expanded)) {
        result.append(QVariantMap{
            {QStringLiteral("path"), file.path},
            {QStringLiteral("shownPath"), visibleFileName(file.path)},
            {QStringLiteral("symbol"), fileSymbol(file.path)},
            {QStringLiteral("additionsText"),
             ZudevLocalization::format(QStringLiteral("+%lld"), {file.additions.value_or(0)}, preference())},
            {QStringLiteral("deletionsText"),
             ZudevLocalization::format(QStringLiteral("−%lld"), {file.deletions.value_or(0)}, preference())},
        });
    }
    return result;
}

QString TurnSummaryCardState::expansionText() const
{
    if (m_expanded) return ZudevLocalization::string(QStringLiteral("Afficher moins"), preference());
    // Holds for more than three files: 4 give 1 hidden and the singular text, 6 give 3 and the
    // plural.
    const qsizetype hidden = m_changes.files.size() - 3;
    return ZudevLocalization::format(m_changes.files.size() == 4 ? QStringLiteral("Afficher %d autre fichier")
                                                                 : QStringLiteral("Afficher %d autres fichiers"),
                                     {hidden}, preference());
}

QString TurnSummaryCardState::openText() const
{
    return ZudevLocalization::string(QStringLiteral("Afficher les modifications"), preference());
}

// Looked up at each call, so it follows the model's thread list; a chat that is not in it has no
// host, and so no undo.
std::optional<Host> TurnSummaryCardState::host() const
{
    if (!m_model) return std::nullopt;
    for (const ChatThread& thread : m_model->threads())
        if (thread.id == m_threadID) return m_model->host(thread);
    return std::nullopt;
}

std::optional<QString> TurnSummaryCardState::directory() const
{
    if (!m_model) return std::nullopt;
    for (const ChatThread& thread : m_model->threads())
        if (thread.id == m_threadID) return thread.workDirectory;
    return std::nullopt;
}

bool TurnSummaryCardState::chatIsBusy() const { return m_model && m_model->isBusy(m_threadID); }

// Whether undo can exist at all: a chat without an SSH alias, with a known folder, and a record
// with both its trees. undoEnabled tells whether it can start now.
bool TurnSummaryCardState::undoOffered() const
{
    const auto chatHost = host();
    return chatHost && !chatHost->sshAlias && directory() && m_changes.beforeTree && m_changes.afterTree;
}

bool TurnSummaryCardState::folderIsBusy(const QString& directory) { return busyFolders().contains(directory); }

bool TurnSummaryCardState::undoEnabled() const
{
    if (m_preparingUndo || m_undoComplete || chatIsBusy()) return false;
    const auto folder = directory();
    return folder && !folderIsBusy(*folder);
}

void TurnSummaryCardState::toggleExpanded()
{
    m_expanded = !m_expanded;
    Q_EMIT changesChanged();
}

void TurnSummaryCardState::setHovered(const QString& path, bool hovering)
{
    const QString next = hovering ? path : QString();
    if (next == m_hoveredFilePath) return;
    m_hoveredFilePath = next;
    Q_EMIT hoveredFilePathChanged();
}

// Call it on the main thread with a folder that is not busy: the set keeps one entry per folder,
// so of two jobs the first to end would free it for both. work runs on a pool thread and must not
// touch the card; done runs on the main thread.
void TurnSummaryCardState::runInFolder(const QString& folder, std::function<void()> work,
                                       std::function<void(const std::optional<QString>&)> done)
{
    busyFolders().insert(folder);
    m_preparingUndo = true;
    Q_EMIT FolderLocks::shared().changed();
    QPointer<TurnSummaryCardState> card(this);
    QThreadPool::globalInstance()->start([card, folder, work = std::move(work), done = std::move(done)] {
        std::optional<QString> failure;
        // An exception must not leave a pool thread, so it travels on as text.
        try {
            work();
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        postToMain([card, folder, failure, done] {
            // The folder is given back even when the card has gone meanwhile.
            busyFolders().remove(folder);
            // Tested on the main thread, where the card lives, so it cannot vanish between the
            // test and done, which holds a bare pointer to it.
            if (card) {
                // Cleared before done, whose undoChanged makes readers ask undoEnabled again.
                card->m_preparingUndo = false;
                done(failure);
            }
            Q_EMIT FolderLocks::shared().changed();
        });
    });
}

void TurnSummaryCardState::undo()
{
    const auto chatHost = host();
    const auto folder = directory();
    if (!chatHost || !folder || m_preparingUndo || !undoEnabled()) return;
    // The worker fills the plan and done reads it afterwards, so the two never use it at once.
    auto plan = std::make_shared<TurnUndoPlan>();
    const TurnChanges changes = m_changes;
    runInFolder(
        *folder, [plan, host = *chatHost, folder = *folder, changes] { *plan = TurnUndo::prepare(host, folder, changes); },
        [this, plan](const std::optional<QString>& failure) {
            if (failure) m_undoError = failure;
            else m_undoPlan = *plan;
            Q_EMIT undoChanged();
        });
}

void TurnSummaryCardState::confirmUndo()
{
    if (!m_undoPlan) return;
    // The plan is used up even when refused below, so another try has to prepare again. The folder
    // was freed after preparing, so another card can hold it by now.
    const TurnUndoPlan plan = *m_undoPlan;
    m_undoPlan.reset();
    // A turn started while the confirmation was open could be writing these files now.
    std::optional<QString> refusal;
    if (chatIsBusy()) refusal = QStringLiteral("un tour est en cours dans ce chat");
    else if (folderIsBusy(plan.directory)) refusal = QStringLiteral("une autre annulation est en cours dans ce dossier");
    if (refusal) {
        m_undoError = TurnUndoError::unavailable(*refusal).errorDescription();
        Q_EMIT undoChanged();
        return;
    }
    runInFolder(
        plan.directory, [plan] { TurnUndo::apply(plan); },
        [this](const std::optional<QString>& failure) {
            if (failure) m_undoError = failure;
            else m_undoComplete = true;
            Q_EMIT undoChanged();
        });
}

void TurnSummaryCardState::keep()
{
    if (!m_undoPlan) return;
    // Preparing already gave the folder back, so dropping the plan is enough.
    m_undoPlan.reset();
    Q_EMIT undoChanged();
}

void TurnSummaryCardState::dismissError()
{
    if (!m_undoError) return;
    // undoEnabled does not look at the error, so undo can be tried again with or without this.
    m_undoError.reset();
    Q_EMIT undoChanged();
}

#include "TurnSummaryCard.moc"
