/*
 * Builds a folder of real images, broken ones, pipes, folders and links, then follows media
 * references through it. A reference is first resolved to a canonical path and a kind, then
 * decoded to a thumbnail, shared through a cache, and finally shown by a view state with its
 * caption and open action. The view state and the cache can answer later than the call, so tests
 * wait on a condition before checking. Names and contents disagree on purpose in many entries,
 * because a name alone must not decide what is opened or decoded.
 */
#include "app/ExternalUrlOpener.h"
#include "app/ImageDecoder.h"
#include "app/LocalMediaThumbnailCache.h"
#include "state/chats/LocalMedia.h"
#include "window/transcript/LocalMediaView.h"

#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The tests compare sizes, not colours. The sides differ so that a swapped width and height would
// be caught.
QImage sample(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, QColor(200, 40, 40));
    return image;
}

// A transformation is written as metadata and the pixels stay as given, so a reader has to apply
// it to get the turned size. A failed write is reported here, and the bytes may then be
// incomplete.
QByteArray encoded(const QImage& image, const char* format, std::optional<QImageIOHandler::Transformations> turn = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (turn) writer.setTransformation(*turn);
    EXPECT_TRUE(writer.write(image)) << format << ": " << qPrintable(writer.errorString());
    return bytes;
}

QByteArray encodedHeif(const QImage& source, heif_compression_format format)
{
    // Three bytes per pixel without alpha, the same layout as the interleaved RGB plane created
    // below.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // Needs a libheif with an encoder for the format asked for, HEVC or AV1. Without one the
    // failure shows up here.
    EXPECT_EQ(heif_context_get_encoder_for_format(context, format, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 80);
    heif_image* picture = nullptr;
    heif_image_create(image.width(), image.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, image.width(), image.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Copied row by row because either side may pad its rows: a 64-pixel row has 192 bytes of
    // colour, but the plane's stride may be larger.
    for (int y = 0; y < image.height(); ++y) memcpy(plane + y * stride, image.constScanLine(y), size_t(image.width()) * 3);
    EXPECT_EQ(heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code, heif_error_Ok);
    heif_encoder_release(encoder);
    heif_image_release(picture);
    QByteArray bytes;
    // libheif takes a plain function pointer, so the lambda cannot capture. The byte array arrives
    // through the last argument, which is the pointer handed to heif_context_write.
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* target) {
                           static_cast<QByteArray*>(target)->append(static_cast<const char*>(data), qsizetype(size));
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                       }};
    heif_context_write(context, &writer, &bytes);
    heif_context_free(context);
    return bytes;
}

// The CRC-32 that PNG chunks use, one bit at a time. Subtracting the low bit from 0 gives a mask
// of all ones when it is 1 and zero otherwise, so the polynomial is applied without a branch.
quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG that claims 100,000 × 100,000 pixels: its decode would need 40 GB.
QByteArray hugePngHeader()
{
    // The chunk type and its 13 data bytes are kept together because the checksum covers both. The
    // last three fields stay 0.
    QByteArray ihdr("IHDR");
    char fields[13] = {};
    qToBigEndian<quint32>(100000, fields);
    qToBigEndian<quint32>(100000, fields + 4);
    fields[8] = 8; // bit depth
    fields[9] = 6; // RGBA
    ihdr.append(fields, 13);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    char length[4];
    // The length counts the data alone, 13, and not the four letters of the type.
    qToBigEndian<quint32>(13, length);
    png.append(length, 4);
    png.append(ihdr);
    char crc[4];
    // The checksum has to be right, or a decoder could reject the header as damaged before it ever
    // looked at the dimensions.
    qToBigEndian<quint32>(crc32Of(ihdr), crc);
    png.append(crc, 4);
    return png;
}

// A folder of media and of everything that only looks like media.
struct MediaTree : testing::Test {
    QString root;

