/*
 * Holds the state behind the sidebar and carries out its actions. Requests arrive as string keys
 * or ids, are looked up again in the current model, and are passed on to the model, the view state
 * or the rows model. Signals flow the other way: the model's busy chats and the view's sheets are
 * reduced to a few cached values, and changed() is emitted when one of these moves. Menus are
 * built on request as lists of maps whose action strings identify the choice. Without a model,
 * lookups find nothing and the actions that depend on them do nothing.
 */
#include "window/sidebar/SidebarState.h"

#include "state/AppModel.h"
#include "window/layout/ContentView.h"

namespace {
// One menu line as a map. The action string identifies the choice, so it stays the same when the
// title changes, as with "pin" under both "Épingler" and "Désépingler".
QVariantMap entry(const QString& title, const QString& symbol, const QString& action)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("symbol"), symbol}, {QStringLiteral("action"), action}};
}

QVariantMap divider() { return {{QStringLiteral("divider"), true}}; }
} // namespace

// The view is the QObject parent, so this object is destroyed with it at the latest; the rows
// model is in turn a child of this object.
SidebarState::SidebarState(ContentViewState* view)
    : QObject(view), m_view(view), m_rows(new SidebarRowsModel(this))
{
    connect(view, &ContentViewState::changed, this, &SidebarState::viewChanged);
}

void SidebarState::setModel(AppModel* model)
{
    if (m_model == model) return;
    // Drops every connection from the old model to this object, lambdas included, since they were
    // connected with this as context. Otherwise a signal from the old model would still edit
    // m_busy, which now describes the new one. The connection to the view is untouched.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_rows->setModel(model);
    // Starts from the chats already running. With an empty set, the end of a turn begun earlier
    // would compare as no change and be dropped below.
    m_busy = model ? model->busyThreads() : QSet<QString>();
    if (model) {
        // The badge and the running chats change only when a chat starts or ends a turn.
        connect(model, &AppModel::chatStateChanged, this, [this](const QString& threadID) {
            // The signal may come without a change of busy state, so the new state is compared
            // with the cached one. For a chat already in m_busy that is still busy, nothing is
            // emitted.
            const bool busy = m_model->isBusy(threadID);
            if (busy == m_busy.contains(threadID)) return;
            if (busy) m_busy.insert(threadID);
            else m_busy.remove(threadID);
            Q_EMIT changed();
        });
        // The running chats carry titles read from the model's threads, so a change there can
        // alter the list although m_busy stays the same. With no busy chat the list is empty
        // either way.
        connect(model, &AppModel::threadsChanged, this, [this] {
            if (!m_busy.isEmpty()) Q_EMIT changed();
        });
    }
    viewChanged();
}

void SidebarState::viewChanged()
{
    // No chat row is drawn as selected while the new-chat sheet or the shared chats are shown.
    const bool showsChat = !m_view->showNewChat() && !m_view->showSharedChats() && m_model;
    // showsChat includes the test for a model, so m_model is dereferenced only when there is one.
    m_rows->setSelectedThreadID(showsChat ? m_model->selectedThreadID().value_or(QString()) : QString());
    // The view's signal covers more than this object exposes; changed() follows only when
    // enabled() differs from its cached value.
    if (enabled() == m_enabled) return;
    m_enabled = enabled();
    Q_EMIT changed();
}

void SidebarState::setMenuPresented(bool presented)
{
    if (presented == m_menuPresented) return;
    m_menuPresented = presented;
    Q_EMIT changed();
}

void SidebarState::setActivityPresented(bool presented)
{
    if (presented == m_activityPresented) return;
    m_activityPresented = presented;
    Q_EMIT changed();
}

bool SidebarState::hasBusyChats() const { return !m_busy.isEmpty(); }

