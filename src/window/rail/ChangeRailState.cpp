/*
 * Turns one chat's model data into the maps a card displays, and carries out the card's clicks.
 * Values enter through refreshFromModel() or setModelValues(); both end in apply(), which replaces
 * m_values and works out which parts must be rebuilt. appeared() and disappeared() bracket the
 * work that needs a visible card: collecting sources, reading the whole chat from the database and
 * watching the capture folder. The database read runs on a worker pool and comes back to the main
 * thread, where a generation number and a source revision decide whether its result still counts.
 */
#include "window/rail/ChangeRailState.h"
#include "platform/FileNames.h"

#include "app/ExternalUrlOpener.h"
#include "app/SafeFileOpener.h"
#include "app/ZudevLocalization.h"
#include "code/workspace/ChangeSnapshot.h"
#include "model/database/Database.h"
#include "platform/MainQueue.h"
#include "platform/UtilityPool.h"
#include "runtime/ravev/RavevRuntime.h"
#include "state/AppModel.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThreadPool>
#include <QUrl>

namespace {
// Not QObject::tr inside the class: the app translates through its own tables.
QString localized(const char* key) { return ZudevLocalization::string(QString::fromUtf8(key)); }

QString format(const char* key, const QVariantList& arguments)
{
    return ZudevLocalization::format(QString::fromUtf8(key), arguments);
}

// Serves as row limit and as toggle threshold: three sources show no toggle, four show three rows
// and the toggle.
constexpr int collapsedSourceCount = 3;
constexpr int shownOutputCount = 4;
// Limits the badges only; the expanded rows list every subagent.
constexpr int badgeCount = 4;
} // namespace

ChangeRailState::ChangeRailState(QObject* parent)
    : ChangeRailState(ChangeSnapshotStore::shared(), ChangeRailServices::shared(ChangeSnapshotStore::shared()),
                      QString(), parent)
{
}

ChangeRailState::ChangeRailState(ChangeSnapshotStore& store, ChangeRailServices services, QString databasePath,
                                 QObject* parent)
    : QObject(parent), m_store(store), m_databasePath(std::move(databasePath)),
      m_lifecycle(std::make_unique<ChangeRailLifecycle>(std::move(services)))
{
    // A chat without a snapshot key compares as an empty optional, which equals no key, so the
    // signal is then ignored.
    connect(&m_store, &ChangeSnapshotStore::snapshotChanged, this, [this](const QString& key) {
        if (m_values.inputs.snapshotKey() == key) rebuildSections();
    });
    // Fills every map once from the default values, so the view finds its keys before a model or a
    // thread is set.
    rebuildSections();
    rebuildSources();
    rebuildCaptures();
}

// Pending source reads hold a raw this and share m_alive. Clearing the flag makes a result
// delivered later return before it touches a member.
ChangeRailState::~ChangeRailState()
{
    *m_alive = false;
    m_lifecycle->disappeared();
}

QObject* ChangeRailState::modelObject() const { return m_model; }

void ChangeRailState::setModelObject(QObject* object)
{
    // An object of another type casts to null and therefore acts like clearing the model.
    auto* model = qobject_cast<AppModel*>(object);
    if (model == m_model) return;
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        // The list deduces a single pointer type, so a signal added here must have the same
        // signature as these four.
        for (auto signal : {&AppModel::threadsChanged, &AppModel::hostsChanged, &AppModel::messagesChanged,
                            &AppModel::attachmentsByMessageChanged})
            connect(m_model, signal, this, &ChangeRailState::refreshFromModel);
        // Chat state is announced for any thread; filtering by ID avoids a full refresh when
        // another chat changes.
        connect(m_model, &AppModel::chatStateChanged, this, [this](const QString& threadID) {
            if (threadID == m_threadID) refreshFromModel();
        });
    }
    Q_EMIT inputsChanged();
    // With a null model this returns at once, and the values read last stay in place.
    refreshFromModel();
}

void ChangeRailState::setThreadID(const QString& id)
{
    if (id == m_threadID) return;
    m_threadID = id;
    Q_EMIT inputsChanged();
    refreshFromModel();
}

// Drops the model first, since its next signal would otherwise overwrite the given values. Values
// without a thread leave m_threadID as it was.
void ChangeRailState::setModelValues(const ModelValues& values)
{
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model.clear();
    if (values.inputs.thread) m_threadID = values.inputs.thread->id;
    apply(values);
}

