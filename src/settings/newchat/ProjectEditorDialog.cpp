/*
 * Holds a draft of the project being edited: present() copies its name and source folders, the
 * editing methods change that copy, and save() hands a configuration built from it to the caller's
 * action. The project itself is not modified here. present() has to come first, since save() does
 * nothing without a project.
 */
#include "settings/newchat/ProjectEditorDialog.h"

#include <algorithm>

namespace ProjectEditorDialog {

QStringList initialSources(const ProjectGroup& project)
{
    if (project.configuration) return project.configuration->sourceDirectories;
    return {project.directory};
}

ProjectConfiguration configuration(const ProjectGroup& project, const QString& name, const QStringList& sources)
{
    // Starting from the existing configuration keeps the fields this editor does not change; the
    // defaults apply only to a project that has none.
    ProjectConfiguration configuration = project.configuration.value_or(ProjectConfiguration{
        project.host.id, project.directory, QString(), {}, false, QStringLiteral("Projets"), false});
    configuration.name = name;
    configuration.sourceDirectories = sources;
    return configuration;
}

// Takes 32 off the width and keeps the result within 320 to 540: 500 gives 468, 1000 gives 540,
// 300 gives 320.
double cardWidth(double availableWidth) { return std::min(std::max(availableWidth - 32, 320.0), 540.0); }

} // namespace ProjectEditorDialog

void ProjectEditorDialogState::present(const ProjectGroup& project, Actions actions)
{
    m_project = project;
    m_actions = std::move(actions);
    m_name = project.title();
    m_sourcePaths = ProjectEditorDialog::initialSources(project);
    m_remoteSource.clear();
    m_addingRemoteSource = false;
    Q_EMIT changed();
}

void ProjectEditorDialogState::setName(const QString& name)
{
    if (m_name == name) return;
    m_name = name;
    Q_EMIT changed();
}

void ProjectEditorDialogState::setRemoteSource(const QString& text)
{
    if (m_remoteSource == text) return;
    m_remoteSource = text;
    Q_EMIT changed();
}

void ProjectEditorDialogState::save()
{
    if (m_project && m_actions.save) m_actions.save(ProjectEditorDialog::configuration(*m_project, m_name, m_sourcePaths));
}

void ProjectEditorDialogState::cancel()
{
    if (m_actions.cancel) m_actions.cancel();
}

void ProjectEditorDialogState::remove()
{
    if (m_actions.remove) m_actions.remove();
}

void ProjectEditorDialogState::startRemoteSource()
{
    if (m_addingRemoteSource) return;
    m_addingRemoteSource = true;
    Q_EMIT changed();
}

void ProjectEditorDialogState::addRemoteSource()
{
    const QString path = m_remoteSource.trimmed();
    // Anything but an absolute path stays in the field for correction. A path already listed is
    // not added twice, but still clears and closes the field.
    if (!path.startsWith(u'/')) return;
    if (!m_sourcePaths.contains(path)) m_sourcePaths.append(path);
    m_remoteSource.clear();
    m_addingRemoteSource = false;
    Q_EMIT changed();
}

void ProjectEditorDialogState::addLocalFolders(const QList<QUrl>& folders)
{
    bool added = false;
    for (const QUrl& folder : folders) {
        const QString path = folder.toLocalFile();
        // toLocalFile() is empty for a URL that is not a local file.
        if (path.isEmpty() || m_sourcePaths.contains(path)) continue;
        m_sourcePaths.append(path);
        added = true;
    }
    if (added) Q_EMIT changed();
}

void ProjectEditorDialogState::removeSource(const QString& path)
{
    if (m_sourcePaths.removeAll(path) > 0) Q_EMIT changed();
}
