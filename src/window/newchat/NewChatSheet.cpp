/*
 * Holds the choices made for a new chat (account, machine, folder, model, prompt, attachments) and
 * turns them into a chat with its first message. changed() is the common signal: it refreshes the
 * model picker and, while their popover shows, the project rows. appear() fills the fields once,
 * and createChat() passes them to AppModel, either directly or through a worktree made
 * asynchronously. Worktree, folder panel and attachment callbacks can arrive after the sheet has
 * gone, so they check a shared NewChatLifetime. disappear() marks that lifetime as ended and
 * settles what becomes of the copied files.
 */
#include "window/newchat/NewChatSheet.h"

#include "app/ZudevLocalization.h"
#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "platform/TextSearch.h"
#include "runtime/openrouter/ImageGeneration.h"
#include "settings/newchat/NewChatDefaults.h"
#include "state/AppModel.h"
#include "state/chats/AttachmentCopyQueue.h"
#include "state/chats/Attachments.h"
#include "window/composer/ComposerDropTarget.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>

namespace {
// The root folder doubles as the choice of working without a project, so it is compared with this
// constant throughout and gets a title of its own.
const QString noProject = QStringLiteral("/");

// Trailing slashes go first, because the last section of a path ending in one is empty:
// "/home/me/app//" gives "app". A path made of slashes alone comes down to "/" and is returned as
// such.
QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    if (trimmed == noProject) return trimmed;
    return trimmed.section(u'/', -1);
}

QString providerWord(Provider provider)
{
    switch (provider) {
    case Provider::ravev:
        return QStringLiteral("Ravev");
    case Provider::claude:
        return QStringLiteral("Claude");
    case Provider::openrouter:
        return QStringLiteral("OpenRouter");
    }
    // Reached only by a value outside the enum. The switch has no default, which lets compilers
    // warn when a provider is added without its word.
    return {};
}

QString providerSymbol(Provider provider)
{
    switch (provider) {
    case Provider::ravev:
        return QStringLiteral("sparkle");
    case Provider::claude:
        return QStringLiteral("asterisk");
    case Provider::openrouter:
        return QStringLiteral("network");
    }
    return {};
}

// An sshAlias is what makes a host remote in this code; selectedHostIsLocal() and
// refreshProjectRows() go by the same test.
QString hostSymbol(const Host& host)
{
    return host.sshAlias ? QStringLiteral("server.rack") : QStringLiteral("laptopcomputer");
}
} // namespace

// Projects

QString NewChatProject::id() const { return hostID + QChar(0) + directory; }

QString NewChatProject::title() const
{
    return directory == noProject ? QStringLiteral("Sans projet") : lastComponent(directory);
}

// Keeps "/" on whichever machine is picked, and keeps an absolute folder when the machine stays
// the same. Otherwise a path from one machine means little on another, so the folder of the newest
// unarchived chat there is taken, or the host's own folder when it has none.
QString directoryForNewChatHost(const Host& host, const QString& currentHostID, const QString& currentDirectory,
                                const QList<ChatThread>& threads)
{
    if (currentDirectory == noProject) return noProject;
    if (host.id == currentHostID && currentDirectory.startsWith(u'/')) return currentDirectory;
    const ChatThread* newest = nullptr;
    for (const ChatThread& thread : threads) {
        if (thread.hostID != host.id || thread.archivedAt) continue;
        // The strict comparison keeps the first of several chats with the same date.
        if (!newest || thread.updatedAt > newest->updatedAt) newest = &thread;
    }
    return newest ? newest->workDirectory : host.workDirectory;
}

namespace NewChatSheet {

// The order of the list comes from the order of the passes: "/" for each host, then folders of
// open chats from newest to oldest, then the hosts' own folders. The folder now typed is put in
// front if the passes did not list it.
QList<NewChatProject> projects(const QList<Host>& hosts, const QList<ChatThread>& threads,
                               const std::optional<Host>& selectedHost, const QString& directory)
{
    QList<NewChatProject> list;
    QSet<QString> seen;
    // The first mention of a folder fixes its place, and later ones are dropped. The key includes
    // the host, so the same path on two machines gives two entries.
    const auto add = [&](const NewChatProject& project) {
        const QString id = project.id();
        if (seen.contains(id)) return;
        seen.insert(id);
        list.append(project);
    };
    // Points into `hosts`, which must stay unchanged while the list is built. Should two hosts
    // share an id, the first one counts.
    QHash<QString, const Host*> hostsByID;
    for (const Host& host : hosts) {
        if (!hostsByID.contains(host.id)) hostsByID.insert(host.id, &host);
        add({host.id, host.name, noProject});
    }
    QList<const ChatThread*> open;
    for (const ChatThread& thread : threads)
        if (!thread.archivedAt) open.append(&thread);
    // Strictly newer, as the sorting functions require of a comparison. With the stable sort,
    // chats of equal date keep the order they came in.
    const auto newerFirst = [](const ChatThread* a, const ChatThread* b) { return a->updatedAt > b->updatedAt; };
    // The store gives them newest first already.
    if (!std::is_sorted(open.begin(), open.end(), newerFirst)) std::stable_sort(open.begin(), open.end(), newerFirst);
    // Thousands of chats share a few hundred folders: a folder already added is passed over
    // without making its key.
    QSet<std::pair<QString, QString>> added;
    for (const ChatThread* thread : open) {
        // The shortcut is for chats without a sourceDirectory. One that has it must go on, since
        // its source folder may still be new when its work folder is already listed.
        if (!thread->sourceDirectory && added.contains({thread->hostID, thread->workDirectory})) continue;
        const Host* host = hostsByID.value(thread->hostID);
        // A chat whose host is no longer known has no host name to show and gives no entry.
        if (!host) continue;
        if (!thread->sourceDirectory) added.insert({thread->hostID, thread->workDirectory});
        add({thread->hostID, host->name, thread->workDirectory});
        // A chat working in /w/a with /src/app as its source lists both folders, the work folder
        // first.
        if (thread->sourceDirectory && *thread->sourceDirectory != thread->workDirectory)
            add({thread->hostID, host->name, *thread->sourceDirectory});
    }
    for (const Host& host : hosts) add({host.id, host.name, host.workDirectory});
    const QString typed = directory.trimmed();
    if (selectedHost && !typed.isEmpty()) {
        const NewChatProject first{selectedHost->id, selectedHost->name, typed};
        // A folder that is already listed keeps its place instead of moving to the front. `seen`
        // need not learn the new key, as nothing is added after this.
        if (!seen.contains(first.id())) list.prepend(first);
    }
    return list;
}

// A project is kept when its title, its path or its host name matches, so typing a machine's name
// lists the folders on it. A blank search keeps the whole list.
QList<NewChatProject> filteredProjects(const QList<NewChatProject>& projects, const QString& search)
{
    const QString pattern = search.trimmed();
    if (pattern.isEmpty()) return projects;
    const LocalizedStandardSearch searcher(pattern);
    QList<NewChatProject> kept;
    for (const NewChatProject& project : projects)
        if (searcher.matches(project.title()) || searcher.matches(project.directory) ||
            searcher.matches(project.hostName))
            kept.append(project);
    return kept;
}

// Works on the raw text of the field, hence the trimming and the wording for an empty one, which
// NewChatProject::title() does not have.
QString selectedProjectName(const QString& directory)
{
    const QString trimmed = directory.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("un projet");
    if (trimmed == noProject) return QStringLiteral("Sans projet");
    return lastComponent(trimmed);
}

// Attachments can go without a prompt, but a prompt of spaces alone counts as empty. canCreate()
// asks for more in image mode.
bool canSubmitNewChat(const QString& prompt, int attachmentCount)
{
    return attachmentCount > 0 || !prompt.trimmed().isEmpty();
}

// "a/b.png" reaches ComposerDrop::fileName() as an empty name, while "b.png" is passed on
// unchanged; the format goes along in both cases.
QString dropFileName(const QString& suggestedName, const QString& format)
{
    // A name that could leave the drop folder, or that no file system takes, is not used.
    const bool unsafe = suggestedName.contains(u'/') || suggestedName.contains(QChar(0));
    return ComposerDrop::fileName(unsafe ? QString() : suggestedName, format);
}

} // namespace NewChatSheet

