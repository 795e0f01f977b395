#include "code/pane/CodePane.h"

#include "code/source/FilePreviewCache.h"
#include "code/source/SourceCodeView.h"

#include <QPointer>
#include <memory>
#include <vector>

// Showing a listed file in the viewer. Every selection takes a new request id: a preview that
// lands for an earlier one, or after a refresh began, finds another id and is dropped.

void CodePaneState::select(const ChangedFile& file)
{
    if (!m_host || !m_thread) return;
    const QUuid request = QUuid::createUuid();
    m_requestID = request;
    const QString key = file.id();
    setSelectedPath(key);
    revealInTree(key);
    if (m_activeTabID) m_selectedPathsByTab.insert(*m_activeTabID, key);

    // A local image or video is shown by the media view itself; nothing is loaded.
    if (m_mode == CodePaneMode::projectFiles && !m_host->sshAlias && m_hooks.isLocalMedia && m_hooks.isLocalMedia(file.path)) {
        showPreviewLoading(QString());
        return;
    }

    const Host host = *m_host;
    const QString directory = m_thread->workDirectory;
    std::optional<QString> revision;
    FilePreviewCache::StagedLoader loader;
    QString loadingText = QStringLiteral("Charge le fichier…");
    bool branchRequest = false;
    const auto diffLoader = [&](const QString& before, const QString& after) {
        revision = turnRevision(before, after);
        loader = [host, directory, file, before, after](const PreviewStages& stages) {
            return turnFilePreview(host, directory, file, before, after, stages);
        };
    };
    if (m_mode == CodePaneMode::branch && m_branchComparison) {
        diffLoader(m_branchComparison->before, m_branchComparison->after);
        loadingText = QStringLiteral("Charge le diff de la branche…");
        branchRequest = true;
    } else if (const std::optional<TurnChanges> turn = turnReview()) {
        diffLoader(*turn->beforeTree, *turn->afterTree);
        loadingText = QStringLiteral("Charge le diff du tour…");
    }

    // The cache hands a preview used in the last 300 s over before request() returns; a
    // working-tree one older than a minute is then reloaded quietly behind it. A long diff
    // arrives in stages: its first screen of rows, then longer runs of them.
    struct Delivery {
        bool requesting = true;
        bool deliveredNow = false;
    };
    const auto delivery = std::make_shared<Delivery>();
    m_services.previews->requestInStages(
        host, directory, file, revision, std::move(loader),
        [weak = QPointer<CodePaneState>(this), delivery, request, key, branchRequest](const FilePreview& preview) {
            if (delivery->requesting) delivery->deliveredNow = true;
            if (!weak || weak->m_requestID != request || weak->m_selectedPath != key) return;
            if (branchRequest && weak->m_mode != CodePaneMode::branch) return;
            weak->applyPreview(preview);
        });
    delivery->requesting = false;
    if (!delivery->deliveredNow) {
        showPreviewLoading(loadingText);
        return;
    }
    // A file's text from memory is not read again within a minute: a file deleted or replaced
    // by a folder since then says so instead of showing its old text.
    if (!revision && file.status.isEmpty() && !m_services.previews->loading(host, directory, file, revision))
        m_services.previews->checkReadable(
            host, directory, file, [weak = QPointer<CodePaneState>(this), request, key](const FilePreview& failure) {
                if (weak && weak->m_requestID == request && weak->m_selectedPath == key) weak->applyPreview(failure);
            });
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

void CodePaneState::applyPreview(const FilePreview& preview)
{
    m_contents = preview.display;
    m_styledContents = preview.styled;
    m_nativeStyledContents = preview.styled;
    m_sourceMaxColumns = preview.sourceMaxColumns;
    m_sourceRenderID = QUuid::createUuid();
    m_diffLines = preview.diffLines;
    m_splitRows = preview.splitRows;
    m_diffMetrics = preview.diffMetrics;
    Q_EMIT previewChanged();
}

void CodePaneState::showPreviewLoading(const QString& text)
{
    m_contents = text;
    m_styledContents = StyledText{text, {}};
    m_nativeStyledContents = m_styledContents;
    m_sourceMaxColumns = text.size();
    m_sourceRenderID = QUuid::createUuid();
    m_diffLines.reset();
    m_splitRows.reset();
    m_diffMetrics.reset();
    Q_EMIT previewChanged();
}

namespace {
// The ids of the folders above the file `key`, outermost first; none when no file has it.
// Depth first on a stack of its own: a project's folders can nest thousands deep.
std::optional<QStringList> ancestors(const QString& key, const QList<FileTreeNode>& roots)
{
    std::vector<std::pair<const QList<FileTreeNode>*, qsizetype>> open{{&roots, 0}};
    QStringList trail; // the folders of the open levels below the top
    while (!open.empty()) {
        auto& [nodes, next] = open.back();
        if (next == nodes->size()) {
            open.pop_back();
            if (!open.empty()) trail.removeLast();
            continue;
        }
        const FileTreeNode& node = nodes->at(next++);
        if (node.file) {
            if (node.file->id() == key) return trail;
        } else {
            trail.append(node.id);
            open.emplace_back(&node.children, 0);
        }
    }
    return std::nullopt;
}
} // namespace

bool CodePaneState::revealInTree(const QString& fileID)
{
    const std::optional<QStringList> folders = ancestors(fileID, m_fileTreeNodes);
    if (!folders) return false;
    QSet<QString> collapsed = m_collapsedDirectories;
    for (const QString& folder : *folders) collapsed.remove(folder);
    if (collapsed.size() == m_collapsedDirectories.size()) return false;
    setCollapsedDirectories(collapsed);
    rebuildVisibleTreeRows();
    return true;
}