QVariantList SidebarState::runningChats() const
{
    QVariantList chats;
    if (!m_model) return chats;
    if (m_busy.isEmpty()) return chats;
    // The result follows the order of the model's threads, not that of the set, which has none. A
    // busy id without a matching thread is left out.
    for (const ChatThread& thread : m_model->threads()) {
        if (!m_busy.contains(thread.id)) continue;
        chats.append(QVariantMap{{QStringLiteral("threadID"), thread.id}, {QStringLiteral("title"), singleLine(thread.title)}});
    }
    return chats;
}

bool SidebarState::enabled() const { return !m_view->newChatCreating(); }

void SidebarState::chooseMenuEntry(const QString& entry)
{
    setMenuPresented(false);
    if (entry == QLatin1String("newChat")) m_view->openNewChat(std::nullopt);
    else if (entry == QLatin1String("search")) m_view->openSearch();
    else if (entry == QLatin1String("settings")) m_view->setShowManage(true);
}

void SidebarState::chooseRunningChat(const QString& threadID)
{
    setActivityPresented(false);
    m_view->setShowNewChat(false);
    if (m_model) m_model->selectThread(threadID);
}

// Returns a copy, so the caller's group doesn't change or dangle when the model rebuilds its
// groups. An unknown key gives nullopt.
std::optional<ProjectGroup> SidebarState::project(const QString& projectKey) const
{
    if (!m_model) return std::nullopt;
    for (const ProjectGroup& group : m_model->projectGroups())
        if (group.id() == projectKey) return group;
    return std::nullopt;
}

std::optional<ChatThread> SidebarState::thread(const QString& threadID) const
{
    if (!m_model) return std::nullopt;
    for (const ChatThread& thread : m_model->threads())
        if (thread.id == threadID) return thread;
    return std::nullopt;
}

void SidebarState::toggleProject(const QString& projectKey)
{
    QSet<QString> collapsed = m_rows->collapsed();
    // QSet::remove returns whether the key was there, so one call both tests and expands. With {a,
    // b}, toggling a gives {b}, while toggling c gives {a, b, c}.
    if (!collapsed.remove(projectKey)) collapsed.insert(projectKey);
    m_rows->setCollapsed(collapsed);
}

void SidebarState::newChatInProject(const QString& projectKey)
{
    if (const std::optional<ProjectGroup> group = project(projectKey)) m_view->openNewChat(*group);
}

// Edits a copy of the group's settings, or of the defaults if it has none yet, and saves it whole.
// Needs a model: callers pass a group from project(), which finds one only when m_model is set.
void SidebarState::saveConfiguration(const ProjectGroup& group,
                                     const std::function<void(ProjectConfiguration&)>& change)
{
    ProjectConfiguration configuration = group.configuration.value_or(AppModel::defaultProjectConfiguration(group));
    change(configuration);
    // A refusal is shown by the model; the rows keep what they showed.
    m_model->saveProject(configuration);
}

void SidebarState::toggleProjectPin(const QString& projectKey)
{
    if (const std::optional<ProjectGroup> group = project(projectKey))
        saveConfiguration(*group, [](ProjectConfiguration& configuration) { configuration.isPinned = !configuration.isPinned; });
}

void SidebarState::editProject(const QString& projectKey)
{
    if (const std::optional<ProjectGroup> group = project(projectKey)) m_view->setEditingProject(*group);
}

void SidebarState::setProjectSection(const QString& projectKey, const QString& section)
{
    // Capturing section by reference works because saveConfiguration calls the function before it
    // returns and doesn't keep it.
    if (const std::optional<ProjectGroup> group = project(projectKey))
        saveConfiguration(*group, [&](ProjectConfiguration& configuration) { configuration.section = section; });
}

void SidebarState::editProjectConnection()
{
    m_view->setManageInitialTab(QStringLiteral("Connexions"));
    m_view->setShowManage(true);
}

void SidebarState::archiveProject(const QString& projectKey)
{
    if (const std::optional<ProjectGroup> group = project(projectKey)) m_view->setArchivingProject(*group);
}

void SidebarState::removeProject(const QString& projectKey)
{
    if (const std::optional<ProjectGroup> group = project(projectKey)) m_view->setRemovingProject(*group);
}