// Project rows

int NewChatProjectListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_projects.size());
}

QVariant NewChatProjectListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_projects.size()) return {};
    const NewChatProject& project = m_projects.at(index.row());
    switch (role) {
    case ProjectIDRole:
        return project.id();
    case TitleRole:
        return project.title();
    case SubtitleRole:
        return project.hostName + QStringLiteral(" · ") + project.directory;
    case SymbolRole:
        return m_remoteHostIDs.contains(project.hostID) ? QStringLiteral("server.rack") : QStringLiteral("folder");
    // Worked out from the ids at each read instead of being stored per row, which lets
    // setProjects() change the selection without a reset.
    case SelectedRole:
        return project.id() == m_selectedProjectID;
    default:
        return {};
    }
}

QHash<int, QByteArray> NewChatProjectListModel::roleNames() const
{
    return {{ProjectIDRole, "projectID"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {SymbolRole, "symbol"},
            {SelectedRole, "selected"}};
}

// Called on changed() while the popover shows, so it does as little as it can: nothing when all is
// equal, a role update when only the selection moved, and a full reset otherwise. A reset makes
// the view rebuild its rows.
void NewChatProjectListModel::setProjects(const QList<NewChatProject>& projects, const QSet<QString>& remoteHostIDs,
                                          const QString& selectedProjectID)
{
    if (projects == m_projects && remoteHostIDs == m_remoteHostIDs) {
        if (selectedProjectID == m_selectedProjectID) return;
        m_selectedProjectID = selectedProjectID;
        // All rows are announced, for the selected role alone, so the old and new selected rows
        // need not be searched for. An empty list has no last row to name.
        if (!m_projects.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_projects.size()) - 1), {SelectedRole});
        return;
    }
    // Compared before m_projects is replaced, and announced after the reset so that listeners read
    // the new count.
    const bool countChanges = projects.size() != m_projects.size();
    beginResetModel();
    m_projects = projects;
    m_remoteHostIDs = remoteHostIDs;
    m_selectedProjectID = selectedProjectID;
    endResetModel();
    if (countChanges) Q_EMIT countChanged();
}

// The sheet

NewChatSheetState::NewChatSheetState(QObject* parent)
    : QObject(parent),
      m_isDirectRequest(&ImageRequestIntent::isDirectRequest),
      m_dictation(new ComposerDictationService(this)),
      m_picker(new ModelPickerState(this)),
      m_attachments(new ComposerAttachmentStripModel(this)),
      m_projectRows(new NewChatProjectListModel(this))
{
    // The dictation state is part of canCreate(), so a change of it has to refresh whatever
    // depends on changed().
    connect(m_dictation, &ComposerDictationService::stateChanged, this, &NewChatSheetState::changed);
    connect(m_dictation, &ComposerDictationService::transcriptChanged, this,
            &NewChatSheetState::dictationTranscriptChanged);
    // The handlers are told apart by position: model chosen, effort chosen, catalogue refresh,
    // custom model.
    m_picker->setHandlers({
        [this](std::optional<QString> model) { setSelectedModelID(model); },
        [this](std::optional<QString> effort) { setSelectedEffort(effort); },
        [this] {
            if (!m_model) return;
            m_model->invalidateRavevModels(m_accountID, m_hostID);
            m_model->loadRavevModels(m_accountID, m_hostID);
        },
        [this] {
            // The editor opens with the current model id, or empty when the default model is in
            // use.
            update(m_customModelText, m_selectedModelID.value_or(QString()));
            setShowCustomModel(true);
        },
    });
    // Connected in the constructor, ahead of outside listeners, so the picker is already up to
    // date when they run. Nothing called from here may emit changed() again, or it would recurse.
    connect(this, &NewChatSheetState::changed, this, [this] {
        refreshPicker();
        // The project list reads every chat: it is made while its popover shows, and again
        // each time it opens.
        if (m_showProjectOptions) refreshProjectRows();
    });
}

NewChatSheetState::~NewChatSheetState()
{
    // Covers a sheet destroyed without being told to disappear: pending callbacks still find the
    // lifetime ended, and the copies are settled.
    if (!m_disappeared) disappear();
}

AppModel* NewChatSheetState::model() const { return m_model; }

