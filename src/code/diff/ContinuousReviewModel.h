#pragma once

#include "code/diff/DiffRowsModel.h"
#include "code/diff/TurnDiffBatch.h"
#include "code/source/FilePreviewCache.h"

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

class QQuickItem;

Q_DECLARE_METATYPE(Host)
Q_DECLARE_METATYPE(QList<ChangedFile>)

// Every file of a change set in one list: each section is a header row, a hairline and the
// rows of its diff (a progress row until the diff is there, a text row for an error), all
// flattened into one model so the list keeps only the rows in view. A section loads its diff
// through the preview cache when its header row is first created; a turn's sections diff the
// turn's two trees, the others the working tree.
class ContinuousReviewModel : public QAbstractListModel, public DiffLineSource, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // A QList<ChangedFile>, or [{status, path, additions, deletions}].
    Q_PROPERTY(QVariant files READ files WRITE setFiles NOTIFY filesChanged)
    // A Host, or {id, sshAlias}.
    Q_PROPERTY(QVariant host READ host WRITE setHost NOTIFY sourceChanged)
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY sourceChanged)
    // Both present: the turn's diff; otherwise the working tree's.
    Q_PROPERTY(QString beforeTree READ beforeTree WRITE setBeforeTree NOTIFY sourceChanged)
    Q_PROPERTY(QString afterTree READ afterTree WRITE setAfterTree NOTIFY sourceChanged)
    Q_PROPERTY(QString refreshID READ refreshID WRITE setRefreshID NOTIFY sourceChanged)
    Q_PROPERTY(QString layout READ layout WRITE setLayout NOTIFY layoutChanged)
    Q_PROPERTY(QString selectedPath READ selectedPath WRITE setSelectedPath NOTIFY selectedPathChanged)
    // {path, id}: a new id scrolls to the path's section again.
    Q_PROPERTY(QVariant jump READ jump WRITE setJump NOTIFY jumpChanged)
    Q_PROPERTY(QVariant comments READ comments WRITE setComments NOTIFY commentsChanged)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY geometryChanged)
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY geometryChanged)
    // This computer: files may be opened in their default application.
    Q_PROPERTY(bool local READ local NOTIFY sourceChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)

public:
    enum Role {
        PathRole = DiffEntries::LastDiffRole + 1,
        StatusRole,
        AdditionsRole, // -1 when absent
        DeletionsRole,
        SymbolRole,
        DisplayRole, // a text body: the preview's text
        HeaderPathRole, // the section's path on its header row, "" elsewhere
        ShownPathRole,  // that path as visibleFileName shows it
    };
    using TurnLoader = std::function<FilePreview(const Host&, const QString&, const ChangedFile&, const QString&,
                                                 const QString&)>;
    // Several files' previews from one run, in their order.
    using TurnBatchLoader = std::function<QList<FilePreview>(const Host&, const QString&, const QList<ChangedFile>&,
                                                             const QString&, const QString&)>;

    explicit ContinuousReviewModel(QObject* parent = nullptr);
    ~ContinuousReviewModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void classBegin() override { m_complete = false; }
    void componentComplete() override { m_complete = true; }

    QVariant files() const { return QVariant::fromValue(m_files); }
    void setFiles(const QVariant& files);
    void setFiles(const QList<ChangedFile>& files) { setFiles(QVariant::fromValue(files)); }
    QVariant host() const { return QVariant::fromValue(m_host); }
    void setHost(const QVariant& host);
    void setHost(const Host& host) { setHost(QVariant::fromValue(host)); }
    QString directory() const { return m_directory; }
    void setDirectory(const QString& directory);
    QString beforeTree() const { return m_beforeTree; }
    void setBeforeTree(const QString& tree);
    QString afterTree() const { return m_afterTree; }
    void setAfterTree(const QString& tree);
    QString refreshID() const { return m_refreshID; }
    void setRefreshID(const QString& id);
    QString layout() const { return m_layout; }
    void setLayout(const QString& layout);
    QString selectedPath() const { return m_selectedPath; }
    void setSelectedPath(const QString& path);
    QVariant jump() const { return m_jump; }
    void setJump(const QVariant& jump);
    QVariant comments() const { return m_comments; }
    void setComments(const QVariant& comments);
    void setComments(const QList<ReviewComment>& comments) { setComments(QVariant::fromValue(comments)); }
    double availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(double width);
    double contentWidth() const;
    bool local() const { return !m_host.sshAlias; }
    int selectionRevision() const { return m_selectionRevision; }

    // Tests: another cache, another turn loader.
    void setCache(FilePreviewCache* cache) { m_cache = cache; }
    // A turn loader loads each file alone; without one, the sections asked for in one pass of
    // the event loop share one run of the batch loader.
    void setTurnLoader(TurnLoader loader) { m_turnLoader = std::move(loader); }
    void setTurnBatchLoader(TurnBatchLoader loader) { m_turnBatchLoader = std::move(loader); }

    // The header row of a file's section, or -1.
    int headerRow(const QString& path) const;
    // What a section holds now (tests).
    std::optional<FilePreview> sectionPreview(int section) const;
    QString sectionRequestKey(int section) const;

    const DiffDisplayLine* diffLine(int row, const QString& side) const override;
    std::pair<qsizetype, qsizetype> selectedRange(int row, const QString& side) const override;

    // A section's header row was created (or reused) by the list: the section loads.
    Q_INVOKABLE void sectionAppeared(int row);
    // Reads the created header rows' offsets and reports the file at the top.
    Q_INVOKABLE void followScroll(QQuickItem* list);
    // A jump's scroll has ended: its file is the one shown, even where the list's end kept it
    // below the top.
    Q_INVOKABLE void jumpEnded();
    // The user moved the list: a jump no longer holds its file in place.
    Q_INVOKABLE void userScrolled() { m_jumpPending = false; }
    Q_INVOKABLE void openEditor(int row, const QString& side);
    Q_INVOKABLE void closeEditor();
    Q_INVOKABLE void submitComment(int row, const QString& side, const QString& text);
    Q_INVOKABLE void removeComment(const QString& id) { Q_EMIT deleteComment(id); }
    Q_INVOKABLE void copyPath(int row) const;
    Q_INVOKABLE void showSource(int row);
    // The file's full path on this computer, for opening it.
    Q_INVOKABLE QString localPath(int row) const;
    Q_INVOKABLE void beginSelection(int row, const QString& side, int offset) override;
    Q_INVOKABLE void extendSelection(int row, int offset) override;
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE QString selectedText() const;
    Q_INVOKABLE bool copySelection() const;

    // The file whose header is the last to have reached `threshold` below the top, else the
    // next one below; of equal offsets the first met.
    static std::optional<QString> visibleReviewPath(const QList<std::pair<QString, double>>& positions, double threshold);
    // host, folder, status, path, the trees (or "live") and the refresh id, joined by NULs.
    static QString requestKey(const Host& host, const QString& directory, const ChangedFile& file,
                              const QString& beforeTree, const QString& afterTree, const QString& refreshID);

