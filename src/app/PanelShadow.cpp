#include "app/PanelShadow.h"

#include <QCache>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <vector>

namespace {
// One box blur of the alpha channel along rows (horizontal) or columns.
void boxBlur(std::vector<float>& alpha, int width, int height, int radius, bool horizontal)
{
    if (radius <= 0) return;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    std::vector<float> line(length);
    const float scale = 1.0f / float(2 * radius + 1);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> float& { return horizontal ? alpha[size_t(l) * width + i] : alpha[size_t(i) * width + l]; };
        float sum = 0;
        for (int i = -radius; i <= radius; ++i)
            if (i >= 0 && i < length) sum += at(i);
        for (int i = 0; i < length; ++i) {
            line[i] = sum * scale;
            const int out = i - radius;
            const int in = i + radius + 1;
            if (out >= 0) sum -= at(out);
            if (in < length) sum += at(in);
        }
        for (int i = 0; i < length; ++i) at(i) = line[i];
    }
}
} // namespace

PanelShadow::PanelShadow(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    connect(this, &PanelShadow::changed, this, [this] { update(); });
}

QSGNode* PanelShadow::updatePaintNode(QSGNode* node, UpdatePaintNodeData* data)
{
    // The window updates the nodes of hidden items too, and a toast at rest would blur its
    // shadow at every start.
    if (!isVisible()) {
        m_paintHeldBack = true;
        return node;
    }
    return QQuickPaintedItem::updatePaintNode(node, data);
}

void PanelShadow::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged && value.boolValue && m_paintHeldBack) {
        m_paintHeldBack = false;
        update();
    }
}

QImage PanelShadow::shadowImage(const QSize& size, double cornerRadius, double radius, const QColor& color)
{
    const int margin = int(std::ceil(radius));
    const int width = size.width() + 2 * margin;
    const int height = size.height() + 2 * margin;
    if (size.isEmpty()) return {};
    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(margin, margin, size.width(), size.height()), cornerRadius, cornerRadius);
        painter.fillPath(shape, Qt::black);
    }
    std::vector<float> alpha(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) alpha[size_t(y) * width + x] = row[x] / 255.0f;
    }
    // Three box passes come close to a Gaussian whose spread is about half the radius.
    const int box = std::max(1, int(std::lround(radius / 3.0)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, width, height, box, true);
        boxBlur(alpha, width, height, box, false);
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const double base = color.alphaF();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double a = std::clamp(double(alpha[size_t(y) * width + x]) * base, 0.0, 1.0);
            row[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(a * 255))));
        }
    }
    return image;
}

void PanelShadow::paint(QPainter* painter)
{
    // The shadow of a small panel whose middle row and column are flat, cut in nine and stretched:
    // a panel that changes height (the palette, as results come and go) costs no new blur.
    const int margin = int(std::ceil(m_radius));
    const int flat = int(std::ceil(m_cornerRadius + m_radius));
    const int side = 2 * flat + 1;
    const QString key = QStringLiteral("%1/%2/%3").arg(m_cornerRadius).arg(m_radius).arg(m_color.name(QColor::HexArgb));
    if (key != m_cacheKey) {
        // Shared by every panel of the same look: a chat's cards, made anew at each opening, find
        // theirs blurred already. The looks are few; painting may run on a window's render thread.
        static QMutex slicesLock;
        static QCache<QString, QImage> slices(64);
        const QMutexLocker locker(&slicesLock);
        if (const QImage* found = slices.object(key)) {
            m_cache = *found;
        } else {
            m_cache = shadowImage(QSize(side, side), m_cornerRadius, m_radius, m_color);
            slices.insert(key, new QImage(m_cache));
        }
        m_cacheKey = key;
    }
    if (m_cache.isNull()) return;
    const double w = width(), h = height();
    const int edge = margin + flat; // source size of each corner
    if (w < 2 * edge || h < 2 * edge) {
        // Too small to cut in nine (a toast): blurred whole at its own size.
        const QImage whole = shadowImage(QSize(int(std::lround(w)) - 2 * margin, int(std::lround(h)) - 2 * margin),
                                         m_cornerRadius, m_radius, m_color);
        if (!whole.isNull()) painter->drawImage(QRectF(0, 0, w, h), whole);
        return;
    }
    const double xs[] = {0, double(edge), w - edge, w};
    const double ys[] = {0, double(edge), h - edge, h};
    const int sxs[] = {0, edge, edge + 1, 2 * edge + 1};
    const int sys[] = {0, edge, edge + 1, 2 * edge + 1};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRectF target(xs[column], ys[row], xs[column + 1] - xs[column], ys[row + 1] - ys[row]);
            const QRectF source(sxs[column], sys[row], sxs[column + 1] - sxs[column], sys[row + 1] - sys[row]);
            if (!target.isEmpty()) painter->drawImage(target, m_cache, source);
        }
    }
}