// Builds a fresh ModelValues rather than editing m_values, because apply() needs the old and the
// new side by side. If no thread has the current ID, the thread, host, goal and subagents stay at
// their defaults.
void ChangeRailState::refreshFromModel()
{
    if (!m_model) return;
    ModelValues values;
    for (const ChatThread& thread : m_model->threads()) {
        if (thread.id != m_threadID) continue;
        values.inputs.thread = thread;
        break;
    }
    if (values.inputs.thread) {
        const ChatThread& thread = *values.inputs.thread;
        values.inputs.host = m_model->host(thread);
        const ChatState& chat = m_model->chatState(thread.id);
        values.inputs.busy = chat.busy;
        values.inputs.latestTurnChanges = chat.latestTurnChanges;
        values.inputs.needsLocalProjectAuthorization = m_model->needsLocalProjectAuthorization(thread, values.inputs.host);
        values.goal = chat.goal;
        values.subagents = chat.subagents;
    }
    // This is the model's loaded page, which can still belong to another chat; pageIsThisChats()
    // tells the two apart.
    values.messages = m_model->messages();
    values.attachmentsByMessage = m_model->attachmentsByMessage();
    apply(values);
}

// Condenses what the sources are collected from into one string, so that apply() can detect a
// change and a finished read can tell whether its page is still current.
QString ChangeRailState::sourceRevision() const
{
    return ChangeRail::sourceRevision(m_threadID, m_values.messages, m_values.attachmentsByMessage.size());
}

// Takes in new values and does only the work they call for. Sources and the capture watcher are
// touched on screen only, while the lifecycle and the sections are updated in both cases.
void ChangeRailState::apply(const ModelValues& values)
{
    // The old thread ID and busy flag must be copied before m_values is replaced, as the
    // comparisons below need them.
    const std::optional<QString> previousThread =
        m_values.inputs.thread ? std::optional<QString>(m_values.inputs.thread->id) : std::nullopt;
    const bool wasBusy = m_values.inputs.busy;
    m_values = values;
    if (m_onScreen) {
        // The loaded page changed: its sources at once, then the whole chat's.
        const QString revision = sourceRevision();
        // sourceRevision() reads m_values, so it has to run after the assignment. The new revision
        // is stored before the read starts, because startFullSourceRead() captures it.
        if (revision != m_lastSourceRevision) {
            m_lastSourceRevision = revision;
            collectLoadedSources();
            if (pageIsThisChats()) startFullSourceRead();
        }
        const std::optional<QString> thread =
            values.inputs.thread ? std::optional<QString>(values.inputs.thread->id) : std::nullopt;
        // The capture folder is derived from the thread ID, so new messages in the same chat leave
        // the running watcher alone.
        if (thread != previousThread) startWatchingCaptures();
    }
    m_lifecycle->update(values.inputs);
    rebuildSections();
    // The capture title depends on the busy flag, so a flip rebuilds it even when no new image has
    // arrived.
    if (wasBusy != values.inputs.busy) rebuildCaptures();
}

// A repeated call does nothing, so one visit to the screen starts one read and one watcher.
void ChangeRailState::appeared()
{
    if (m_onScreen) return;
    m_onScreen = true;
    // apply() doesn't track the revision while the card is hidden. It is taken afresh here, before
    // the read captures it and so that the next apply() doesn't see a false change.
    m_lastSourceRevision = sourceRevision();
    collectLoadedSources();
    m_lifecycle->appeared(m_values.inputs);
    if (pageIsThisChats()) startFullSourceRead();
    startWatchingCaptures();
}

void ChangeRailState::disappeared()
{
    if (!m_onScreen) return;
    m_onScreen = false;
    // A read still running keeps a matching revision if the page hasn't changed; raising the
    // generation is what gets its result dropped.
    ++m_sourceGeneration;
    m_watcher.reset();
    m_lifecycle->disappeared();
}

void ChangeRailState::setCompactMaxHeight(const std::optional<double>& height)
{
    if (height == m_compactMaxHeight) return;
    m_compactMaxHeight = height;
    // Must come before heightChanged, or the view would apply the new limit with the animation
    // flag of the previous change.
    setHeightAnimated(false);
    Q_EMIT heightChanged();
}

