/*
 * Draws one-pixel-wide vertical lines in a tree row through the Qt Quick scene graph. The setters
 * and geometryChange only store values and schedule a repaint; updatePaintNode then turns depth,
 * limit and size into offsets and keeps one child node per offset.
 */
#include "code/files/TreeGuides.h"

#include "code/files/FileTreeRowsModel.h"

#include <QQuickWindow>
#include <QSGRectangleNode>

TreeGuides::TreeGuides(QQuickItem* parent) : QQuickItem(parent)
{
    // Qt Quick calls updatePaintNode only for items that carry this flag.
    setFlag(ItemHasContents);
}

void TreeGuides::setDepth(int depth)
{
    // Clamped before the comparison, so setting -1 on a depth of 0 emits nothing.
    depth = std::max(0, depth);
    if (depth == m_depth) return;
    m_depth = depth;
    update();
    Q_EMIT depthChanged();
}

void TreeGuides::setColor(const QColor& color)
{
    if (color == m_color) return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void TreeGuides::setLimit(double limit)
{
    if (limit == m_limit) return;
    m_limit = limit;
    update();
    Q_EMIT limitChanged();
}

void TreeGuides::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The lines depend on width and height, so a move alone needs no repaint.
    if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* TreeGuides::updatePaintNode(QSGNode* node, UpdatePaintNodeData*)
{
    const QList<double> offsets = FileTreeRowsModel::guideOffsets(m_depth, std::min(m_limit, width()));
    if (offsets.isEmpty() || height() <= 0) {
        // Deleting the parent node frees its lines too; returning null tells the scene graph that
        // nothing is left.
        delete node;
        return nullptr;
    }
    if (!node) node = new QSGNode;
    // A reused row changes depth: lines are added or dropped to match.
    while (node->childCount() > offsets.size()) {
        QSGNode* last = node->lastChild();
        node->removeChildNode(last);
        delete last;
    }
    while (node->childCount() < offsets.size()) {
        QSGRectangleNode* line = window()->createRectangleNode();
        node->appendChildNode(line);
    }
    QSGNode* child = node->firstChild();
    for (const double offset : offsets) {
        // The cast holds because only rectangle nodes are ever appended.
        auto* line = static_cast<QSGRectangleNode*>(child);
        line->setRect(QRectF(offset, 0, 1, height()));
        line->setColor(m_color);
        child = child->nextSibling();
    }
    return node;
}
