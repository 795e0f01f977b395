#pragma once

#include "code/diff/DiffRowsModel.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// One file's diff reviewed hunk by hunk: the rows of the chosen layout, which hunk is current,
// jumps between hunks with wrap-around, and the current hunk following the scroll position.
class DiffReviewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A FilePreview (its diff fields); anything else shows an empty diff.
    Q_PROPERTY(QVariant preview READ preview WRITE setPreview NOTIFY previewChanged)
    // "split" lays the diff out side by side; any other text, unified.
    Q_PROPERTY(QString layout READ layout WRITE setLayout NOTIFY layoutChanged)
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
    // The chat's pending comments: a QList<ReviewComment> or [{id, filePath, side, lineNumber, code, text}].
    Q_PROPERTY(QVariant comments READ comments WRITE setComments NOTIFY commentsChanged)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY availableWidthChanged)
    // The rows of the current layout; each layout keeps its own, so a switch shows rows the
    // other list already holds instead of rebuilding them.
    Q_PROPERTY(DiffRowsModel* rows READ rows NOTIFY layoutChanged)
    Q_PROPERTY(DiffRowsModel* unifiedRows READ unifiedRows CONSTANT)
    Q_PROPERTY(DiffRowsModel* splitRows READ splitRows CONSTANT)
    Q_PROPERTY(bool split READ split NOTIFY layoutChanged)
    // The current hunk's position among the hunk rows.
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(int hunkCount READ hunkCount NOTIFY hunksChanged)
    // The first number of "Bloc %lld / %lld": index + 1, never past the count.
    Q_PROPERTY(int shownIndex READ shownIndex NOTIFY indexChanged)

public:
    explicit DiffReviewState(QObject* parent = nullptr);

    QVariant preview() const { return m_preview; }
    void setPreview(const QVariant& preview);
    void setPreview(const FilePreview& preview) { setPreview(QVariant::fromValue(preview)); }
    QString layout() const { return m_layout; }
    void setLayout(const QString& layout);
    QString filePath() const { return m_unified.filePath(); }
    void setFilePath(const QString& path);
    QVariant comments() const { return m_comments; }
    void setComments(const QVariant& comments);
    void setComments(const QList<ReviewComment>& comments) { setComments(QVariant::fromValue(comments)); }
    double availableWidth() const { return m_unified.entries().availableWidth(); }
    void setAvailableWidth(double width);
    bool split() const { return m_layout == QLatin1String("split"); }
    DiffRowsModel* rows() { return split() ? &m_split : &m_unified; }
    DiffRowsModel* unifiedRows() { return &m_unified; }
    DiffRowsModel* splitRows() { return &m_split; }
    int index() const { return m_index; }
    void setIndex(int index);
    int hunkCount() const { return int(m_hunkEntries.size()); }
    int shownIndex() const { return std::min(m_index + 1, hunkCount()); }
    // The list entries of the hunk rows, in order.
    const QList<qsizetype>& hunkEntries() const { return m_hunkEntries; }

    // Moves the current hunk by `step` with wrap-around; the entry to bring to the top, or -1
    // when there are no hunks.
    Q_INVOKABLE int jump(int step);
    // Reads the hunk rows the list has created (their y − contentY) and follows them.
    Q_INVOKABLE void followScroll(QQuickItem* list);
    // The same from offsets by hunk entry.
    void synchronizeVisibleHunk(const QHash<qsizetype, double>& offsets);

    // The current hunk after a scroll, from the offsets reported by the created hunk rows: the
    // lowest row at most 20 above the top, else the first reported one above the current.
    static int synchronizeVisibleHunk(const QHash<qsizetype, double>& offsets, const QList<qsizetype>& headings,
                                      int current);

Q_SIGNALS:
    void previewChanged();
    void layoutChanged();
    void filePathChanged();
    void commentsChanged();
    void availableWidthChanged();
    void indexChanged();
    void hunksChanged();
    void addComment(const QString& side, qint64 lineNumber, const QString& code, const QString& text);
    void deleteComment(const QString& id);

private:
    void updateHunks();

    QVariant m_preview;
    QString m_layout = QStringLiteral("unified");
    QVariant m_comments;
    DiffRowsModel m_unified;
    DiffRowsModel m_split;
    QList<qsizetype> m_hunkEntries;
    int m_index = 0;
};

// The hunk offsets (y − contentY) of the rows a ListView has created whose delegate sets
// `hunkEntry` to its entry (−1 on other rows).
QHash<qsizetype, double> createdRowOffsets(QQuickItem* list, const char* property);