    void SetUp() override
    {
        root = Sandbox::temp() + QStringLiteral("/projet");
        const QImage image = sample(64, 48);
        Sandbox::writeFile(root + "/a.png", encoded(image, "png"));
        // Stored as 40 by 20 with a quarter turn in its metadata, so it must come out as 20 by 40.
        Sandbox::writeFile(root + "/photo.jpg", encoded(sample(40, 20), "jpeg", QImageIOHandler::TransformationRotate90));
        Sandbox::writeFile(root + "/img/my shot.webp", encoded(image, "webp"));
        Sandbox::writeFile(root + "/b.heic", encodedHeif(image, heif_compression_HEVC));
        Sandbox::writeFile(root + "/c.avif", encodedHeif(image, heif_compression_AV1));
        // A folder really named "~", to show that the tilde is not expanded to the home directory.
        Sandbox::writeFile(root + "/~/tilde.png", encoded(image, "png"));
        Sandbox::writeFile(root + "/clip.webm", QByteArray("not really a video"));
        Sandbox::writeFile(root + "/script.sh", QByteArray("#!/bin/sh\necho pwned\n"));
        // A true PNG under a name that is not a media name. It is reached only through link.png.
        Sandbox::writeFile(root + "/target.dat", encoded(image, "png"));
        const QByteArray png = encoded(image, "png");
        // The first half keeps the signature and header, so the file starts like a valid image and
        // fails only when its data ends.
        Sandbox::writeFile(root + "/truncated.png", png.left(png.size() / 2));
        Sandbox::writeFile(root + "/huge.png", hugePngHeader());
        ASSERT_TRUE(QDir().mkpath(root + "/x.png"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/y.png").constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(root + "/script.sh", root + "/shot.png"));
        ASSERT_TRUE(QFile::link(root + "/target.dat", root + "/link.png"));
        // The first link is made before its target exists, which a symbolic link allows. Together
        // the two never reach a file.
        ASSERT_TRUE(QFile::link(root + "/loop2.png", root + "/loop1.png"));
        ASSERT_TRUE(QFile::link(root + "/loop1.png", root + "/loop2.png"));
    }
};

TEST(LocalMediaKind, Extensions)
{
    // The kind comes from the last extension of the last component, in either case: "/x/y.tar.gif"
    // is an image, while "dir.png/file" has no extension and gives nothing.
    const struct {
        const char* path;
        std::optional<LocalMediaKind> kind;
    } cases[] = {
        {"a.PNG", LocalMediaKind::image}, {"b.MOV", LocalMediaKind::video}, {"c.jpeg", LocalMediaKind::image},
        {"d.webm", LocalMediaKind::video}, {"e.avif", LocalMediaKind::image}, {"f", std::nullopt},
        {"g.txt", std::nullopt},           {"h.svg", std::nullopt},           {"dir.png/file", std::nullopt},
        {"/x/y.tar.gif", LocalMediaKind::image},
    };
    for (const auto& c : cases) EXPECT_EQ(localMediaKindForPath(QString::fromUtf8(c.path)), c.kind) << c.path;
}

TEST_F(MediaTree, ReferencesResolveToReadableRegularFiles)
{
    // The temporary folder may itself be reached through a link. Resolved paths are canonical, so
    // the expected ones must start from the canonical root.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const struct {
        const char* name;
        QString reference;
        std::optional<QString> path; // relative to the tree
    } cases[] = {
        {"relative", "a.png", "a.png"},
        {"brackets and spaces around", "  <img/my shot.webp>  ", "img/my shot.webp"},
        {"percent-encoded", "img/my%20shot.webp", "img/my shot.webp"},
        {"bad escape kept as written", "img/my%zzshot.webp", std::nullopt},
        {"absolute", root + "/b.heic", "b.heic"},
        {"file address", "file://" + root + "/c.avif", "c.avif"},
        {"file address of localhost", "file://localhost" + root + "/c.avif", "c.avif"},
        {"file address of another host", "file://example.org" + root + "/c.avif", std::nullopt},
        {"web address", "https://example.org/a.png", std::nullopt},
        {"other scheme", "smb://host/a.png", std::nullopt},
        {"tilde stays inside the folder", "~/tilde.png", "~/tilde.png"},
        {"dot segments", "img/../a.png", "a.png"},
        {"link resolved to its target", "link.png", "target.dat"},
        {"video", "clip.webm", "clip.webm"},
        {"folder named like an image", "x.png", std::nullopt},
        {"fifo", "y.png", std::nullopt},
        {"missing", "nothing.png", std::nullopt},
        {"link loop", "loop1.png", std::nullopt},
        {"other extension", "script.sh", std::nullopt},
        {"two lines", "a.png\nb.png", std::nullopt},
        {"NUL", QStringLiteral("a.png") + QChar(0), std::nullopt},
        {"empty", "   ", std::nullopt},
    };
    for (const auto& c : cases) {
        // Escapes are decoded when they are valid: "my%20shot" finds "my shot", while "%zz" stays
        // as written and matches no file. The NUL case must be refused outright, since cutting the
        // text at the NUL would leave the existing "a.png".
        const auto asset = LocalMediaAsset::resolve(c.reference, root);
        ASSERT_EQ(asset.has_value(), c.path.has_value()) << c.name;
        if (!asset) continue;
        EXPECT_EQ(asset->path, canonicalRoot + u'/' + *c.path) << c.name;
        // link.png resolves to target.dat and is still an image, so the kind follows the name in
        // the reference and not the name of the target.
        EXPECT_EQ(asset->kind, *c.path == "clip.webm" ? LocalMediaKind::video : LocalMediaKind::image) << c.name;
    }
    EXPECT_FALSE(LocalMediaAsset::resolve(QStringLiteral("a.png"), QString())) << "never the process's folder";
}

// A project's file pane shows the project's media only: a link out of its folder is not followed.
TEST_F(MediaTree, ConfinedReferencesStayInTheFolder)
{
    Sandbox::writeFile(Sandbox::temp() + "/private.png", encoded(sample(8, 8), "png"));
    ASSERT_TRUE(QFile::link(Sandbox::temp() + "/private.png", root + "/out.png"));
    // The first hop of this chain stays in the folder and only the second leaves it, so the check
    // must apply to the final target.
    ASSERT_TRUE(QFile::link(root + "/out.png", root + "/chain.png"));
    // Confinement is about where a link ends, not about links as such: link.png leads to a file in
    // the same folder and is accepted.
    const struct {
        const char* reference;
        bool confined;
        bool resolved;
    } cases[] = {
        {"a.png", true, true},        {"link.png", true, true},   {"out.png", true, false},
        {"chain.png", true, false},   {"../private.png", true, false},
        {"out.png", false, true}, // an answer may name a file anywhere
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalMediaAsset::resolve(QString::fromUtf8(c.reference), root, c.confined).has_value(), c.resolved)
            << c.reference << (c.confined ? " confined" : "");

    LocalMediaViewState view;
    view.setDirectory(root);
    view.setConfined(true);
    view.setReference(QStringLiteral("out.png"));
    // A refused reference finishes loading too. It ends with no asset, so waiting for the load
    // cannot hang on it.
    ASSERT_TRUE(waitUntil([&] { return view.loaded(); }));
    EXPECT_FALSE(view.hasAsset());
    EXPECT_FALSE(view.canOpen());
}

// A link named like an image may lead to a script: the desktop must not be asked to open it.
TEST_F(MediaTree, OnlyMediaFilesGoToTheDefaultApplication)
{
    QList<QUrl> opened;
    ExternalUrlOpener::setHandler([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    const auto script = LocalMediaAsset::resolve(QStringLiteral("shot.png"), root);
    // The script does resolve, because the link has an image name and leads to a readable regular
    // file. Keeping it from the desktop is left to the separate check below.
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->path.endsWith(QLatin1String("/script.sh")));
    EXPECT_FALSE(script->canOpenWithDefaultApplication());
    EXPECT_TRUE(LocalMediaAsset::resolve(QStringLiteral("a.png"), root)->canOpenWithDefaultApplication());

    for (const auto& [reference, offered] : {std::pair{"shot.png", false}, std::pair{"a.png", true}}) {
        LocalMediaViewState view;
        view.setDirectory(root);
        view.setReference(QString::fromUtf8(reference));
        ASSERT_TRUE(waitUntil([&] { return view.loaded(); })) << reference;
        EXPECT_TRUE(view.hasAsset()) << reference;
        EXPECT_EQ(view.canOpen(), offered) << reference;
        // The call reports false for the script, and the handler must not have run for it. The
        // count after the loop confirms that only one address was passed on.
        EXPECT_EQ(view.openWithDefaultApplication(), offered) << reference;
    }
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(QLatin1String("/a.png")));
    // The handler refers to the local list, so it is removed before that list is destroyed.
    ExternalUrlOpener::setHandler({});
}

TEST_F(MediaTree, DecodesEveryFormatAndRefusesWhatIsNotAnImage)
{
    const struct {
        const char* file;
        QSize size; // (0, 0): no image
    } cases[] = {
        {"a.png", {64, 48}},
        {"photo.jpg", {20, 40}}, // turned as its metadata says
        {"img/my shot.webp", {64, 48}},
        {"b.heic", {64, 48}},
        {"c.avif", {64, 48}},
        {"truncated.png", {0, 0}},
        {"huge.png", {0, 0}},
        {"y.png", {0, 0}},
        {"x.png", {0, 0}},
        {"nothing.png", {0, 0}},
        {"script.sh", {0, 0}},
    };
    for (const auto& c : cases) {
        // 1400 is the limit for the longer side, and smaller pictures are not enlarged. A null
        // QImage has the size (0, 0), which is how the refused files appear in the table. The pipe
        // y.png is among them: a plain blocking open of it would hang the test.
        const QImage image = ImageDecoder::thumbnail(root + u'/' + QString::fromUtf8(c.file), 1400);
        EXPECT_EQ(image.size(), c.size) << c.file;
    }
}

TEST_F(MediaTree, OneDecodePerFileStateAndLargeImagesAreBroughtDown)
{
    LocalMediaThumbnailCache& cache = LocalMediaThumbnailCache::shared();
    // The cache is shared by the whole process, so old images are dropped first. The decode
    // counter is compared with its value from before the requests instead of with zero.
    cache.images().clear();
    const QString photo = root + "/large.png";
    Sandbox::writeFile(photo, encoded(sample(4000, 3000), "png"));

    const int before = cache.decodeCount();
    QList<QImage> results;
    QObject context;
    // The second request comes without waiting for the first answer. Both must be served by a
    // single decode.
    for (int i = 0; i < 2; ++i) cache.image(photo, &context, [&](const QImage& image) { results.append(image); });
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(cache.decodeCount(), before + 1);
    // 4000 by 3000 scaled by 0.35: the longer side becomes 1400 and the shorter 1050.
    EXPECT_EQ(results[0].size(), QSize(1400, 1050));
    // Equal cache keys mean that both results share the same pixel data, not merely equal pixels.
    EXPECT_EQ(results[0].cacheKey(), results[1].cacheKey()) << "one image, shared";

    cache.image(photo, &context, [&](const QImage& image) { results.append(image); });
    // There is no wait before this check, so the callback must have run inside the call.
    EXPECT_EQ(results.size(), 3) << "cached: answered at once";
    EXPECT_EQ(cache.decodeCount(), before + 1);

    // A rewritten file is another key.
    Sandbox::writeFile(photo, encoded(sample(800, 600), "png"));
    cache.image(photo, &context, [&](const QImage& image) { results.append(image); });
    ASSERT_TRUE(waitUntil([&] { return results.size() == 4; }));
    EXPECT_EQ(cache.decodeCount(), before + 2);
    // Below the 1400 limit, so the picture keeps its size. It also shows that the old 1400 by 1050
    // thumbnail was not served for the same path.
    EXPECT_EQ(results[3].size(), QSize(800, 600));

    // A caller gone before the decode ends hears nothing; the decode still fills the cache.
    const QString other = root + "/a.png";
    bool called = false;
    {
        // The context object dies at the closing brace, right after the request.
        QObject gone;
        cache.image(other, &gone, [&](const QImage&) { called = true; });
    }
    // The stored image shows that the decode has finished. Checking the flag without this wait
    // could pass only because nothing had happened yet.
    ASSERT_TRUE(waitUntil([&] { return cache.images().value(LocalMediaThumbnailCache::key(other)).has_value(); }));
    EXPECT_FALSE(called);
}

TEST_F(MediaTree, ViewStatesOfTheBox)
{
    const struct {
        // An asset without an image is a valid state: truncated.png resolves but cannot be
        // decoded. The caption is the name of the resolved file, so link.png shows "target.dat",
        // and it falls back to the reference as written when nothing resolves.
        const char* reference;
        bool asset;
        bool image;
        bool video;
        const char* caption;
    } cases[] = {
        {"a.png", true, true, false, "a.png"},
        {"clip.webm", true, false, true, "clip.webm"},
        {"truncated.png", true, false, false, "truncated.png"},
        {"https://example.org/a.png", false, false, false, "https://example.org/a.png"},
        {"link.png", true, true, false, "target.dat"},
    };
    for (const auto& c : cases) {
        LocalMediaViewState view;
        view.setDirectory(root);
        view.setReference(QString::fromUtf8(c.reference));
        // Holds for the refused web address too: the result is never ready inside setReference
        // itself.
        EXPECT_FALSE(view.loaded());
        ASSERT_TRUE(waitUntil([&] { return view.loaded(); })) << c.reference;
        EXPECT_EQ(view.hasAsset(), c.asset) << c.reference;
        EXPECT_EQ(view.hasImage(), c.image) << c.reference;
        EXPECT_EQ(view.isVideo(), c.video) << c.reference;
        EXPECT_EQ(view.caption(), QString::fromUtf8(c.caption)) << c.reference;
        // A title replaces the caption at once in each state, with no new load.
        view.setTitle(QStringLiteral("Capture"));
        EXPECT_EQ(view.caption(), QStringLiteral("Capture"));
    }
}
} // namespace