void NewChatSheetState::setView(QObject* view)
{
    if (m_view == view) return;
    m_view = view;
    // Kept in the shared lifetime because worktreeCreated() may need it after this object is gone.
    // The view can go too, hence the QPointer.
    m_lifetime->creatingChange = [view = QPointer<QObject>(view)](bool creating) {
        if (view) view->setProperty("newChatCreating", creating);
    };
    Q_EMIT modelChanged();
}

void NewChatSheetState::setModel(AppModel* model)
{
    if (m_model == model) return;
    // Without this, a replaced model would go on dropping caches and emitting changed() here.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        // Hosts and chats are what the project list is built from, so its caches go before
        // changed() is emitted. Accounts and model catalogues do not enter that list and need the
        // signal alone.
        for (auto signal : {&AppModel::hostsChanged, &AppModel::threadsChanged})
            connect(m_model, signal, this, [this] {
                invalidateProjects();
                modelListsChanged();
            });
        for (auto signal : {&AppModel::accountsChanged, &AppModel::ravevModelsChanged})
            connect(m_model, signal, this, &NewChatSheetState::modelListsChanged);
    }
    invalidateProjects();
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

void NewChatSheetState::modelListsChanged() { Q_EMIT changed(); }

// Read by appear() when it fills the fields, so these have to be set before it runs. A value left
// out falls back to the defaults taken from the current chat and host.
void NewChatSheetState::setPreferred(std::optional<QString> accountID, std::optional<QString> hostID,
                                     std::optional<QString> directory)
{
    m_preferredAccountID = std::move(accountID);
    m_preferredHostID = std::move(hostID);
    m_preferredDirectory = std::move(directory);
}

