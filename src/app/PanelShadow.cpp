#include "app/PanelShadow.h"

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
    const int margin = int(std::ceil(m_radius));
    const QSize panel(int(std::lround(width())) - 2 * margin, int(std::lround(height())) - 2 * margin);
    const QString key = QStringLiteral("%1x%2/%3/%4/%5")
                            .arg(panel.width())
                            .arg(panel.height())
                            .arg(m_cornerRadius)
                            .arg(m_radius)
                            .arg(m_color.name(QColor::HexArgb));
    if (key != m_cacheKey) {
        m_cache = shadowImage(panel, m_cornerRadius, m_radius, m_color);
        m_cacheKey = key;
    }
    if (!m_cache.isNull()) painter->drawImage(QPointF(0, 0), m_cache);
}