Q_SIGNALS:
    void filesChanged();
    void sourceChanged();
    void layoutChanged();
    void selectedPathChanged();
    void jumpChanged();
    void commentsChanged();
    void geometryChanged();
    void selectionChanged();
    void visibleFile(const QString& path);
    void openSource(const QString& path);
    void addComment(const QString& filePath, const QString& side, qint64 lineNumber, const QString& code,
                    const QString& text);
    void deleteComment(const QString& id);
    // The list brings this row to its top.
    void scrollToRow(int row);

private:
    struct Section {
        ChangedFile file;
        std::optional<FilePreview> preview;
        QString requestedKey;
        DiffEntries entries;
        int firstRow = 0;
        // Between the removal of the old body and the insertion of the new one: no rows.
        bool replacing = false;
        int bodyRows() const;
    };
    enum class Part { header, hairline, progress, text, diff };

    bool isTurn() const { return !m_beforeTree.isEmpty() && !m_afterTree.isEmpty(); }
    // The section of a row and the row's place in it (for diff rows, the entry).
    std::pair<int, qsizetype> locate(int row) const;
    Part part(int section, qsizetype offset) const;
    void rebuild();
    void renumber();
    void loadPreview(int section);
    std::shared_ptr<TurnDiffBatch> openTurnBatch();
    std::shared_ptr<TurnDiffBatch> newTurnBatch() const;
    void prefetchFirstSections();
    void setSectionPreview(int section, const std::optional<FilePreview>& preview);
    void reloadCreatedSections();
    QList<ReviewComment> commentsOf(const QString& path) const { return m_commentsByPath.value(path); }

    QList<ChangedFile> m_files;
    QList<Section> m_sections;
    int m_rowCount = 0;
    Host m_host;
    QString m_directory;
    QString m_beforeTree;
    QString m_afterTree;
    QString m_refreshID;
    QString m_layout = QStringLiteral("unified");
    QString m_selectedPath;
    QVariant m_jump;
    QVariant m_comments;
    QHash<QString, QList<ReviewComment>> m_commentsByPath;
    double m_availableWidth = 0;
    bool m_complete = true;
    FilePreviewCache* m_cache = nullptr;
    TurnLoader m_turnLoader;
    TurnBatchLoader m_turnBatchLoader;
    // The batch the sections asked for in this pass join, and what it loads (host, folder, trees).
    std::shared_ptr<TurnDiffBatch> m_turnBatch;
    QString m_turnBatchSource;
    DiffTextSelection m_selection;
    int m_selectionRevision = 0;
    int m_editingSection = -1;
    // A jump whose file is brought to the top again when a section up to it loads (its rows
    // move), until the user scrolls or asks for another file.
    bool m_jumpPending = false;
};
