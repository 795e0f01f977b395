#pragma once

#include "model/AccountModels.h"
#include "model/ProjectGroup.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// The rules of the project editor (ProjectEditorDialog.qml).
namespace ProjectEditorDialog {
// The configured sources (even none), else the project's own folder alone.
QStringList initialSources(const ProjectGroup& project);
// The project's configuration, or a new one in "Projets", with the name and sources exactly as
// given: the model normalises and checks them.
ProjectConfiguration configuration(const ProjectGroup& project, const QString& name, const QStringList& sources);
// The card: the available width less 32, between 320 and 540.
double cardWidth(double availableWidth);
} // namespace ProjectEditorDialog

// One opening of the project editor: the name and sources being edited. Nothing reaches the
// model before "Enregistrer"; the presenter decides what saving, removing and cancelling do.
class ProjectEditorDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QStringList sourcePaths READ sourcePaths NOTIFY changed)
    Q_PROPERTY(QString remoteSource READ remoteSource WRITE setRemoteSource NOTIFY changed)
    Q_PROPERTY(bool addingRemoteSource READ addingRemoteSource NOTIFY changed)
    Q_PROPERTY(bool remote READ remote NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool canAddRemoteSource READ canAddRemoteSource NOTIFY changed)

public:
    struct Actions {
        std::function<void()> cancel;
        std::function<void(const ProjectConfiguration&)> save;
        std::function<void()> remove;
    };

    using QObject::QObject;

    void present(const ProjectGroup& project, Actions actions);
    const std::optional<ProjectGroup>& project() const { return m_project; }

    const QString& name() const { return m_name; }
    void setName(const QString& name);
    const QStringList& sourcePaths() const { return m_sourcePaths; }
    const QString& remoteSource() const { return m_remoteSource; }
    void setRemoteSource(const QString& text);
    bool addingRemoteSource() const { return m_addingRemoteSource; }
    bool remote() const { return m_project && m_project->host.sshAlias; }
    bool canSave() const { return !m_name.trimmed().isEmpty() && !m_sourcePaths.isEmpty(); }
    // The button's rule: the text as typed begins with "/" (Return trims first).
    bool canAddRemoteSource() const { return m_remoteSource.startsWith(u'/'); }

    // Return in the name field and "Enregistrer": also with a blank name, which the model refuses.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void remove();
    // "Ajouter un dossier" on a remote machine opens the path row.
    Q_INVOKABLE void startRemoteSource();
    Q_INVOKABLE void addRemoteSource();
    // The folder panel's choice, in its order; listed paths are skipped.
    Q_INVOKABLE void addLocalFolders(const QList<QUrl>& folders);
    Q_INVOKABLE void removeSource(const QString& path);
    Q_INVOKABLE static double cardWidth(double availableWidth) { return ProjectEditorDialog::cardWidth(availableWidth); }

Q_SIGNALS:
    void changed();

private:
    std::optional<ProjectGroup> m_project;
    Actions m_actions;
    QString m_name;
    QStringList m_sourcePaths;
    QString m_remoteSource;
    bool m_addingRemoteSource = false;
};
