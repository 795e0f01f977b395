/*
 * Exercises attachment thumbnails at three levels: the function that turns a file into PNG bytes,
 * the cache that answers callers through callbacks, and the QML item that paints the result. The
 * helpers write picture files into the sandbox's temp folder and return their paths, which the
 * tests then feed to the code. The cache is one shared object for the whole process, so the tests
 * that use it pick file names of their own and never start from a known empty state. Answers may
 * come later than the request, which is why most checks sit behind waitUntil().
 */
#include "window/composer/AttachmentThumbnail.h"

#include "app/ZudevApp.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSemaphore>
#include <QThreadPool>
#include <QtEndian>
#include <gtest/gtest.h>
#include <libheif/heif.h>

namespace {
// Left half red, right half blue.
QImage halves(int width, int height)
{
    // A new QImage holds uninitialised pixels, so the two rectangles below have to cover it
    // completely.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    // The right part takes what the integer division left over: a width of 5 gives 2 red and 3
    // blue columns, with no unpainted one between or after them.
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

// For JPEG the transformation is stored as metadata and the pixels stay as they are, so a reader
// has to apply it itself. A failed write is reported as a test failure, yet the path is still
// returned.
QString writeImage(const QString& name, const QImage& image, const char* format,
                   QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    const QString path = Sandbox::temp() + u'/' + name;
    QImageWriter writer(path, format);
    writer.setTransformation(transformation);
    EXPECT_TRUE(writer.write(image)) << qPrintable(writer.errorString());
    return path;
}

// An image of the HEIF family written by libheif's own encoder (HEVC for HEIC, AV1 for AVIF).
QString writeHeif(const QString& name, const QImage& source, heif_compression_format compression)
{
    // This format keeps the bytes in the order R, G, B, A, which is what the interleaved RGBA
    // plane below expects; the source's RGB32 has another byte order on little-endian machines.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, compression, &encoder).code, heif_error_Ok);
    heif_image* heif = nullptr;
    heif_image_create(image.width(), image.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &heif);
    heif_image_add_plane(heif, heif_channel_interleaved, image.width(), image.height(), 32);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(heif, heif_channel_interleaved, &stride);
    // Rows are copied one by one because libheif chooses its own stride, which may be wider than
    // the picture. A row of 400 pixels is 1600 bytes, and the next one starts at plane + stride,
    // not necessarily at plane + 1600.
    for (int y = 0; y < image.height(); ++y) memcpy(plane + y * stride, image.constScanLine(y), image.width() * 4);
    // The two null arguments ask for default options and for no handle to the encoded image, so
    // there is no handle to release later.
    EXPECT_EQ(heif_context_encode_image(context, heif, encoder, nullptr, nullptr).code, heif_error_Ok);
    const QString path = Sandbox::temp() + u'/' + name;
    // libheif takes a byte path, hence encodeName(). The encoded picture lives in the context
    // until here, so the context may be freed only after this call.
    EXPECT_EQ(heif_context_write_to_file(context, QFile::encodeName(path).constData()).code, heif_error_Ok);
    heif_image_release(heif);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return path;
}

// The CRC-32 that PNG uses, computed bit by bit: it starts with all bits set, shifts to the right
// and is inverted at the end.
quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0x89 would be extended to 0xffffff89 without the
        // cast and disturb the upper bits of the sum.
        crc ^= quint8(byte);
        // The subtraction makes a mask from the lowest bit: 1 gives 0xffffffff and applies the
        // polynomial, 0 gives 0 and leaves a plain shift.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims a picture far beyond any allocation; its data never matters.
QString writeBomb()
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    // resize() does not initialise the bytes; the lines below fill all 13 of them: 4 for the
    // width, 4 for the height and 5 single ones.
    header.resize(13);
    // At four bytes a pixel, 60000 by 60000 comes to 14.4 billion bytes. PNG stores its numbers in
    // big-endian order.
    qToBigEndian<quint32>(60000, header.data());
    qToBigEndian<quint32>(60000, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    header[10] = header[11] = header[12] = 0;
    QByteArray chunk("IHDR");
    chunk += header;
    QByteArray length(4, 0);
    // The length field counts the 13 header bytes alone, without the chunk's type or its checksum.
    qToBigEndian<quint32>(13, length.data());
    QByteArray crc(4, 0);
    // The checksum covers the type and the data but not the length. It has to be right, or a
    // reader could refuse the file for a damaged header before the size came into play.
    qToBigEndian<quint32>(crc32Of(chunk), crc.data());
    png += length + chunk + crc;
    const QString path = Sandbox::temp() + QStringLiteral("/bomb.png");
    Sandbox::writeFile(path, png);
    return path;
}

QImage decodedThumbnail(const QString& path)
{
    // Empty or unreadable bytes give a null image, so a failed thumbnail shows up in the callers
    // as a wrong size.
    return QImage::fromData(thumbnailPNGData(path), "PNG");
}

// Expected sizes keep the proportions: 4000 by 3000 becomes 128 by 3000 * 128 / 4000 = 96, and 40
// by 30 is not enlarged. The rotated 400 by 300 picture stands 300 by 400, so its height becomes
// 128 and its width 96.
TEST(AttachmentThumbnail, ThumbnailsAreUprightAndAtMost128Pixels)
{
    const struct {
        const char* name;
        QString path;
        QSize expected;
        bool redOnTop;
    } cases[] = {
        {"wide PNG", writeImage("wide.png", halves(4000, 3000), "png"), {128, 96}, false},
        {"JPEG", writeImage("photo.jpg", halves(4000, 3000), "jpeg"), {128, 96}, false},
        {"small stays", writeImage("small.png", halves(40, 30), "png"), {40, 30}, false},
        // Turned a quarter clockwise by its metadata: the left (red) half comes on top.
        {"rotated JPEG", writeImage("rotated.jpg", halves(400, 300), "jpeg", QImageIOHandler::TransformationRotate90),
         {96, 128}, true},
        {"HEIC", writeHeif("photo.heic", halves(400, 300), heif_compression_HEVC), {128, 96}, false},
        {"AVIF", writeHeif("photo.avif", halves(400, 300), heif_compression_AV1), {128, 96}, false},
    };
    for (const auto& c : cases) {
        const QImage thumbnail = decodedThumbnail(c.path);
        // Stops the test on a wrong size, because the pixel positions below are valid only for the
        // expected one.
        ASSERT_EQ(thumbnail.size(), c.expected) << c.name;
        // Sampled two pixels inside the edge and compared with a loose bound, since scaling and
        // lossy formats shift the colours a little.
        const QColor corner = thumbnail.pixelColor(2, 2);
        if (c.redOnTop) {
            EXPECT_GT(corner.red(), 200) << c.name;
            // Size alone cannot tell a clockwise turn from a counterclockwise one, as both are 96
            // by 128. Red above blue does.
            EXPECT_GT(thumbnail.pixelColor(2, thumbnail.height() - 3).blue(), 200) << c.name;
        } else {
            EXPECT_GT(corner.red(), 200) << c.name;
            EXPECT_GT(thumbnail.pixelColor(thumbnail.width() - 3, 2).blue(), 200) << c.name;
        }
    }
}

TEST(AttachmentThumbnail, NoPictureForWhatIsNoReadableImage)
{
    const QString text = Sandbox::temp() + QStringLiteral("/notes.png");
    // The name ends in .png although the content is text, so the suffix must not be enough to make
    // a picture.
    Sandbox::writeFile(text, "just some text");
    const QString folder = Sandbox::temp() + QStringLiteral("/folder.png");
    QDir().mkpath(folder);
    const QString cases[] = {text, folder, Sandbox::temp() + QStringLiteral("/missing.png"), writeBomb()};
    for (const QString& path : cases) EXPECT_TRUE(thumbnailPNGData(path).isEmpty()) << qPrintable(path);
}

TEST(AttachmentThumbnailCache, ConcurrentRequestsShareOneLoadAndFailuresAreNotKept)
{
    AttachmentThumbnailCache& cache = AttachmentThumbnailCache::shared();
    const QString path = writeImage("shared.png", halves(300, 200), "png");
    QObject first;
    QObject second;
    QList<QSize> sizes;
    // Each request has a living context object, and the second is made before the test waits for
    // the first, so both must be answered by the time the load is over.
    cache.image(path, &first, [&](const QImage& image) { sizes.append(image.size()); });
    cache.image(path, &second, [&](const QImage& image) { sizes.append(image.size()); });
    EXPECT_TRUE(cache.isLoading(path));
    ASSERT_TRUE(waitUntil([&] { return sizes.size() == 2; }));
    // 200 * 128 / 300 is 85.3, which comes out as 85.
    EXPECT_EQ(sizes, (QList<QSize>{{128, 85}, {128, 85}}));
    // Cached: answered at once.
    cache.image(path, nullptr, [&](const QImage& image) { sizes.append(image.size()); });
    // Checked without waiting: the callback has to run inside the call when the picture is cached.
    EXPECT_EQ(sizes.size(), 3);

    const QString late = Sandbox::temp() + QStringLiteral("/late.png");
    bool answered = false;
    // A failed load still answers, with a null image; otherwise a caller would wait for ever.
    cache.image(late, nullptr, [&](const QImage& image) { answered = image.isNull(); });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    writeImage("late.png", halves(10, 10), "png");
    QImage second2;
    // Same path as the failed request, now with a real file. A remembered failure would answer
    // with a null image and let the wait below run out.
    cache.image(late, nullptr, [&](const QImage& image) { second2 = image; });
    ASSERT_TRUE(waitUntil([&] { return !second2.isNull(); }));
}

TEST(AttachmentThumbnailCache, AWaiterThatWentGetsNothingButTheLoadStillFillsTheCache)
{
    AttachmentThumbnailCache& cache = AttachmentThumbnailCache::shared();
    const QString path = writeImage("gone.png", halves(50, 50), "png");
    bool called = false;
    // The workers are held until the waiter has gone: a load that ended at once would answer
    // the waiter while it still lives.
    QThreadPool* pool = QThreadPool::globalInstance();
    // Held by shared pointers that the jobs copy, since a worker may still be inside a semaphore
    // when the test function returns.
    const auto started = std::make_shared<QSemaphore>();
    const auto gate = std::make_shared<QSemaphore>();
    const int workers = pool->maxThreadCount();
    // One blocking job per thread fills the pool, so a load that is queued later finds no free
    // worker.
    for (int i = 0; i < workers; ++i)
        pool->start([started, gate] {
            started->release();
            gate->acquire();
        });
    // Returns once all the blockers are running. Without it the load might take a thread before
    // the last blocker did.
    started->acquire(workers);
    {
        // Destroyed at the end of this block, while its request is still waiting for a worker.
        QObject context;
        cache.image(path, &context, [&](const QImage&) { called = true; });
    }
    gate->release(workers);
    // No callback will announce the end of this load, so the loading state is polled instead.
    ASSERT_TRUE(waitUntil([&] { return !cache.isLoading(path); }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(cache.cachedImage(path).isNull());
}

TEST(AttachmentThumbnailCache, HoldsAtMost256Thumbnails)
{
    AttachmentThumbnailCache& cache = AttachmentThumbnailCache::shared();
    const QString first = writeImage("first.png", halves(4, 4), "png");
    int answers = 0;
    cache.image(first, nullptr, [&](const QImage&) { ++answers; });
    // Loads end in any order: the first is in before the others start.
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }));
    // With the first one this makes 261 different paths, more than the cache may hold, so the
    // oldest entries have to go.
    for (int i = 0; i < 260; ++i)
        cache.image(writeImage(QStringLiteral("n%1.png").arg(i), halves(4, 4), "png"), nullptr,
                    [&](const QImage&) { ++answers; });
    ASSERT_TRUE(waitUntil([&] { return answers == 261; }, 30000));
    // Equality checks both sides: the limit is not exceeded, and no more is dropped than needed.
    EXPECT_EQ(cache.cachedCount(), AttachmentThumbnailCache::countLimit);
    // The oldest went, and comes back when asked again.
    EXPECT_TRUE(cache.cachedImage(first).isNull());
    QImage again;
    cache.image(first, nullptr, [&](const QImage& image) { again = image; });
    EXPECT_TRUE(waitUntil([&] { return !again.isNull(); }));
}

TEST(AttachmentThumbnailItem, ShowsThePlaceholderUntilItsOwnPathHasLoaded)
{
    ZudevApp app{nullptr};
    QQmlEngine engine;
    // The app's QML modules lie under this resource path; without it the import of Zudev below
    // would not resolve.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\nWindow { width: 100; height: 100\n"
                      "  AttachmentThumbnail { objectName: 'tile'; width: 60; height: 60 } }",
                      QUrl());
    // Declared after the engine and the component, so the window is destroyed before them.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << qPrintable(component.errorString());
    auto* tile = root->findChild<AttachmentThumbnailItem*>(QStringLiteral("tile"));
    ASSERT_NE(tile, nullptr);
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    window->show();
    EXPECT_FALSE(tile->loaded());

    QImage black(50, 50, QImage::Format_RGB32);
    black.fill(Qt::black);
    const QString dark = writeImage("black.png", black, "png");
    // Far larger than the black picture, so its load tends to end later, when a stale answer could
    // replace the right one.
    const QString slow = writeImage("slow.png", halves(3000, 3000), "png");
    tile->setPath(slow);
    // Changed before the first answer came: only the second path's picture is shown.
    tile->setPath(dark);
    ASSERT_TRUE(waitUntil([&] { return tile->loaded(); }));
    // The abandoned load must be over as well, or the frame could be taken before its late answer
    // had a chance to do harm.
    ASSERT_TRUE(waitUntil([&] { return !AttachmentThumbnailCache::shared().isLoading(slow); }));
    QCoreApplication::processEvents();
    const QImage frame = window->grabWindow();
    // This point lies in the left half of the tile, where the slow picture would be red and the
    // black one is dark.
    EXPECT_LT(frame.pixelColor(10, 30).red(), 50);

    tile->setPath(Sandbox::temp() + QStringLiteral("/none.png"));
    // No wait in between: a new path has to drop the old picture at once, before any answer for
    // it.
    EXPECT_FALSE(tile->loaded());
}
} // namespace