QVariantList SidebarState::projectMenuEntries(const QString& projectKey, bool showingSections) const
{
    const std::optional<ProjectGroup> group = project(projectKey);
    if (!group) return {};
    if (showingSections) {
        // A project without settings counts as being in "Projets", so that line gets the
        // checkmark.
        const QString current =
            group->configuration ? group->configuration->section : QStringLiteral("Projets");
        QVariantList entries{entry(QStringLiteral("Retour"), QStringLiteral("chevron.left"), QStringLiteral("back")),
                             divider()};
        for (const QString& name : {QStringLiteral("Projets"), QStringLiteral("Favoris")}) {
            // The section name travels inside the action, for example "section:Favoris".
            entries.append(entry(name, current == name ? QStringLiteral("checkmark") : QStringLiteral("rectangle"),
                                 QStringLiteral("section:") + name));
        }
        return entries;
    }
    const bool pinned = group->configuration && group->configuration->isPinned;
    QVariantList entries{
        entry(pinned ? QStringLiteral("Désépingler") : QStringLiteral("Épingler"), QStringLiteral("pin"),
              QStringLiteral("pin")),
        entry(QStringLiteral("Modifier"), QStringLiteral("gearshape"), QStringLiteral("edit")),
        divider(),
        entry(QStringLiteral("Section"), QStringLiteral("list.bullet"), QStringLiteral("sections")),
    };
    // Only a project whose host has an SSH alias offers the connection entry.
    if (group->host.sshAlias)
        entries.append(entry(QStringLiteral("Modifier la connexion…"), QStringLiteral("globe"),
                             QStringLiteral("connection")));
    entries.append(divider());
    entries.append(entry(QStringLiteral("Archiver les chats"), QStringLiteral("archivebox"), QStringLiteral("archive")));
    entries.append(divider());
    entries.append(entry(QStringLiteral("Supprimer le projet"), QStringLiteral("xmark"), QStringLiteral("remove")));
    return entries;
}

void SidebarState::selectThread(const QString& threadID)
{
    // While a new chat is being created, enabled() is false and the click is ignored, leaving the
    // sheet open and the selection as it was.
    if (!enabled()) return;
    m_view->setShowNewChat(false);
    if (m_model) m_model->selectThread(threadID);
}

void SidebarState::renameThread(const QString& threadID)
{
    if (const std::optional<ChatThread> chat = thread(threadID)) m_view->setRenamingThread(*chat);
}

void SidebarState::toggleThreadPin(const QString& threadID)
{
    // A chat is found only through the model, so m_model is set whenever this call is reached.
    if (const std::optional<ChatThread> chat = thread(threadID)) m_model->setThreadPinned(chat->id, !chat->isPinned);
}

void SidebarState::toggleThreadCloud(const QString& threadID)
{
    if (!thread(threadID)) return;
    m_model->setThreadCloudRequested(threadID, !m_model->cloudRequestedThreadIDs().contains(threadID));
}

void SidebarState::deleteThread(const QString& threadID)
{
    if (const std::optional<ChatThread> chat = thread(threadID)) m_view->archiveThreadFromSidebar(*chat);
}

QVariantList SidebarState::threadMenuEntries(const QString& threadID) const
{
    const std::optional<ChatThread> chat = thread(threadID);
    if (!chat) return {};
    const bool cloud = m_model->cloudRequestedThreadIDs().contains(threadID);
    return {entry(QStringLiteral("Renommer…"), QStringLiteral("pencil"), QStringLiteral("rename")),
            entry(chat->isPinned ? QStringLiteral("Désépingler") : QStringLiteral("Épingler"), QStringLiteral("pin"),
                  QStringLiteral("pin")),
            entry(QStringLiteral("Cloud"), cloud ? QStringLiteral("cloud.fill") : QStringLiteral("cloud"),
                  QStringLiteral("cloud")),
            divider(),
            entry(QStringLiteral("Supprimer"), QStringLiteral("trash"), QStringLiteral("delete"))};
}