// The property is a plain double and can't hold an empty value, so zero and below stand for no
// limit. Setting 320 stores 320; setting 0 or -1 stores nullopt, which reads back as 0.
void ChangeRailState::setCompactMaxHeightValue(double height)
{
    setCompactMaxHeight(height > 0 ? std::optional<double>(height) : std::nullopt);
}

// acceptContentHeight() weighs the report against the limit and the last measured height. An empty
// answer leaves the height and the flag untouched and emits nothing, while an accepted one sets
// the flag before announcing the height.
void ChangeRailState::contentHeightReported(double height)
{
    const std::optional<ChangeRail::ContentHeight> accepted =
        ChangeRail::acceptContentHeight(m_compactMaxHeight, m_measured, height);
    if (!accepted) return;
    m_measured = accepted->measured;
    setHeightAnimated(accepted->animated);
    Q_EMIT heightChanged();
}

void ChangeRailState::setHeightAnimated(bool animated)
{
    if (animated == m_heightAnimated) return;
    m_heightAnimated = animated;
    Q_EMIT heightAnimatedChanged();
}

// Returns nullopt both when the inputs give no snapshot key and when the store holds no snapshot
// for it.
std::optional<CodeChangeSummary> ChangeRailState::snapshotSummary() const
{
    const std::optional<QString> key = m_values.inputs.snapshotKey();
    if (!key) return std::nullopt;
    const std::optional<ChangeSnapshot> snapshot = m_store.snapshot(*key);
    if (!snapshot) return std::nullopt;
    return snapshot->summary;
}

