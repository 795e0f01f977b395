#include "app/PanelShadow.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {
// What the shadow item paints for a panel of `width` × `height`, its item grown by the radius.
QImage painted(double width, double height, double radius, double cornerRadius)
{
    PanelShadow shadow;
    shadow.setProperty("radius", radius);
    shadow.setProperty("cornerRadius", cornerRadius);
    shadow.setProperty("color", QColor(0, 0, 0, 128));
    shadow.setSize(QSizeF(width + 2 * radius, height + 2 * radius));
    QImage image(int(shadow.width()), int(shadow.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    shadow.paint(&painter);
    return image;
}

// Small panels (a 38-point toast) as well as large ones get their shadow: dark under the
// panel's middle, fading to nothing at the item's edge.
TEST(PanelShadow, PanelsOfEverySizeCastAShadow)
{
    const struct {
        const char* name;
        double width, height, radius, cornerRadius;
    } cases[] = {
        {"toast", 300, 38, 12, 12},
        {"narrow and short", 40, 20, 12, 12},
        {"palette", 600, 400, 26, 12},
    };
    for (const auto& c : cases) {
        const QImage image = painted(c.width, c.height, c.radius, c.cornerRadius);
        ASSERT_FALSE(image.isNull()) << c.name;
        const int middleX = image.width() / 2, middleY = image.height() / 2;
        EXPECT_GT(qAlpha(image.pixel(middleX, middleY)), 64) << c.name << ": under the panel";
        EXPECT_GT(qAlpha(image.pixel(middleX, int(c.radius + c.height))), 0) << c.name << ": at the panel's lower edge";
        EXPECT_LT(qAlpha(image.pixel(middleX, image.height() - 1)), 8) << c.name << ": at the item's edge";
    }
}
} // namespace
