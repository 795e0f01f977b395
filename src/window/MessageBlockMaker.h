#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class MessageBlocksModel;

// Makes the blocks of a stored answer that its scrolling view shows, and only those: the others
// stand in at an estimated height. Placed at the top left of the answer's column, it reads the
// blocks' heights from the repeater's items, makes what overlaps the viewport (and a little
// below it) before the frame is drawn, and moves the viewport by what the new heights shifted,
// so the text on screen stays where it was. At the bottom of the view the end stays in place.
class MessageBlockMaker : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MessageBlocksModel* blocks READ blocks WRITE setBlocks NOTIFY blocksChanged)
    Q_PROPERTY(QQuickItem* repeater READ repeater WRITE setRepeater NOTIFY repeaterChanged)
    // The flickable the answer scrolls in.
    Q_PROPERTY(QQuickItem* viewport READ viewport WRITE setViewport NOTIFY viewportChanged)
    // The view keeps its bottom (it follows the newest row): the answer's end stays in place.
    Q_PROPERTY(bool followsEnd READ followsEnd WRITE setFollowsEnd NOTIFY followsEndChanged)

public:
    // Points below the viewport made ahead of a scroll down.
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

    // The height a block is given until it is made, gap excluded.
    Q_INVOKABLE double estimate(int row, double width, double fontSize) const;

    // Makes what the viewport shows now (done before each frame; public for tests).
    void makeVisible();

Q_SIGNALS:
    void blocksChanged();
    void repeaterChanged();
    void viewportChanged();
    void followsEndChanged();

protected:
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private Q_SLOTS:
    void schedule();

private:
    // The top of every block in the answer's column, then its end; empty while the repeater
    // has not made an item per block.
    QList<double> tops() const;
    bool viewportAtEnd() const;

    QPointer<MessageBlocksModel> m_blocks;
    QPointer<QQuickItem> m_repeater;
    QPointer<QQuickItem> m_viewport;
    bool m_followsEnd = false;
    QList<QMetaObject::Connection> m_blockConnections;
    QList<QMetaObject::Connection> m_viewportConnections;
};
