#include "app/ExternalUrlOpener.h"
#include "settings/openrouter/GeneratedImageView.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <gtest/gtest.h>

namespace {
QString writeImage(const QString& name, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = Sandbox::root() + "/images/" + name;
    Sandbox::writeFile(path, QByteArray());
    EXPECT_TRUE(QImageWriter(path).write(image));
    return path;
}
} // namespace

TEST(GeneratedImageView, LoadsThePreviewOfEachPath)
{
    GeneratedImageViewState card;
    card.setLocalPath(Sandbox::root() + "/missing.png");
    EXPECT_FALSE(card.loaded());
    ASSERT_TRUE(waitUntil([&] { return card.loaded(); }));
    EXPECT_FALSE(card.hasImage()) << "a missing file has no preview";
    card.copy();
    EXPECT_EQ(card.actionMessage(), "") << "nothing to copy";

    card.setLocalPath(writeImage("a.png", {64, 48}, Qt::red));
    EXPECT_FALSE(card.loaded());
    ASSERT_TRUE(waitUntil([&] { return card.loaded(); }));
    EXPECT_EQ(card.imageSize(), QSize(64, 48));

    // A path changed while the first loads answers with its own image.
    card.setLocalPath(writeImage("b.png", {20, 10}, Qt::blue));
    card.setLocalPath(writeImage("c.png", {30, 30}, Qt::green));
    ASSERT_TRUE(waitUntil([&] { return card.loaded(); }));
    QTest::qWait(100);
    EXPECT_EQ(card.imageSize(), QSize(30, 30));
}

TEST(GeneratedImageView, CopySaveAndOpenReportInTheCaption)
{
    QList<QUrl> opened;
    ExternalUrlOpener::setHandler([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    GeneratedImageViewState card;
    card.setName("generated-M1.png");
    card.setByteCount(41'000);
    const QString path = writeImage("generated-M1.png", {64, 48}, Qt::red);
    card.setLocalPath(path);
    ASSERT_TRUE(waitUntil([&] { return card.loaded(); }));
    EXPECT_EQ(card.sizeText(), QLocale::system().formattedDataSize(41'000, 1, QLocale::DataSizeSIFormat));

    card.copy();
    EXPECT_EQ(card.actionMessage(), "Copiée");
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(64, 48));

    const QString copy = Sandbox::root() + "/saved/copie.png";
    QDir().mkpath(Sandbox::root() + "/saved");
    card.save(QUrl::fromLocalFile(copy));
    EXPECT_EQ(card.actionMessage(), "Enregistrée");
    EXPECT_EQ(Sandbox::readFile(copy), Sandbox::readFile(path));
    card.save(QUrl::fromLocalFile(Sandbox::root() + "/no/such/folder/copie.png"));
    EXPECT_EQ(card.actionMessage(), "Enregistrement impossible");
    EXPECT_EQ(card.proposedLocation().fileName(), "generated-M1.png");

    EXPECT_TRUE(card.open());
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    ExternalUrlOpener::setHandler({});
}
