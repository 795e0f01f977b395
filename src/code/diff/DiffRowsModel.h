#pragma once

#include "code/diff/DiffEntries.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// What a line-text item reads: the line shown at a row of a list, by side ("old"/"new" for a
// side-by-side cell, "" for a unified line), and the part of it that the selection covers; and
// where it sends the presses and drags that select.
class DiffLineSource {
public:
    virtual ~DiffLineSource() = default;
    virtual const DiffDisplayLine* diffLine(int row, const QString& side) const = 0;
    // The selected range of that line as (start, length) in UTF-16 units; length 0 when none.
    virtual std::pair<qsizetype, qsizetype> selectedRange(int row, const QString& side) const;
    virtual void beginSelection(int row, const QString& side, int offset) = 0;
    virtual void extendSelection(int row, int offset) = 0;
};

// The text a drag across the text column covers: from the anchor (row, offset) to the cursor,
// on one side. Rows in between are taken whole; each row asks for its own slice.
class DiffTextSelection {
public:
    bool active() const { return m_anchorRow >= 0 && (m_anchorRow != m_cursorRow || m_anchorOffset != m_cursorOffset); }
    const QString& side() const { return m_side; }
    void begin(int row, const QString& side, qsizetype offset);
    void extend(int row, qsizetype offset);
    void clear() { m_anchorRow = m_cursorRow = -1; }
    // The covered rows, first to last.
    std::pair<int, int> rows() const;
    // The slice of a line of `length` units at `row`.
    std::pair<qsizetype, qsizetype> range(int row, const QString& side, qsizetype length) const;
    // The selected text, the rows' slices joined by line feeds; `lineAt` gives a row's line or null.
    QString text(const std::function<const DiffDisplayLine*(int)>& lineAt) const;

private:
    int m_anchorRow = -1;
    qsizetype m_anchorOffset = 0;
    int m_cursorRow = -1;
    qsizetype m_cursorOffset = 0;
    QString m_side;
};

// The rows of one file's diff for a ListView, unified or side by side, with the comments under
// their lines and the open comment editor. The list never stores a comment: adding and deleting
// go out through the two signals, and the new list comes back through setComments.
class DiffRowsModel : public QAbstractListModel, public DiffLineSource {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its review state")
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY geometryChanged)
    Q_PROPERTY(double columnWidth READ columnWidth NOTIFY geometryChanged)
    Q_PROPERTY(bool split READ split NOTIFY layoutModeChanged)
    Q_PROPERTY(QString filePath READ filePath NOTIFY layoutModeChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)
    // Bumped when a later stage of the diff replaces the lines shown (the line items lay out again).
    Q_PROPERTY(int linesRevision READ linesRevision NOTIFY linesChanged)

public:
    using Role = DiffEntries::Role;

    explicit DiffRowsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override { return DiffEntries::roleNames(); }

    // A later stage of the diff shown adds its new rows at the end (the rows shown, their
    // selection, comments and editor stay); any other preview replaces the rows.
    void setPreview(const FilePreview& preview);
    void setSplit(bool split);
    bool split() const { return m_entries.layout() == DiffEntries::Layout::split; }
    void setFilePath(const QString& path);
    QString filePath() const { return m_entries.filePath(); }
    void setComments(const QList<ReviewComment>& comments);
    void setAvailableWidth(double width);
    double contentWidth() const { return m_entries.contentWidth(); }
    double columnWidth() const { return m_entries.columnWidth(); }
    const DiffEntries& entries() const { return m_entries; }

    const DiffDisplayLine* diffLine(int row, const QString& side) const override;
    std::pair<qsizetype, qsizetype> selectedRange(int row, const QString& side) const override;
    int selectionRevision() const { return m_selectionRevision; }
    int linesRevision() const { return m_linesRevision; }

    // The gutter's "+" on a line: its editor opens (any other closes).
    Q_INVOKABLE void openEditor(int row, const QString& side);
    Q_INVOKABLE void closeEditor();
    // "Ajouter": the line's location, its plain code and the remark exactly as typed go out,
    // then the editor closes.
    Q_INVOKABLE void submitComment(int row, const QString& side, const QString& text);
    Q_INVOKABLE void removeComment(const QString& id) { Q_EMIT deleteComment(id); }

    Q_INVOKABLE void beginSelection(int row, const QString& side, int offset) override;
    Q_INVOKABLE void extendSelection(int row, int offset) override;
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE QString selectedText() const;
    // Ctrl+C: the selection to the clipboard; false when nothing is selected.
    Q_INVOKABLE bool copySelection() const;

Q_SIGNALS:
    void addComment(const QString& side, qint64 lineNumber, const QString& code, const QString& text);
    void deleteComment(const QString& id);
    void geometryChanged();
    void layoutModeChanged();
    void selectionChanged();
    void linesChanged();

private:
    void editorMoved(qsizetype before);
    void append(const FilePreview& preview);

    DiffEntries m_entries;
    DiffTextSelection m_selection;
    int m_selectionRevision = 0;
    int m_linesRevision = 0;
};

// Puts `text` on the clipboard as plain text.
void copyPlainText(const QString& text);