// Builds all five maps from m_values into locals, then copies over just those that differ. It is
// cheap to call after any change, since equal results emit nothing.
void ChangeRailState::rebuildSections()
{
    const ChangeRailInputs& inputs = m_values.inputs;

    // Without a scheduled goal the map holds this key alone, so a reader has to test shown before
    // using the others.
    QVariantMap schedule{{QStringLiteral("shown"), false}};
    // The tooltip dereferences nextRunAt unchecked, so scheduledGoal() must only return goals that
    // have one.
    if (const std::optional<ThreadGoal> goal = ChangeRail::scheduledGoal(m_values.goal)) {
        schedule = {{QStringLiteral("shown"), true},
                    {QStringLiteral("text"), goal->text},
                    {QStringLiteral("cadence"), ChangeRail::scheduleCadence(goal->continuationInterval)},
                    {QStringLiteral("toolTip"), format("Prochaine reprise : %@",
                                                       {ZudevLocalization::abbreviatedDateTime(*goal->nextRunAt)})}};
    }

    // The order is a contract with chooseMenuItem(), which acts on the row index: 0 copies the
    // path, 1 reveals the folder.
    QVariantList menuRows{QVariantMap{{QStringLiteral("title"), QStringLiteral("Copier le chemin")},
                                      {QStringLiteral("symbol"), QStringLiteral("doc.on.doc")}}};
    // A host with an SSH alias keeps its folder on another machine, where the local file manager
    // can't show it. An unknown host gets no such row either.
    if (inputs.host && !inputs.host->sshAlias) {
        menuRows.append(QVariantMap{{QStringLiteral("title"), QStringLiteral("Afficher dans le Finder")},
                                    {QStringLiteral("symbol"), QStringLiteral("folder")}});
    }
    const QVariantMap header{
        {QStringLiteral("projectName"), inputs.thread ? ChangeRail::projectName(*inputs.thread) : QString()},
        {QStringLiteral("menuRows"), menuRows}};

    QVariantMap summary{{QStringLiteral("countsShown"), false}};
    const std::optional<CodeChangeSummary> counts =
        ChangeRail::visibleSummary(inputs.busy, inputs.turnChanges(), snapshotSummary());
    // A summary that counts zero files is treated like no summary, and countsShown stays false.
    if (counts && counts->files > 0) {
        // The key itself is picked by number: 1 file takes the singular text, 3 files the plural
        // one.
        QString toolTip = format(counts->files == 1 ? "%d fichier modifié" : "%d fichiers modifiés", {counts->files});
        if (!counts->exact) toolTip += QStringLiteral(" · nombres approximatifs");
        summary = {{QStringLiteral("countsShown"), true},
                   {QStringLiteral("additions"), format("+%lld", {counts->additions})},
                   {QStringLiteral("deletions"), format("−%lld", {counts->deletions})},
                   {QStringLiteral("toolTip"), toolTip}};
    }

    const QList<TurnFileChange> files = ChangeRail::outputFiles(inputs.turnChanges());
    QVariantList outputRows;
    // The path is kept unaltered to identify the file, while shownPath and name go through
    // visibleFileName() for display. Six files give four rows and a true showAll.
    for (qsizetype i = 0; i < files.size() && i < shownOutputCount; ++i) {
        outputRows.append(QVariantMap{{QStringLiteral("path"), files.at(i).path},
                                      {QStringLiteral("shownPath"), visibleFileName(files.at(i).path)},
                                      {QStringLiteral("name"), visibleFileName(QFileInfo(files.at(i).path).fileName())}});
    }
    const QVariantMap outputs{{QStringLiteral("rows"), outputRows},
                              {QStringLiteral("showAll"), files.size() > shownOutputCount},
                              {QStringLiteral("empty"), files.isEmpty()}};

    const QList<SubagentRecord>& agents = m_values.subagents;
    QVariantList badges, rows;
    // Symbol and colour follow from the position in the list, so a badge and its row match;
    // reordering the agents would change their colours.
    for (qsizetype i = 0; i < agents.size(); ++i) {
        const SubagentRecord& agent = agents.at(i);
        const QString symbol = ChangeRail::subagentBadgeSymbol(i, agent.provider);
        const QColor color = ChangeRail::subagentBadgeColor(i);
        if (i < badgeCount) {
            badges.append(QVariantMap{{QStringLiteral("symbol"), symbol},
                                      {QStringLiteral("color"), color},
                                      {QStringLiteral("name"), agent.name}});
        }
        // Any status other than running or completed is shown as a failure, including one added to
        // the enum later.
        const char* state = agent.status == SubagentStatus::running     ? "En cours"
                            : agent.status == SubagentStatus::completed ? "Terminé"
                                                                        : "Échec";
        rows.append(QVariantMap{{QStringLiteral("id"), agent.id},
                                {QStringLiteral("name"), agent.name},
                                {QStringLiteral("symbol"), symbol},
                                {QStringLiteral("color"), color},
                                {QStringLiteral("stateText"), localized(state)}});
    }
    // Only the rows depend on the expanded flag. The summary, the badges and the spoken count
    // describe the agents in both states.
    const QVariantMap subagents{
        {QStringLiteral("shown"), !agents.isEmpty()},
        {QStringLiteral("summary"), ChangeRail::subagentSummary(agents)},
        {QStringLiteral("badges"), badges},
        {QStringLiteral("rows"), m_subagentsExpanded ? rows : QVariantList()},
        {QStringLiteral("accessibleName"),
         format(agents.size() == 1 ? "%lld sous-agent" : "%lld sous-agents", {qint64(agents.size())})},
        {QStringLiteral("accessibleValue"), localized(m_subagentsExpanded ? "Développé" : "Réduit")}};

    // Only what changed is announced: the view's lists are rebuilt from these maps.
    bool changed = false;
    // A map added to the sections must be listed here as well, or its new value is never stored or
    // announced.
    const std::pair<QVariantMap*, const QVariantMap*> groups[] = {
        {&m_schedule, &schedule}, {&m_header, &header}, {&m_summary, &summary},
        {&m_outputs, &outputs},   {&m_subagents, &subagents}};
    for (auto [field, value] : groups) {
        if (*field == *value) continue;
        *field = *value;
        changed = true;
    }
    if (changed) Q_EMIT sectionsChanged();
}

// The expanded flag has no signal of its own. Its flip changes accessibleValue, so
// rebuildSections() finds a difference and emits sectionsChanged.
void ChangeRailState::setSubagentsExpanded(bool expanded)
{
    if (expanded == m_subagentsExpanded) return;
    m_subagentsExpanded = expanded;
    rebuildSections();
}

// As with the subagents, the changed toggle text is what makes rebuildSources() emit, even when
// the rows stay the same.
void ChangeRailState::setSourcesExpanded(bool expanded)
{
    if (expanded == m_sourcesExpanded) return;
    m_sourcesExpanded = expanded;
    rebuildSources();
}

