#include "support/X11App.h"

#include <QRect>
#include <QRegularExpression>

// The built program at a scale factor of 2 on the test desktop (1280 × 1024): the screen is then
// 640 × 512 of the window's points, less than the window's usual smallest size.

namespace {
// A number of xwininfo's report, by its label.
int reported(const QString& output, const QString& label)
{
    const QRegularExpression line(QStringLiteral("^\\s*") + QRegularExpression::escape(label) + QStringLiteral(":\\s+(-?\\d+)$"),
                                  QRegularExpression::MultilineOption);
    return line.match(output).captured(1).toInt();
}
} // namespace

class X11WindowScale : public X11AppTest {};

// The window opens within the screen and may be made as small as the screen allows, no larger:
// its edges (the composer, the rail's avatar) stay on the screen.
TEST_F(X11WindowScale, AtScaleTwoTheWindowFitsTheScreen)
{
    QProcessEnvironment scaled;
    scaled.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    ASSERT_NO_FATAL_FAILURE(startApp(scaled));
    const QString screenSize = tool({QStringLiteral("getdisplaygeometry")}).trimmed();
    const QStringList sides = screenSize.split(u' ');
    ASSERT_EQ(sides.size(), 2) << qPrintable(screenSize);
    const QRect screenRect(0, 0, sides[0].toInt(), sides[1].toInt());

    // Once the window manager has placed it: where its content is on the screen, the frame
    // left out.
    QRect placed;
    ASSERT_TRUE(eventually([&] {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display, QStringLiteral("-id"), windowID});
        info.waitForFinished(10000);
        const QString report = QString::fromUtf8(info.readAllStandardOutput());
        placed = QRect(reported(report, QStringLiteral("Absolute upper-left X")),
                       reported(report, QStringLiteral("Absolute upper-left Y")), reported(report, QStringLiteral("Width")),
                       reported(report, QStringLiteral("Height")));
        return placed.width() > 1 && screenRect.contains(placed);
    })) << "the window at " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height()
        << " leaves the screen " << screenRect.width() << "x" << screenRect.height();

    QProcess hints;
    hints.start(QStringLiteral("xprop"), {QStringLiteral("-display"), display, QStringLiteral("-id"), windowID,
                                          QStringLiteral("WM_NORMAL_HINTS")});
    ASSERT_TRUE(hints.waitForFinished(10000));
    const QString normalHints = QString::fromUtf8(hints.readAllStandardOutput());
    const QRegularExpressionMatch minimum =
        QRegularExpression(QStringLiteral("minimum size: (\\d+) by (\\d+)")).match(normalHints);
    ASSERT_TRUE(minimum.hasMatch()) << qPrintable(normalHints);
    EXPECT_LE(minimum.captured(1).toInt(), screenRect.width()) << qPrintable(normalHints);
    EXPECT_LE(minimum.captured(2).toInt(), screenRect.height()) << qPrintable(normalHints);
}
