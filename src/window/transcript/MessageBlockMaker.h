#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class MessageBlocksModel;

// The blocks of an answer that have views: a range of its block rows, or all of them. Rows
// outside the range have no view, so an answer of any length costs the views of its range.
class MessageBlockWindow : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setSource(MessageBlocksModel* source);
    // Every row (no scrolling view), or only the range set below.
    void setWhole(bool whole);
    bool whole() const { return m_whole; }
    // Rows [first, last) of the source.
    void setRange(int first, int last);
    int first() const { return m_whole ? 0 : m_first; }
    int last() const;

private:
    void sourceAboutToInsert(int first, int last);
    void sourceInserted(int first, int last);
    void sourceAboutToRemove(int first, int last);
    void sourceRemoved(int first, int last);
    void sourceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

    QPointer<MessageBlocksModel> m_source;
    QList<QMetaObject::Connection> m_connections;
    bool m_whole = true;
    int m_first = 0;
    int m_last = 0;
    // A source change that began a change of ours.
    bool m_inserting = false;
    bool m_removing = false;
};

// Gives views to the blocks of an answer that its scrolling view shows, and only to those: the
// blocks above and below stand in as two spaces of known or estimated height. Placed at the top
// left of the answer's column, it measures the blocks that have views, picks the range that
// overlaps the viewport (and a little around it) before the frame is drawn, and moves the
// viewport by what new heights shifted, so the text on screen stays where it was. At the bottom
// of the view the end stays in place. A block that leaves the range loses its view but keeps its
// measured height. Work per change follows the rows that changed and the range, not the answer.
class MessageBlockMaker : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MessageBlocksModel* blocks READ blocks WRITE setBlocks NOTIFY blocksChanged)
    Q_PROPERTY(QQuickItem* repeater READ repeater WRITE setRepeater NOTIFY repeaterChanged)
    // The flickable the answer scrolls in; none gives every block a view.
    Q_PROPERTY(QQuickItem* viewport READ viewport WRITE setViewport NOTIFY viewportChanged)
    // The view keeps its bottom (it follows the newest row): the answer's end stays in place.
    Q_PROPERTY(bool followsEnd READ followsEnd WRITE setFollowsEnd NOTIFY followsEndChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    // What the repeater shows.
    Q_PROPERTY(MessageBlockWindow* window READ window CONSTANT)
    // The heights of the blocks above and below the range.
    Q_PROPERTY(double above READ above NOTIFY spacesChanged)
    Q_PROPERTY(double below READ below NOTIFY spacesChanged)

public:
    // Points around the viewport given views ahead of a scroll.
    static constexpr double lookAhead = 200;

    explicit MessageBlockMaker(QQuickItem* parent = nullptr);

    MessageBlocksModel* blocks() const { return m_blocks; }
    void setBlocks(MessageBlocksModel* blocks);
    QQuickItem* repeater() const { return m_repeater; }
    void setRepeater(QQuickItem* repeater);
    QQuickItem* viewport() const { return m_viewport; }
    void setViewport(QQuickItem* viewport);
    bool followsEnd() const { return m_followsEnd; }
    void setFollowsEnd(bool follows);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double size);
    MessageBlockWindow* window() { return &m_window; }
    double above() const { return m_above; }
    double below() const { return m_below; }

    // Whether a block has a view, and that view.
    bool made(int row) const { return row >= m_window.first() && row < m_window.last(); }
    QQuickItem* itemAt(int row) const;
    // The top of a block in the answer's column (its end for the row count), by the known and
    // estimated heights of the blocks above.
    double top(int row);

    // The height a block is given until it has a view, gap excluded.
    double estimate(int row, double width, double fontSize) const;

    // Makes what the viewport shows now (done before each frame; public for tests).
    void makeVisible();

Q_SIGNALS:
    void blocksChanged();
    void repeaterChanged();
    void viewportChanged();
    void followsEndChanged();
    void fontSizeChanged();
    void spacesChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private Q_SLOTS:
    void schedule();

private:
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last, const QList<int>& roles);
    void forgetHeights();
    void invalidateFrom(int row);
    // The first row whose bottom lies below `y`.
    int rowAt(double y);
    // Reads the heights of the blocks that have views; true when one changed.
    bool measure();
    // Sets the spaces at once from the known and estimated heights (at the current width), so
    // the answer is about as tall as its blocks before any is made: a list that places rows
    // by their heights then makes the rows in view only, not every row that would fit while
    // the answers look empty.
    void reestimate();
    void setSpaces();
    bool viewportAtEnd() const;
    void watchParent();

    QPointer<MessageBlocksModel> m_blocks;
    QPointer<QQuickItem> m_repeater;
    QPointer<QQuickItem> m_viewport;
    QPointer<QQuickItem> m_watchedParent;
    bool m_followsEnd = false;
    double m_fontSize = 14;
    MessageBlockWindow m_window;
    // Per row: its height with its gap, measured or estimated; NaN until known.
    QList<double> m_heights;
    QList<bool> m_measured;
    // Tops of the rows, valid up to m_validTops entries.
    QList<double> m_tops;
    qsizetype m_validTops = 0;
    double m_width = 0;
    double m_above = 0;
    double m_below = 0;
    QList<QMetaObject::Connection> m_blockConnections;
    QList<QMetaObject::Connection> m_viewportConnections;
    QList<QMetaObject::Connection> m_parentConnections;
};