// Gives a quick answer from the messages already in memory; the full read replaces this list when
// it finishes.
void ChangeRailState::collectLoadedSources()
{
    m_sourceItems = ChangeRail::collectSources(m_values.messages, m_values.attachmentsByMessage, m_threadID);
    rebuildSources();
}

// Judges the page by its last message alone.
bool ChangeRailState::pageIsThisChats() const
{
    // While a chat opens its page is empty, then still the chat left's: a read of the whole chat
    // started then would be made again, whole, once the page is in.
    return !m_values.messages.isEmpty() && m_values.messages.last().threadID == m_threadID;
}

// Reads the sources of the whole chat off the main thread. The worker gets copies of the path, the
// thread ID and both markers, because the members may change while it runs.
void ChangeRailState::startFullSourceRead()
{
    if (m_threadID.isEmpty()) return;
    // Each start invalidates the reads before it: if read 4 finishes after read 5 has begun, 4 no
    // longer equals the counter and its result is dropped.
    const quint64 generation = ++m_sourceGeneration;
    const QString revision = m_lastSourceRevision;
    const QString path = m_databasePath.isEmpty() ? Database::defaultPath() : m_databasePath;
    const QString threadID = m_threadID;
    std::shared_ptr<bool> alive = m_alive;
    utilityPool().start([this, alive, generation, revision, path, threadID] {
        // An empty optional is discarded later, which keeps the sources of the loaded page. An
        // empty list is a valid answer and does clear them.
        std::optional<QList<RailSource>> sources = ChangeRail::loadChatSources(path, threadID);
        // Members are touched, and signals emitted, on the main thread only, so the result is
        // posted back before it is checked.
        postToMain([this, alive, generation, revision, sources = std::move(sources)] {
            // A read for an older page, another chat or a card no longer shown is dropped.
            if (!*alive || !sources || generation != m_sourceGeneration || revision != m_lastSourceRevision) return;
            m_sourceItems = *sources;
            rebuildSources();
        });
    });
}

void ChangeRailState::rebuildSources()
{
    // Captures alone are enough to show the section, which is why rebuildCaptures() ends by
    // calling this method.
    const bool hasCapture = m_watcher && (!m_watcher->latestImage().isNull() || !m_watcher->recentCaptures().isEmpty());
    QVariantList rows;
    // Collapsed, seven sources give three rows and two sources give two, while count reports the
    // full number. The explicit type is needed because the limit is an int and size() is a
    // qsizetype.
    const qsizetype shown = m_sourcesExpanded ? m_sourceItems.size()
                                              : std::min<qsizetype>(collapsedSourceCount, m_sourceItems.size());
    for (qsizetype i = 0; i < shown; ++i) {
        const RailSource& source = m_sourceItems.at(i);
        rows.append(QVariantMap{{QStringLiteral("id"), source.id},
                                {QStringLiteral("title"), source.title},
                                {QStringLiteral("target"), source.target},
                                {QStringLiteral("isFile"), source.isFile},
                                {QStringLiteral("isPhoto"), source.isFile && source.symbol == QLatin1String("photo")},
                                {QStringLiteral("symbol"), source.symbol},
                                {QStringLiteral("hint"), localized(source.isFile ? "Ouvrir le fichier" : "Ouvrir le lien")}});
    }
    const bool toggle = m_sourceItems.size() > collapsedSourceCount;
    const QVariantMap sources{
        {QStringLiteral("shown"), !m_sourceItems.isEmpty() || hasCapture},
        {QStringLiteral("rows"), rows},
        {QStringLiteral("count"), qint64(m_sourceItems.size())},
        {QStringLiteral("toggleShown"), toggle},
        {QStringLiteral("toggleText"), localized(m_sourcesExpanded ? "Afficher moins" : "Tout afficher")},
        {QStringLiteral("toggleAccessibleName"), m_sourcesExpanded ? localized("Réduire les sources")
                                                                   : format("Afficher les %lld sources",
                                                                            {qint64(m_sourceItems.size())})}};
    // Keeps the view's rows from being rebuilt when a full read finds what the loaded page had
    // already given.
    if (sources == m_sources) return;
    m_sources = sources;
    Q_EMIT sourcesChanged();
}

