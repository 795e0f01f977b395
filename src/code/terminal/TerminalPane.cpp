/*
 * Derives a terminal tab's header and surface key from its pane, and stores only the pane pointer.
 * setPane() joins the pane's signals into changed(), after which QML rereads the getters. Without
 * a pane the header and thread are empty and the epoch is 0.
 */
#include "code/terminal/TerminalPane.h"

#include "code/pane/CodePane.h"

#include <QFileInfo>

QString TerminalPaneState::headerText(const QString& hostName, const QString& workDirectory)
{
    QString folder = workDirectory;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    // "/srv/app/" was cut to "/srv/app" and gives "app"; the root is kept whole because its
    // fileName() would be empty.
    const QString name = folder == QStringLiteral("/") ? folder : QFileInfo(folder).fileName();
    return hostName + QStringLiteral(" \u00b7 ") + name;
}

QString TerminalPaneState::surfaceKey(const QString& threadID, int epoch)
{
    return threadID + u'-' + QString::number(epoch);
}

void TerminalPaneState::setPane(CodePaneState* pane)
{
    if (pane == m_pane) return;
    // Otherwise the former pane would go on raising changed() here.
    if (m_pane) disconnect(m_pane, nullptr, this, nullptr);
    m_pane = pane;
    if (m_pane) {
        connect(m_pane, &CodePaneState::threadChanged, this, &TerminalPaneState::changed);
        connect(m_pane, &CodePaneState::terminalEpochChanged, this, &TerminalPaneState::changed);
        // The chat's tabs shown at last (its restore) make its terminal the pane's.
        connect(m_pane, &CodePaneState::contentKindChanged, this, &TerminalPaneState::changed);
    }
    Q_EMIT changed();
}

int TerminalPaneState::epoch() const
{
    return m_pane ? m_pane->terminalEpoch() : 0;
}

QString TerminalPaneState::threadID() const
{
    return m_pane && m_pane->showsChatTabs() ? m_pane->threadID() : QString();
}

QString TerminalPaneState::headerText() const
{
    if (!m_pane || !m_pane->host() || !m_pane->thread()) return {};
    return headerText(m_pane->host()->name, m_pane->thread()->workDirectory);
}

QString TerminalPaneState::surfaceKey() const
{
    return surfaceKey(threadID(), epoch());
}
