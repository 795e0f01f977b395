/*
 * Saves project configurations, archives a project's chats and records the folders a user grants.
 * Hiding a project has a fixed order: archiveProjectChats must succeed first, then saveProject
 * stores the configuration with isHidden set. saveProject checks its input, writes to the database
 * and only then changes the list in memory. Refused input is reported through setErrorText.
 * Picking a folder is left to the panel function installed by setFolderPanel.
 */
#include "state/AppModel.h"

#include "platform/UserDefaults.h"
#include "model/ZudevError.h"

#include <QDir>

namespace {
const QString invalidProjectFolderText = QStringLiteral("Le dossier du projet doit être un chemin absolu.");
const QString invalidProjectText = QStringLiteral("Indique un nom et au moins un dossier source absolu.");
const QString busyProjectText = QStringLiteral("Attends la fin des chats en cours avant d’archiver ce projet.");
const QString noWindowText = QStringLiteral("La fenêtre Zudev est introuvable.");
const QString wrongFolderText = QStringLiteral("Choisis exactement le dossier du projet affiché.");
const QString folderBookmarkPrefix = QStringLiteral("folderBookmark:");

// Trimmed, without empty entries, each folder once at its first place.
QStringList cleanedSourceDirectories(const QStringList& folders)
{
    QStringList cleaned;
    for (const QString& folder : folders) {
        // Trimming comes before the duplicate test: " /a", "", "/a", "/a/" gives "/a", "/a/",
        // since a closing slash still makes a different string.
        const QString trimmed = folder.trimmed();
        if (!trimmed.isEmpty() && !cleaned.contains(trimmed)) cleaned.append(trimmed);
    }
    return cleaned;
}
} // namespace

// Projects

bool AppModel::saveProject(const ProjectConfiguration& configuration)
{
    const bool knownHost = std::any_of(m_hosts.begin(), m_hosts.end(),
                                       [&](const Host& host) { return host.id == configuration.hostID; });
    // The directory is checked as given, so " /srv/app" with a leading space is refused, whereas
    // source folders are trimmed before their check.
    if (!knownHost || !configuration.directory.startsWith(QLatin1Char('/'))) {
        setErrorText(invalidProjectFolderText);
        return false;
    }
    ProjectConfiguration cleaned = configuration;
    cleaned.name = configuration.name.trimmed();
    cleaned.sourceDirectories = cleanedSourceDirectories(configuration.sourceDirectories);
    // all_of is true for an empty list, so a project without source folders needs its own isEmpty
    // test below.
    const bool allAbsolute = std::all_of(cleaned.sourceDirectories.begin(), cleaned.sourceDirectories.end(),
                                         [](const QString& folder) { return folder.startsWith(QLatin1Char('/')); });
    if (cleaned.name.isEmpty() || cleaned.sourceDirectories.isEmpty() || !allAbsolute) {
        setErrorText(invalidProjectText);
        return false;
    }
    // The database is written first: when it throws, the list in memory is left untouched. Without
    // a database the project is kept in memory only.
    if (m_database) {
        try {
            m_database->save(cleaned);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return false;
        }
    }
    QList<ProjectConfiguration> configurations = m_projectConfigurations;
    // An entry with the same id() is replaced where it stands and keeps its position; a new one
    // goes to the end.
    const auto existing = std::find_if(configurations.begin(), configurations.end(),
                                       [&](const ProjectConfiguration& entry) { return entry.id() == cleaned.id(); });
    if (existing == configurations.end())
        configurations.append(cleaned);
    else
        *existing = cleaned;
    setProjectConfigurations(std::move(configurations));
    return true;
}

ProjectConfiguration AppModel::defaultProjectConfiguration(const ProjectGroup& group)
{
    // The group's own directory doubles as its single source folder, because saveProject demands
    // at least one.
    return {group.host.id, group.directory, group.title(), {group.directory}, false, QStringLiteral("Projets"), false};
}

bool AppModel::archiveProjectChats(const ProjectGroup& group)
{
    if (group.threads.isEmpty()) return true;
    // Checked for the whole group before anything is archived, so one busy chat leaves the others
    // as they were.
    const bool running = std::any_of(group.threads.begin(), group.threads.end(),
                                     [&](const ChatThread& thread) { return isBusy(thread.id); });
    if (running) {
        setErrorText(busyProjectText);
        return false;
    }
    for (const ChatThread& thread : group.threads)
        if (!thread.archivedAt) archiveThread(thread.id, true);
    // The outcome is read back from m_threads, because `group` holds its own thread values. A
    // member no longer in m_threads counts as not archived and gives false.
    return std::all_of(group.threads.begin(), group.threads.end(), [&](const ChatThread& member) {
        return std::any_of(m_threads.begin(), m_threads.end(), [&](const ChatThread& thread) {
            return thread.id == member.id && thread.archivedAt;
        });
    });
}

void AppModel::removeProjectFromSidebar(const ProjectGroup& group)
{
    if (!archiveProjectChats(group)) return;
    ProjectConfiguration hidden = group.configuration.value_or(defaultProjectConfiguration(group));
    hidden.isHidden = true;
    // saveProject's checks apply here too; if it refuses, the project is not hidden but its chats
    // stay archived.
    saveProject(hidden);
}

// Local folder access

bool AppModel::needsLocalProjectAuthorization(const ChatThread&, const std::optional<Host>&) const
{
    // Every local folder the user can read is open to us here: nothing to ask for. A folder
    // picked through the panel is still recorded under its "folderBookmark:" key.
    return false;
}

void AppModel::setFolderPanel(FolderPanel panel)
{
    m_folderPanel = std::move(panel);
}

void AppModel::chooseFolder(const FolderPanelRequest& request, std::function<void(std::optional<QString>)> completion)
{
    if (m_folderPanel) m_folderPanel(request, std::move(completion));
}

void AppModel::authorizeLocalProject(const ChatThread& thread, std::function<void()> completion)
{
    if (!m_folderPanel) {
        setErrorText(noWindowText);
        return;
    }
    const FolderPanelRequest request{
        QStringLiteral("Choisis le dossier du projet pour autoriser Zudev à lire ses fichiers."),
        QStringLiteral("Autoriser"), thread.workDirectory};
    // Both sides go through cleanPath, so "/srv/app/" matches "/srv/app". The comparison is
    // textual: a link to the folder is not resolved and counts as another folder.
    const QString expected = QDir::cleanPath(thread.workDirectory);
    // The panel may answer after the model is gone, hence the guarded pointer. Recording the
    // folder and calling `completion` do not need the model.
    QPointer<AppModel> self(this);
    m_folderPanel(request, [self, expected, completion = std::move(completion)](std::optional<QString> chosen) {
        // A cancelled panel ends quietly, without calling `completion`.
        if (!chosen || chosen->isEmpty()) return;
        const QString folder = QDir::cleanPath(*chosen);
        if (folder != expected) {
            if (self) self->setErrorText(wrongFolderText);
            return;
        }
        // Nothing to open here: the recorded folder is what grants access at the next start.
        if (self) self->m_accessedFolders.append(folder);
        UserDefaults::shared().set(folderBookmarkPrefix + folder, folder);
        if (completion) completion();
    });
}
