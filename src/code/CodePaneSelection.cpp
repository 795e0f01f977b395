#include "code/CodePane.h"

// Showing a listed file. Until the file viewer loads previews, a selection is recorded: the
// shown file, the file the active tab remembers, and a new request id so that older loads land
// nowhere.

void CodePaneState::select(const ChangedFile& file)
{
    m_requestID = QUuid::createUuid();
    setSelectedPath(file.id());
    if (m_activeTabID) m_selectedPathsByTab.insert(*m_activeTabID, file.id());
}

void CodePaneState::selectPath(const QString& fileID)
{
    for (const ChangedFile& file : m_files) {
        if (file.id() == fileID) {
            select(file);
            return;
        }
    }
}