// Takes the time from the file name, not from the file's own dates. Dividing as a double keeps the
// fraction, so 1500 ms becomes 1.5 s; a name without a time gets the fixed text.
QString ChangeRailState::captureRowLabel(const QString& path)
{
    const std::optional<qint64> millis = ChangeRail::captureMillis(QFileInfo(path).fileName());
    const QString when = millis ? ZudevLocalization::abbreviatedDateTime(Date::fromSecondsSince1970(double(*millis) / 1000))
                                : QStringLiteral("du Mac");
    return format("Capture d’écran %@", {when});
}

void ChangeRailState::rebuildCaptures()
{
    QVariantList rows;
    if (m_watcher) {
        for (const QString& path : m_watcher->recentCaptures())
            rows.append(QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("label"), captureRowLabel(path)}});
    }
    const QImage image = captureImage();
    // The aspect is height over width, so 1600 by 1000 pixels gives 0.625. A null image has width
    // 0 and would divide by zero, hence the fixed 0.0.
    m_captures = {{QStringLiteral("hasImage"), !image.isNull()},
                  {QStringLiteral("aspect"), image.isNull() ? 0.0 : double(image.height()) / image.width()},
                  {QStringLiteral("title"), localized(busy() ? "Capture de fenêtre en direct" : "Dernière capture de fenêtre")},
                  {QStringLiteral("rows"), rows}};
    // Emitted without comparing the maps: the picture itself isn't in them, so a new image of the
    // same size would otherwise go unnoticed.
    Q_EMIT capturesChanged();
    rebuildSources();
}

QImage ChangeRailState::captureImage() const { return m_watcher ? m_watcher->latestImage() : QImage(); }

void ChangeRailState::startWatchingCaptures()
{
    // The old watcher goes first, so a chat on a remote or unknown host ends up with none rather
    // than with the previous chat's.
    m_watcher.reset();
    const ChangeRailInputs& inputs = m_values.inputs;
    // Only this machine's captures are on this machine.
    if (inputs.thread && inputs.host && !inputs.host->sshAlias) {
        // The busy flag is passed as a function, so the watcher reads its current value each time.
        // The watcher is declared after m_values and destroyed before it, which keeps that read
        // valid.
        m_watcher = std::make_unique<CaptureWatcher>(computerCaptureDirectory(inputs.thread->id),
                                                     [this] { return m_values.inputs.busy; });
        // Both connections are made before start(), so a signal emitted during the start isn't
        // lost.
        connect(m_watcher.get(), &CaptureWatcher::recentCapturesChanged, this, &ChangeRailState::rebuildCaptures);
        connect(m_watcher.get(), &CaptureWatcher::latestChanged, this, &ChangeRailState::rebuildCaptures);
        m_watcher->start();
    }
    // Runs with or without a watcher, which also clears the image and rows of the chat just left.
    rebuildCaptures();
}

// Without a thread there is no path to act on. The host is tested again for row 1, as the index
// comes from the view; other indexes do nothing.
void ChangeRailState::chooseMenuItem(int index)
{
    const std::optional<ChatThread>& thread = m_values.inputs.thread;
    if (!thread) return;
    if (index == 0) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(thread->workDirectory);
        }
    } else if (index == 1 && m_values.inputs.host && !m_values.inputs.host->sshAlias) {
        SafeFileOpener::reveal(thread->workDirectory);
    }
}

// The view passes only an ID, and the target is looked up in m_sourceItems. An ID no longer in the
// list opens nothing, and with duplicates the first match wins.
void ChangeRailState::openSource(const QString& id)
{
    for (const RailSource& source : m_sourceItems) {
        if (source.id != id) continue;
        if (source.isFile) {
            SafeFileOpener::open(source.target);
        } else {
            const QUrl url(source.target, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (url.isValid() && !url.host().isEmpty() &&
                (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
                ExternalUrlOpener::open(url);
        }
        return;
    }
}

// The folder is worked out from the thread ID, so this doesn't depend on a running watcher.
void ChangeRailState::openLatestCapture()
{
    if (!m_values.inputs.thread) return;
    SafeFileOpener::open(QDir(computerCaptureDirectory(m_values.inputs.thread->id)).filePath(QStringLiteral("latest.png")));
}

// The path comes from the view, so the watched folder is handed over with it. With no watcher
// there is no folder to give, and nothing opens.
void ChangeRailState::openCapture(const QString& path)
{
    if (!m_watcher) return;
    SafeFileOpener::open(path, m_watcher->folder());
}
