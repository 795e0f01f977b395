#pragma once

#include "code/diff/DiffPresentation.h"
#include "code/source/FilePreview.h"
#include "model/ChatModels.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

Q_DECLARE_METATYPE(FilePreview)

// Where a comment sits: "old" or "new" and the line number on that side.
struct DiffLocation {
    QString side;
    qint64 number = 0;

    QString key() const { return side + u':' + QString::number(number); }
    bool operator==(const DiffLocation&) const = default;
};

// One file's diff laid out as the entries of a list. Unified: one entry per display line.
// Side by side: the "AVANT"/"APRÈS" header first, then one entry per row. The entries also
// hold what the rows of a list show beside the diff: the comments of each line, grouped by
// location once per change, and the one open comment editor, so that both survive the reuse
// of the row items while they scroll.
class DiffEntries {
public:
    enum class Layout : quint8 { unified, split };
    enum class Kind : quint8 { columns, omission, heading, line, cells };

    // The roles both diff models give their rows.
    enum Role {
        KindRole = Qt::UserRole + 1, // "columns", "omission", "heading", "line" or "cells"
        RowIDRole,                   // "hunk:i" or "row:i"; empty for the column header
        LineKindRole,                // the line's kind; split: of the left cell
        NumberRole,                  // the location's number, -1 when none; split: the left cell's
        TextRole,                    // a heading's text
        OmissionRole,                // unchanged lines hidden before a hunk
        CommentsRole,                // [{id, text}] at the line's location; split: the left cell's
        EditingRole,                 // split: "old", "new" or ""; unified: "new"/"old" or ""
        NewKindRole,                 // split: the right cell's line kind, "" when there is none
        NewNumberRole,
        NewCommentsRole,
        OldPresentRole,              // split: the row has a left line
        RowWidthRole,                // unified: the content width; split: one column's width
        FilePathRole,
        LastDiffRole,
    };

    DiffEntries() = default;

    // The diff; rows and metrics are computed when absent (paired and measured here).
    void setDiff(const QList<DiffDisplayLine>& lines, const std::optional<QList<SplitDiffRow>>& rows,
                 const std::optional<DiffPresentationMetrics>& metrics);
    void setPreview(const FilePreview& preview);
    // The preview is a later stage of the diff shown (its load's series, no shorter list): its
    // lists begin with the shown ones.
    bool continues(const FilePreview& preview) const;
    // Takes that later stage; comments and the open editor stay where they are.
    void extend(const FilePreview& preview);
    // The entries the preview has in the current layout.
    qsizetype countOf(const FilePreview& preview) const;
    // More rows are coming.
    bool partial() const { return m_partial; }
    void setLayout(Layout layout);
    Layout layout() const { return m_layout; }
    void setFilePath(const QString& path) { m_filePath = path; }
    const QString& filePath() const { return m_filePath; }
    void setAvailableWidth(double width) { m_availableWidth = width; }
    double availableWidth() const { return m_availableWidth; }
    // Keeps the comments of this file; false when they are the ones already shown.
    bool setComments(const QList<ReviewComment>& comments);

    qsizetype count() const;
    Kind kind(qsizetype entry) const;
    QString rowID(qsizetype entry) const;
    // The entries of the hunk rows, in order.
    QList<qsizetype> hunkEntries() const;
    qint64 omission(qsizetype entry) const;
    // The line of an entry; `side` "old" or "new" picks a split cell, anything else the unified line.
    const DiffDisplayLine* line(qsizetype entry, const QString& side) const;
    std::optional<DiffLocation> location(qsizetype entry, const QString& side) const;
    QList<ReviewComment> commentsAt(qsizetype entry, const QString& side) const;

    // Opens the editor on one line (closing any other); false when the line has no location.
    bool openEditor(qsizetype entry, const QString& side);
    void closeEditor();
    // The entry whose editor is open, or -1.
    qsizetype editingEntry() const { return m_editingEntry; }
    const QString& editingSide() const { return m_editingSide; }

    double contentWidth() const;
    double columnWidth() const;
    QVariant data(qsizetype entry, int role) const;

    const DiffPresentationMetrics& metrics() const { return m_metrics; }

    static QHash<int, QByteArray> roleNames();
    static QString kindName(DiffDisplayLine::Kind kind);
    // max(width, columns × 8 + 70)
    static double unifiedContentWidth(double availableWidth, qint64 columns);
    // max((width − 1) / 2, 220, columns × 8 + 70); the content is twice that plus 1.
    static double splitColumnWidth(double availableWidth, qint64 columns);
    // A unified line sits at its new number when it has one, else at its old number.
    static std::optional<DiffLocation> unifiedLocation(const DiffDisplayLine& line);

private:
    qsizetype rowIndex(qsizetype entry) const { return m_layout == Layout::split ? entry - 1 : entry; }
    QVariantList commentList(qsizetype entry, const QString& side) const;

    QList<DiffDisplayLine> m_lines;
    QList<SplitDiffRow> m_rows;
    DiffPresentationMetrics m_metrics;
    Layout m_layout = Layout::unified;
    QUuid m_series;
    bool m_partial = false;
    QString m_filePath;
    double m_availableWidth = 0;
    QList<ReviewComment> m_comments; // this file's, in the order given
    QHash<QString, QList<ReviewComment>> m_commentsByLocation;
    qsizetype m_editingEntry = -1;
    QString m_editingSide;
};

// A value handed over from QML with any script wrapper taken off.
QVariant unwrappedVariant(const QVariant& value);

// Comments handed over from QML as [{id, filePath, side, lineNumber, code, text}].
QList<ReviewComment> reviewCommentsFromVariant(const QVariant& value);
