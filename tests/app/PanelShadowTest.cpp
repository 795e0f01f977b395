#include "app/PanelShadow.h"

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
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

// Counts the paints the window asks of it.
class CountingShadow : public PanelShadow {
public:
    int paints = 0;
    void paint(QPainter* painter) override
    {
        ++paints;
        PanelShadow::paint(painter);
    }
};

// A hidden panel's shadow (a toast at rest) is not blurred with every frame the window makes;
// once it shows, it is painted whole.
TEST(PanelShadow, AHiddenShadowIsPaintedWhenItShows)
{
    QQuickWindow window;
    window.setColor(Qt::white);
    window.resize(200, 120);
    QQuickItem holder(window.contentItem());
    holder.setVisible(false);
    CountingShadow shadow;
    shadow.setParentItem(&holder);
    shadow.setProperty("color", QColor(0, 0, 0, 200));
    shadow.setProperty("radius", 12.0);
    shadow.setPosition(QPointF(20, 20));
    shadow.setSize(QSizeF(160, 80));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage hidden = window.grabWindow();
    EXPECT_EQ(shadow.paints, 0);
    EXPECT_EQ(hidden.pixelColor(100, 60), QColor(Qt::white));

    holder.setVisible(true);
    const QImage shown = window.grabWindow();
    EXPECT_GE(shadow.paints, 1);
    EXPECT_LT(qGray(shown.pixel(100, 60)), 128) << "dark under the panel's middle";
}
} // namespace