void NewChatSheetState::setPreferredAccountIDValue(const QString& id)
{
    // An empty string clears the preference, so that appear() goes on to its defaults instead of
    // selecting an account with an empty id.
    m_preferredAccountID = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

void NewChatSheetState::setPreferredHostIDValue(const QString& id)
{
    m_preferredHostID = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

void NewChatSheetState::setPreferredDirectoryValue(const QString& directory)
{
    m_preferredDirectory = directory.isEmpty() ? std::nullopt : std::optional<QString>(directory);
}

// Fields and their change rules

void NewChatSheetState::setPrompt(const QString& prompt)
{
    if (m_prompt == prompt) return;
    m_prompt = prompt;
    // Emptying the prompt forgets that image mode was dismissed, so the next direct request can
    // switch it on again. Changing the text does not switch the mode off.
    if (m_prompt.isEmpty()) m_imageModeDismissed = false;
    else if (!m_imageMode && !m_imageModeDismissed && isDirectRequest(m_prompt)) m_imageMode = true;
    Q_EMIT promptChanged();
    Q_EMIT changed();
}

void NewChatSheetState::setAccountID(const QString& id)
{
    if (m_accountID == id) return;
    m_accountID = id;
    accountOrHostChanged();
}

void NewChatSheetState::setHostID(const QString& id)
{
    if (m_hostID == id) return;
    m_hostID = id;
    // The error was about a path on the former machine and says nothing about the new one.
    m_typedDirectoryError.clear();
    // Has to come before accountOrHostChanged(), whose changed() may rebuild the project rows at
    // once and would read the old caches.
    invalidateProjects();
    accountOrHostChanged();
}

// Runs after the new id is stored, since it reads both ids. Models and efforts belong to an
// account on a machine, so the choices return to their starting values and the catalogue for the
// new pair is requested.
void NewChatSheetState::accountOrHostChanged()
{
    m_validationError.reset();
    m_selectedModelID = initialModelSelection(m_accountID);
    m_selectedEffort.reset();
    if (m_model) m_model->loadRavevModels(m_accountID, m_hostID);
    Q_EMIT changed();
}

void NewChatSheetState::setDirectory(const QString& directory)
{
    if (m_directory == directory) return;
    m_directory = directory;
    m_validationError.reset();
    m_typedDirectoryError.clear();
    // The project list can hold the current folder as its first entry, so it depends on
    // m_directory.
    invalidateProjects();
    Q_EMIT changed();
}

void NewChatSheetState::typeDirectory(const QString& text)
{
    // A folder that is not there would be listed as a project and make a chat that no turn can
    // work in.
    const QString path = text.trimmed();
    // Checked for the local machine alone; a path on a remote host cannot be looked up here and is
    // accepted as typed. A relative path such as "src" is refused even if it exists. On refusal
    // m_directory keeps its former value.
    if (!path.isEmpty() && selectedHostIsLocal() && !(QDir::isAbsolutePath(path) && QFileInfo(path).isDir())) {
        update(m_typedDirectoryError, missingFolderText(path));
        return;
    }
    // Cleared here as well, because setDirectory() returns early when the folder is the one
    // already set, which would leave an old error showing.
    update(m_typedDirectoryError, QString());
    setDirectory(text);
}

void NewChatSheetState::setMakeWorktree(bool on) { update(m_makeWorktree, on); }

void NewChatSheetState::setProjectSearch(const QString& search)
{
    if (m_projectSearch == search) return;
    m_projectSearch = search;
    // The search narrows the list without changing it, so m_projects stays and just the filtered
    // copy is made again.
    m_filteredProjects.reset();
    Q_EMIT changed();
}

void NewChatSheetState::setSelectedModelID(const std::optional<QString>& id) { update(m_selectedModelID, id); }

void NewChatSheetState::setSelectedEffort(const std::optional<QString>& effort) { update(m_selectedEffort, effort); }

void NewChatSheetState::setImageMode(bool on)
{
    if (m_imageMode == on) return;
    // Switched off over a typed prompt: the prompt no longer switches it on by itself.
    if (!on && !m_prompt.isEmpty()) m_imageModeDismissed = true;
    m_imageMode = on;
    // Readiness does not outlast the mode: after switching back on, canCreate() waits until
    // m_imageReady is set again.
    if (!on) m_imageReady = false;
    Q_EMIT changed();
}

void NewChatSheetState::setImageAspectRatioValue(const QString& ratio)
{
    setImageAspectRatio(ratio.isEmpty() ? std::nullopt : std::optional<QString>(ratio));
}

void NewChatSheetState::setCreating(bool creating) { update(m_creating, creating); }

bool NewChatSheetState::dictationBusy() const
{
    // Any state but idle counts, so creation also stays blocked while a stopped dictation is still
    // finishing.
    return m_dictation->state() != ComposerDictationService::State::idle;
}

bool NewChatSheetState::isDirectRequest(const QString& text) const
{
    // The test is held as a function that can be replaced; with none set, no prompt counts as a
    // direct request.
    return m_isDirectRequest && m_isDirectRequest(text);
}

// Derived values

std::optional<Host> NewChatSheetState::selectedHost() const
{
    if (!m_model) return std::nullopt;
    // Looked up by id at each call, so a host removed from the model gives nothing here, which
    // makes canCreate() false without the id being cleared.
    for (const Host& host : m_model->hosts())
        if (host.id == m_hostID) return host;
    return std::nullopt;
}

std::optional<Account> NewChatSheetState::selectedAccount() const
{
    if (!m_model) return std::nullopt;
    for (const Account& account : m_model->accounts())
        if (account.id == m_accountID) return account;
    return std::nullopt;
}

// Must be built exactly like NewChatProject::id(), as the selected row is found by comparing the
// two. The zero character cannot occur in a path, so host and folder cannot run together.
QString NewChatSheetState::selectedProjectID() const { return m_hostID + QChar(0) + m_directory; }

QString NewChatSheetState::modelCatalogKey() const { return m_accountID + u':' + m_hostID; }

QString NewChatSheetState::selectedModelTitle() const
{
    const QList<ModelOption> options =
        m_model ? m_model->ravevModelOptions(m_accountID, m_hostID) : QList<ModelOption>();
    if (m_selectedModelID) {
        for (const ModelOption& option : options)
            if (option.id == *m_selectedModelID) return option.name;
        // Reached for a model typed by hand, or while the catalogue is not loaded or no longer has
        // it.
        return ComposerModelPicker::readableModelName(*m_selectedModelID);
    }
    const std::optional<Account> account = selectedAccount();
    // With no model chosen, the option marked as default gives the title. Claude accounts are left
    // out and get a fixed name below, in line with the "sonnet" that initialModelSelection() gives
    // them.
    if (account && account->provider != Provider::claude) {
        for (const ModelOption& option : options)
            if (option.isDefault) return option.name;
    }
    if (account && account->provider == Provider::claude) return QStringLiteral("Claude Sonnet");
    return ZudevLocalization::string(QStringLiteral("Modèle par défaut"));
}

// Measures the control as it will be shown: the chosen effort or else the default one, and whether
// the model has efforts to choose from at all.
double NewChatSheetState::modelMenuWidth() const
{
    if (!m_model) return ComposerModelPicker::controlWidth(selectedModelTitle(), m_selectedEffort, false);
    const std::optional<QString> effort = m_selectedEffort
        ? m_selectedEffort
        : m_model->defaultReasoningEffort(m_accountID, m_hostID, m_selectedModelID);
    return ComposerModelPicker::controlWidth(
        selectedModelTitle(), effort, !m_model->effortOptions(m_accountID, m_hostID, m_selectedModelID).isEmpty());
}

// Claude accounts start on an explicit model; for the others nothing is selected, which stands for
// the default model.
std::optional<QString> NewChatSheetState::initialModelSelection(const QString& accountID) const
{
    if (!m_model) return std::nullopt;
    for (const Account& account : m_model->accounts())
        if (account.id == accountID)
            return account.provider == Provider::claude ? std::optional<QString>(QStringLiteral("sonnet"))
                                                        : std::nullopt;
    return std::nullopt;
}

// Built on first use and kept until invalidateProjects(). The reference points into that cache, so
// it must not be held across a setter that drops it; chooseProject() takes a copy for this reason.
const QList<NewChatProject>& NewChatSheetState::projects() const
{
    if (!m_projects)
        m_projects = m_model ? NewChatSheet::projects(m_model->hosts(), m_model->threads(), selectedHost(), m_directory)
                             : QList<NewChatProject>();
    return *m_projects;
}

const QList<NewChatProject>& NewChatSheetState::filteredProjects() const
{
    if (!m_filteredProjects) m_filteredProjects = NewChatSheet::filteredProjects(projects(), m_projectSearch);
    return *m_filteredProjects;
}

// The two caches go together, because the filtered list is made from the full one.
void NewChatSheetState::invalidateProjects()
{
    m_projects.reset();
    m_filteredProjects.reset();
}

bool NewChatSheetState::canCreate() const
{
    if (m_creating || dictationBusy() || !selectedAccount() || !selectedHost()) return false;
    // The folder must be absolute once trimmed. "/" passes, so a chat without a project can be
    // created.
    if (!m_directory.trimmed().startsWith(u'/')) return false;
    if (m_imageMode) {
        // Image mode is stricter than a plain chat: it needs a written prompt even when there are
        // attachments, and a single attachment that is not an image blocks creation.
        if (!m_imageReady || m_imageModelID.isEmpty() || m_prompt.trimmed().isEmpty()) return false;
        for (const DraftAttachment& attachment : m_pendingAttachments)
            if (!attachment.mimeType.startsWith(QLatin1String("image/"))) return false;
    }
    return NewChatSheet::canSubmitNewChat(m_prompt, int(m_pendingAttachments.size()));
}

QString NewChatSheetState::promptPlaceholder() const
{
    if (m_imageMode) return QStringLiteral("Décris l’image à créer…");
    return ZudevLocalization::string(QStringLiteral("Que voulez-vous faire ?"));
}

bool NewChatSheetState::selectedHostIsLocal() const
{
    const std::optional<Host> host = selectedHost();
    // False as well when no host is selected, so typeDirectory() then checks nothing.
    return host && !host->sshAlias;
}

QString NewChatSheetState::accountSymbol() const
{
    const std::optional<Account> account = selectedAccount();
    return account ? providerSymbol(account->provider) : QStringLiteral("person.crop.circle");
}

QString NewChatSheetState::accountTitle() const
{
    const std::optional<Account> account = selectedAccount();
    return account ? providerWord(account->provider) + QStringLiteral(" · ") + account->name
                   : QStringLiteral("Choisir un compte");
}

QString NewChatSheetState::environmentSymbol() const
{
    // The worktree choice hides the kind of machine, which environmentTitle() still names.
    if (m_makeWorktree) return QStringLiteral("arrow.triangle.branch");
    const std::optional<Host> host = selectedHost();
    return host ? hostSymbol(*host) : QStringLiteral("laptopcomputer");
}

QString NewChatSheetState::environmentTitle() const
{
    const std::optional<Host> host = selectedHost();
    return host ? host->name : ZudevLocalization::string(QStringLiteral("Machine"));
}

QString NewChatSheetState::folderEntryTitle() const
{
    const std::optional<Host> host = selectedHost();
    return host && host->sshAlias ? QStringLiteral("Dossier distant") : QStringLiteral("Dossier local");
}

QString NewChatSheetState::folderEntrySymbol() const
{
    const std::optional<Host> host = selectedHost();
    return host ? hostSymbol(*host) : QStringLiteral("laptopcomputer");
}

QVariantList NewChatSheetState::accountRows() const
{
    QVariantList rows;
    if (!m_model) return rows;
    for (const Account& account : m_model->accounts())
        rows.append(QVariantMap{{QStringLiteral("id"), account.id},
                                {QStringLiteral("symbol"), providerSymbol(account.provider)},
                                {QStringLiteral("title"), localized(providerWord(account.provider) + QStringLiteral(" · ") + account.name)},
                                {QStringLiteral("selected"), account.id == m_accountID}});
    return rows;
}

QVariantList NewChatSheetState::hostRows() const
{
    QVariantList rows;
    if (!m_model) return rows;
    for (const Host& host : m_model->hosts())
        rows.append(QVariantMap{{QStringLiteral("id"), host.id},
                                {QStringLiteral("symbol"), hostSymbol(host)},
                                {QStringLiteral("title"), localized(host.name)},
                                {QStringLiteral("selected"), host.id == m_hostID}});
    return rows;
}

QString NewChatSheetState::localized(const QString& text) const { return ZudevLocalization::string(text); }

void NewChatSheetState::refreshProjectRows()
{
    // A machine reached over ssh, or one that is gone, shows a server.
    QSet<QString> local;
    if (m_model)
        for (const Host& host : m_model->hosts())
            if (!host.sshAlias) local.insert(host.id);
    QSet<QString> remote;
    for (const NewChatProject& project : filteredProjects())
        if (!local.contains(project.hostID)) remote.insert(project.hostID);
    // setProjects() compares with what it holds, so the view's rows are rebuilt for a real
    // difference and not for each changed().
    m_projectRows->setProjects(filteredProjects(), remote, selectedProjectID());
}

// Hands the picker a complete set of inputs each time, so no field keeps a value from the account
// or model chosen before.
void NewChatSheetState::refreshPicker()
{
    const std::optional<Account> account = selectedAccount();
    const std::optional<Provider> provider = account ? std::optional<Provider>(account->provider) : std::nullopt;
    ModelPickerInputs inputs;
    inputs.modelTitle = selectedModelTitle();
    if (m_model) {
        inputs.options = m_model->ravevModelOptions(m_accountID, m_hostID);
        const QString key = AppModel::modelKey(m_accountID, m_hostID);
        // An error goes before the loading note, and that before the note that there is no model,
        // so a failed load does not read as an empty catalogue.
        if (m_model->ravevModelErrors().contains(key)) inputs.catalogMessage = m_model->ravevModelErrors().value(key);
        else if (m_model->ravevModelLoading().contains(key)) inputs.catalogMessage = QStringLiteral("Chargement des modèles…");
        else inputs.catalogMessage = QStringLiteral("Aucun modèle disponible");
        inputs.effortOptions = m_model->effortOptions(m_accountID, m_hostID, m_selectedModelID);
        inputs.defaultEffort = m_model->defaultReasoningEffort(m_accountID, m_hostID, m_selectedModelID);
    } else {
        inputs.catalogMessage = QStringLiteral("Aucun modèle disponible");
    }
    inputs.showsEffort = !inputs.effortOptions.isEmpty();
    inputs.canRefresh = provider == Provider::ravev || provider == Provider::openrouter;
    inputs.groupsModelsByFamily = false;
    inputs.showsModelIDs = provider == Provider::openrouter;
    inputs.defaultModelSubtitle = provider == Provider::openrouter ? QStringLiteral("Premier modèle sélectionné")
                                                                   : QStringLiteral("Ensemble de modèles recommandé");
    // Without a selected account `provider` is empty and differs from each provider, so the
    // default row and the custom entry are both shown.
    inputs.showsDefaultModelRow = provider != Provider::claude;
    inputs.showsCustomModel = provider != Provider::openrouter;
    inputs.selectedModelID = m_selectedModelID;
    inputs.selectedEffort = m_selectedEffort;
    inputs.disabled = m_creating;
    inputs.accent = QColor(0, 122, 255);
    m_picker->setInputs(inputs);
}

void NewChatSheetState::refreshAttachments() { m_attachments->setAttachments(m_pendingAttachments); }

// Lifecycle

void NewChatSheetState::appear()
{
    // The view may appear again; a second run would overwrite what has been chosen since. The
    // model has to be set before the first call, as the flag is taken even without one.
    if (m_didInitialize) return;
    m_didInitialize = true;
    if (!m_model) return;
    // Account, host and folder are each settled in the same order: the preferred value, then the
    // default drawn from the current chat and host, then a fallback from the model's lists.
    const NewChatDefaults defaults(m_model->selectedThread(), m_model->selectedHost());
    QString account;
    if (m_preferredAccountID) account = *m_preferredAccountID;
    else if (defaults.accountID) account = *defaults.accountID;
    else {
        const QList<Account>& accounts = m_model->accounts();
        // The first Ravev account is preferred over the first account of another provider.
        const auto ravev = std::find_if(accounts.begin(), accounts.end(),
                                        [](const Account& a) { return a.provider == Provider::ravev; });
        if (ravev != accounts.end()) account = ravev->id;
        else if (!accounts.isEmpty()) account = accounts.first().id;
    }
    // The fields are written directly instead of through the setters, which would reset the model
    // and request a catalogue for each step. This way there is one request and one changed().
    m_accountID = account;
    m_selectedModelID = initialModelSelection(m_accountID);
    m_selectedEffort.reset();
    if (m_preferredHostID) m_hostID = *m_preferredHostID;
    else if (defaults.hostID) m_hostID = *defaults.hostID;
    else m_hostID = m_model->hosts().isEmpty() ? QString() : m_model->hosts().first().id;
    // Comes after the host is settled, since the last fallback asks selectedHost(), which reads
    // m_hostID.
    if (m_preferredDirectory) m_directory = *m_preferredDirectory;
    else if (defaults.directory) m_directory = *defaults.directory;
    else m_directory = selectedHost() ? selectedHost()->workDirectory : QString();
    m_validationError.reset();
    invalidateProjects();
    m_model->loadRavevModels(m_accountID, m_hostID);
    Q_EMIT changed();
}

// Runs once, from the view or from the destructor. The copied files end in one of three ways:
// already handed to the chat, left to the worktree callback, or deleted here.
void NewChatSheetState::disappear()
{
    if (m_disappeared) return;
    m_disappeared = true;
    m_dictation->abandon();
    // From now on callbacks treat the sheet as gone, even if the object itself lives a little
    // longer.
    m_lifetime->active = false;
    // Remembers the chat on screen at closing, so that a worktree chat finished later can give the
    // selection back.
    m_lifetime->returnToThreadID = m_model ? m_model->selectedThreadID() : std::nullopt;
    // A worktree still being made says it ended when it has.
    if (!m_creating) Q_EMIT creatingChanged(false);
    // The files now belong to the chat's draft; deleting them would take them from the message.
    if (m_lifetime->attachmentsTransferred) return;
    if (m_creating) {
        // The worktree still being made decides: the new chat's draft, or gone on failure.
        m_lifetime->abandonedPrompt = m_prompt.trimmed();
        // Copied into the lifetime because this object may be gone when keepAbandonedMessage()
        // needs them.
        m_lifetime->abandonedAttachments = m_pendingAttachments;
        return;
    }
    deleteCopies(m_pendingAttachments);
}

void NewChatSheetState::exitCommand()
{
    // Leaving by this command is ignored while a chat is being created.
    if (!m_creating) Q_EMIT closeRequested();
}

void NewChatSheetState::deleteCopies(const QList<DraftAttachment>& attachments) const
{
    Database* database = m_model ? m_model->database() : nullptr;
    // Without the database there is no telling whether a file is still referenced, so the copies
    // are left alone.
    if (!database) return;
    for (const DraftAttachment& attachment : attachments) {
        try {
            AttachmentStore::removeUnreferencedFile(attachment.localPath, *database);
        } catch (const ZudevError&) {
            // A copy that cannot be checked stays; nothing is reported.
        }
    }
}

// Menus

void NewChatSheetState::chooseProject(const QString& projectID)
{
    for (const NewChatProject& project : filteredProjects()) {
        if (project.id() != projectID) continue;
        // Copied because setHostID() drops the cache that `project` points into. For the same
        // reason the loop returns after the choice instead of going on.
        const NewChatProject chosen = project;
        setHostID(chosen.hostID);
        setDirectory(chosen.directory);
        // A chat without a project has no repository folder to make a worktree from.
        if (chosen.directory == noProject) setMakeWorktree(false);
        setProjectSearch(QString());
        setShowProjectOptions(false);
        return;
    }
}

void NewChatSheetState::chooseAccount(const QString& accountID)
{
    setAccountID(accountID);
    setShowAccountOptions(false);
}

void NewChatSheetState::chooseHost(const QString& hostID)
{
    if (!m_model) return;
    for (const Host& host : m_model->hosts()) {
        if (host.id != hostID) continue;
        // Computed before the machine changes: the current one is still the old one.
        const QString folder = directoryForNewChatHost(host, m_hostID, m_directory, m_model->threads());
        // The folder is set after the machine, so the list is last rebuilt with the pair that
        // belongs together.
        setHostID(host.id);
        setDirectory(folder);
        setShowEnvironmentOptions(false);
        return;
    }
}

void NewChatSheetState::chooseFolderMode(bool worktree)
{
    // A request for a worktree that is not available changes nothing and leaves the popover open.
    if (worktree && !worktreeAvailable()) return;
    setMakeWorktree(worktree);
    setShowEnvironmentOptions(false);
}

void NewChatSheetState::chooseProjectFolder()
{
    QPointer<NewChatSheetState> self(this);
    std::shared_ptr<NewChatLifetime> lifetime = m_lifetime;
    // Posted so that the panel opens after the current event has been handled. The sheet may close
    // before that and again while the panel is open, so both steps check the lifetime and the
    // object.
    postToMain([self, lifetime] {
        if (!lifetime->active || !self || !self->m_model) return;
        const QString start = self->m_directory.trimmed();
        // An absolute folder is passed as the starting place; for anything else the request leaves
        // it empty.
        AppModel::FolderPanelRequest request{QString(), QString(), start.startsWith(u'/') ? start : QString()};
        self->m_model->chooseFolder(request, [self, lifetime](std::optional<QString> chosen) {
            // Covers a cancelled panel too: the folder, the search and the popover stay as they
            // were.
            if (!lifetime->active || !self || !chosen || chosen->isEmpty()) return;
            self->setDirectory(*chosen);
            self->setProjectSearch(QString());
            self->setShowProjectOptions(false);
        });
    });
}

// The text is kept as typed for the editor, while the trimmed form becomes the model id; blank
// text goes back to the default model. The fields are set directly so that changed() is emitted
// once, when all three agree.
void NewChatSheetState::saveCustomModel(const QString& text)
{
    m_customModelText = text;
    const QString trimmed = text.trimmed();
    m_selectedModelID = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    m_showCustomModel = false;
    Q_EMIT changed();
}

// Creation

std::optional<ImageGenerationRequest> NewChatSheetState::imageRequest() const
{
    // Nothing here makes sendFirstMessage() send the prompt as an ordinary message.
    if (!m_imageMode) return std::nullopt;
    return ImageGenerationRequest{m_imageModelID, m_imageAspectRatio};
}

void NewChatSheetState::createChat()
{
    // While dictating, the command just ends the dictation, because its last words may still be on
    // their way into the prompt. Creating takes a second call.
    if (dictationBusy()) {
        m_dictation->stop();
        return;
    }
    // A prompt that asks for an image is not sent as plain text: this call switches image mode on
    // and stops, which lets the image settings be seen and made ready first.
    if (!m_imageMode && isDirectRequest(m_prompt)) {
        setImageMode(true);
        return;
    }
    if (!canCreate() || !m_model) return;
    const QString text = m_prompt.trimmed();
    const QString trimmedModel = m_selectedModelID.value_or(QString()).trimmed();
    const std::optional<QString> model = trimmedModel.isEmpty() ? std::nullopt : std::optional<QString>(trimmedModel);
    // Set before anything is created, since canCreate() refuses a second call while it holds.
    setCreating(true);
    Q_EMIT creatingChanged(true);
    if (m_makeWorktree) {
        // The worktree outlasts this call, and perhaps the sheet, so its callback holds weak
        // pointers, the shared lifetime and the prompt as it was now. m_creating stays set until
        // worktreeCreated() clears it.
        QPointer<NewChatSheetState> self(this);
        QPointer<AppModel> appModel(m_model);
        std::shared_ptr<NewChatLifetime> lifetime = m_lifetime;
        m_model->createWorktreeThread(m_accountID, m_hostID, m_directory.trimmed(), model, m_selectedEffort,
                                      std::nullopt, [self, lifetime, appModel, text](std::optional<QString> error) {
                                          worktreeCreated(self, lifetime, appModel, text, error);
                                      });
        return;
    }
    if (m_model->createThread(m_accountID, m_hostID, m_directory.trimmed(), model, m_selectedEffort)) {
        sendFirstMessage(text);
    } else {
        // The model's error is moved into the sheet and cleared there, so that it is not shown in
        // both places.
        setValidationError(m_model->errorText().value_or(QStringLiteral("Impossible de créer ce chat.")));
        m_model->setErrorText(std::nullopt);
    }
    setCreating(false);
    Q_EMIT creatingChanged(false);
}

// Takes the sheet as a weak pointer because it may no longer exist. With the sheet still open, the
// message is sent or the error shown on it; otherwise the lifetime holds what is needed to finish.
void NewChatSheetState::worktreeCreated(QPointer<NewChatSheetState> self, std::shared_ptr<NewChatLifetime> lifetime,
                                        QPointer<AppModel> model, const QString& text,
                                        const std::optional<QString>& error)
{
    // Done even when the sheet has closed but still exists, so that it does not stay marked as
    // creating.
    if (self) self->setCreating(false);
    if (lifetime->active && self) {
        if (error) self->setValidationError(*error);
        else self->sendFirstMessage(text);
        Q_EMIT self->creatingChanged(false);
        return;
    }
    // The sheet went meanwhile: nothing is sent, and nothing of the message is lost.
    if (model) keepAbandonedMessage(*lifetime, *model, error);
    // A closed sheet can no longer be relied on for creatingChanged(), so the view is told through
    // the callback left by setView().
    if (lifetime->creatingChange) lifetime->creatingChange(false);
}

void NewChatSheetState::keepAbandonedMessage(NewChatLifetime& lifetime, AppModel& model,
                                             const std::optional<QString>& error)
{
    if (error) {
        // No chat came of it, so the copies have no owner and are removed where a database can
        // check them. The list is emptied afterwards so that it names no deleted file.
        if (Database* database = model.database())
            for (const DraftAttachment& attachment : lifetime.abandonedAttachments) {
                try {
                    AttachmentStore::removeUnreferencedFile(attachment.localPath, *database);
                } catch (const ZudevError&) {
                }
            }
        lifetime.abandonedAttachments.clear();
        model.setErrorText(*error);
        return;
    }
    // The message becomes the draft of the chat just made. It is saved before selectThread() below
    // goes back to the earlier chat, as persistCurrentDraft() works on the current one.
    model.setComposer(lifetime.abandonedPrompt);
    model.setDraftAttachments(lifetime.abandonedAttachments);
    model.persistCurrentDraft();
    lifetime.attachmentsTransferred = true;
    if (lifetime.returnToThreadID) model.selectThread(*lifetime.returnToThreadID);
}

// Relies on the new chat being the selected one, which is where both ways of creating leave it.
void NewChatSheetState::sendFirstMessage(const QString& text)
{
    if (!m_model) return;
    // The sheet closed during creation: the earlier chat is selected again and nothing is sent.
    if (!m_lifetime->active) {
        if (m_lifetime->returnToThreadID) m_model->selectThread(*m_lifetime->returnToThreadID);
        return;
    }
    m_model->setComposer(text);
    m_model->setDraftAttachments(m_pendingAttachments);
    // Set before closeRequested(), because closing leads to disappear(), which would otherwise
    // delete the files of the message being sent.
    m_lifetime->attachmentsTransferred = true;
    // With no chat selected nothing is sent, but the text and attachments stay in the model's
    // composer.
    if (const std::optional<QString> threadID = m_model->selectedThreadID())
        m_model->sendMessage(m_model->composer(), *threadID, true, {}, std::nullopt, imageRequest());
    Q_EMIT closeRequested();
}

// Dictation

void NewChatSheetState::toggleDictation()
{
    if (dictationBusy()) {
        m_dictation->stop();
        return;
    }
    // The prompt so far is set aside and each transcript is put after it. A space is added when
    // needed, so "Bonjour" becomes "Bonjour " and the first dictated word does not stick to it.
    m_dictationPrefix = m_prompt;
    if (!m_dictationPrefix.isEmpty() && !m_dictationPrefix.back().isSpace()) m_dictationPrefix += u' ';
    m_dictation->start();
}

void NewChatSheetState::dictationTranscriptChanged()
{
    const QString& transcript = m_dictation->transcript();
    if (transcript.isEmpty()) return;
    // The transcript holds the whole dictation so far, so it replaces the previous one instead of
    // being appended: after "Hi ", the transcripts "a" and "a b" give "Hi a" and "Hi a b".
    setPrompt(m_dictationPrefix + transcript);
    ++m_promptResetToken;
    // setPrompt() emitted this signal before the token rose, or not at all if the text was the
    // same; emitting it again makes the new token known.
    Q_EMIT promptChanged();
}

// Attachments

void NewChatSheetState::enqueueCopy(std::function<DraftAttachment()> store)
{
    QPointer<NewChatSheetState> self(this);
    QPointer<AppModel> model(m_model);
    std::shared_ptr<NewChatLifetime> lifetime = m_lifetime;
    // `store` runs in its turn in the queue, so its callers give it values and no pointer to the
    // sheet. The sheet is touched in the result callback alone, after the lifetime check.
    AttachmentCopyQueue::start(std::move(store), [self, model, lifetime](const AttachmentCopyQueue::Result& result) {
        if (!lifetime->active || !self) {
            // Arrived after the sheet went: the copy belongs to nobody.
            if (result.attachment && model && model->database()) {
                try {
                    AttachmentStore::removeUnreferencedFile(result.attachment->localPath, *model->database());
                } catch (const ZudevError&) {
                }
            }
            return;
        }
        // A result has either a failure or an attachment; the attachment is read below without a
        // further test, so this return must stay ahead of it.
        if (result.failure) {
            self->setValidationError(result.failure);
            return;
        }
        self->m_pendingAttachments.append(*result.attachment);
        self->refreshAttachments();
        Q_EMIT self->changed();
    });
}

void NewChatSheetState::waitForCopies() { AttachmentCopyQueue::waitForDone(); }

void NewChatSheetState::addAttachment(const QUrl& url)
{
    const QString path = url.toLocalFile();
    enqueueCopy([path] { return AttachmentStore::add(path); });
}

void NewChatSheetState::addPastedTextAttachment(const QString& text)
{
    enqueueCopy([text] { return AttachmentStore::addText(text); });
}

void NewChatSheetState::addPasteboardImage() { addImageFrom(QGuiApplication::clipboard()->mimeData()); }

void NewChatSheetState::addImageFrom(const QMimeData* clipboard)
{
    // The images are taken from the clipboard now, because its content can change before the
    // queued copy runs. The shared pointer keeps them alive until then.
    const std::shared_ptr<QMimeData> copy = AttachmentCopyQueue::imagesOf(clipboard);
    enqueueCopy([copy] { return AttachmentStore::addPasteboardImage(*copy); });
}

// `selection` picks the text selected with the mouse, pasted by a middle click on X11, instead of
// the ordinary clipboard.
void NewChatSheetState::pasteAttachments(const QUrl& url, bool selection)
{
    pasteAttachments(url, QGuiApplication::clipboard()->mimeData(selection ? QClipboard::Selection
                                                                           : QClipboard::Clipboard));
}

void NewChatSheetState::pasteAttachments(const QUrl& url, const QMimeData* clipboard)
{
    // Tried in turn: the given URL, then the local files on the clipboard, then an image. Web
    // links are passed over, so an image copied together with its https address is still pasted as
    // an image.
    if (!url.isEmpty()) {
        addAttachment(url);
        return;
    }
    QList<QUrl> files;
    if (clipboard)
        for (const QUrl& candidate : clipboard->urls())
            if (candidate.isLocalFile()) files.append(candidate);
    if (!files.isEmpty()) addFiles(files);
    else addImageFrom(clipboard);
}

void NewChatSheetState::addFiles(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) addAttachment(url);
}

// True means that the drop held something usable, not that it was stored: the copies finish later
// and report their failures through setValidationError().
bool NewChatSheetState::receiveDroppedAttachments(const QMimeData& data)
{
    const QList<ComposerDrop::Item> items = ComposerDrop::read(data);
    for (const ComposerDrop::Item& item : items) {
        if (item.kind == ComposerDrop::Item::Kind::file) {
            addAttachment(item.url);
            continue;
        }
        const QString name = NewChatSheet::dropFileName(item.suggestedName, item.format);
        const QString temporaryFolder = QDir::tempPath();
        const QByteArray bytes = item.data;
        // Written, copied into the store and removed in one go, in its turn among the others.
        enqueueCopy([bytes, name, temporaryFolder] { return ComposerDrop::storeImage(bytes, name, temporaryFolder); });
    }
    return !items.isEmpty();
}

void NewChatSheetState::removeAttachment(const QString& id)
{
    const auto found = std::find_if(m_pendingAttachments.begin(), m_pendingAttachments.end(),
                                    [&](const DraftAttachment& a) { return a.id == id; });
    if (found == m_pendingAttachments.end()) return;
    // Must come before removeIf(), which leaves `found` invalid. The braces make a list with a
    // copy of the attachment.
    deleteCopies({*found});
    m_pendingAttachments.removeIf([&](const DraftAttachment& a) { return a.id == id; });
    refreshAttachments();
    Q_EMIT changed();
}

void NewChatSheetState::expandPastedTextAttachment(const QString& id)
{
    const auto found = std::find_if(m_pendingAttachments.begin(), m_pendingAttachments.end(),
                                    [&](const DraftAttachment& a) { return a.id == id; });
    if (found == m_pendingAttachments.end() || !found->isPastedText()) return;
    // Copied out of the list, since the signals emitted further down could lead to a change of
    // m_pendingAttachments and leave `found` dangling.
    const DraftAttachment attachment = *found;
    QFile file(attachment.localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        setValidationError(QStringLiteral("Lecture impossible : ") + attachment.name);
        return;
    }
    // Stateless makes a sequence cut off at the end of the file an error, instead of keeping it
    // back for a next block that will not come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() has an answer only after
    // this line.
    const QString pasted = decoder(file.readAll());
    if (decoder.hasError()) {
        // Kept as an attachment: nothing of it would reach the prompt intact.
        setValidationError(QStringLiteral("Le texte collé n’est pas en UTF-8 : ") + attachment.name);
        return;
    }
    // The pasted text starts on a line of its own: "a" and "b" give "a", a line break and "b". An
    // empty prompt, or one already ending in a line break, gets nothing extra.
    const QString separator = !m_prompt.isEmpty() && !m_prompt.endsWith(u'\n') ? QStringLiteral("\n") : QString();
    setPrompt(m_prompt + separator + pasted);
    ++m_promptResetToken;
    Q_EMIT promptChanged();
    // Comes last because it may delete the stored file: by now the text is in the prompt, and the
    // failures above have returned with the attachment kept.
    removeAttachment(id);
}
