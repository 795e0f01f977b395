/*
 * Exercises the image service from parsing catalogue entries and recognising file types up to a
 * whole generation, with a loopback server playing OpenRouter and a sandbox directory receiving
 * the files. The parsing tests call the service directly; the others queue answers with script,
 * make the call, then compare the result or error text, the requests the server recorded and the
 * files left on disk. Generation is keyed by message ID: an image already stored for that ID is
 * returned without a request. Successive generations in one test therefore need fresh IDs or an
 * emptied output directory.
 */
#include "platform/Cancellation.h"
#include "runtime/openrouter/ImageGeneration.h"
#include "support/Checks.h"
#include "support/LoopbackOpenRouter.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {
const QString key = QStringLiteral("sk-or-v1-loopback-images-0123456");
// The signature plus four bytes of filler is enough, because the type is recognised from the
// leading bytes and the rest is not decoded as a picture.
const QByteArray pngBytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + "rest";
const QByteArray jpegBytes = QByteArray("\xff\xd8\xff\xe0", 4) + "rest";

// lstat reports on a symbolic link itself rather than its target, and the mask drops the file type
// bits so that the result compares directly with 0600 or 0700.
int modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << qPrintable(path);
    return st.st_mode & 0777;
}

QString outputDirectory()
{
    return Sandbox::root() + QStringLiteral("/out/Attachments");
}

// Fixes the prompt, key and directory so that a test names only what it varies. The default ID is
// the same for all calls, so a call made after a successful one gets the stored file back instead
// of sending a request. The default token has no stop source and can never be cancelled.
GeneratedImageResult generate(const ImageGenerationRequest& request, const QList<ChatAttachment>& references = {},
                              const QString& messageID = "MSG-1", std::stop_token cancel = {})
{
    return ImageGenerationService::generate("Un chat roux", request, references, key, messageID, outputDirectory(),
                                            cancel);
}

// Writes the file and records its real size in the attachment. The MIME type is whatever the
// caller declares, without a check against the bytes.
ChatAttachment reference(const QString& name, const QByteArray& bytes, const QString& mimeType = "image/png")
{
    const QString path = Sandbox::root() + "/refs/" + name;
    Sandbox::writeFile(path, bytes);
    return ChatAttachment{"ATT-" + name, "MSG-1", "CHAT", name, path, mimeType, bytes.size()};
}

// Hidden files are listed too, so a leftover temporary file with a dot name would show up. A
// directory that was never created gives an empty list, just like an empty one.
QStringList storedFiles()
{
    return QDir(outputDirectory()).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

TEST(ImageGenerationService, CatalogueEntries)
{
    auto parsed = [](const char* json) {
        return ImageGenerationService::catalogEntry(QJsonDocument::fromJson(json).object());
    };
    struct Case {
        const char* name;
        const char* json;
        std::optional<ImageModelOption> expected;
    };
    // The last number of an option is how many reference images it takes: 0 without
    // input_references, 1 when that object has no usable max, otherwise max itself. So 3 gives 3,
    // 0 gives 0 and 2.5 falls back to 1. One non-text ratio empties the whole list, so "1:1"
    // beside 2 is lost as well. Malformed parameters merely lose their effect, while a numeric id
    // or a missing name rejects the entry.
    const Case cases[] = {
        {"no parameters", R"({"id": "a", "name": "A"})", ImageModelOption{"a", "A", {}, 0}},
        {"ratios and a maximum",
         R"({"id": "a", "name": "A", "supported_parameters": {"aspect_ratio": {"values": ["1:1", "16:9"]},
             "input_references": {"max": 3}}})",
         ImageModelOption{"a", "A", {"1:1", "16:9"}, 3}},
        {"references without a maximum take one",
         R"({"id": "a", "name": "A", "supported_parameters": {"input_references": {"formats": ["png"]}}})",
         ImageModelOption{"a", "A", {}, 1}},
        {"a maximum of zero", R"({"id": "a", "name": "A", "supported_parameters": {"input_references": {"max": 0}}})",
         ImageModelOption{"a", "A", {}, 0}},
        {"a fractional maximum is no count",
         R"({"id": "a", "name": "A", "supported_parameters": {"input_references": {"max": 2.5}}})",
         ImageModelOption{"a", "A", {}, 1}},
        {"ratios that are not all texts",
         R"({"id": "a", "name": "A", "supported_parameters": {"aspect_ratio": {"values": ["1:1", 2]}}})",
         ImageModelOption{"a", "A", {}, 0}},
        {"parameters as a list", R"({"id": "a", "name": "A", "supported_parameters": ["aspect_ratio"]})",
         ImageModelOption{"a", "A", {}, 0}},
        {"a numeric id", R"({"id": 7, "name": "A"})", std::nullopt},
        {"no name", R"({"id": "a"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.json), c.expected);
    }
}

TEST(ImageGenerationService, ServiceErrorTextsAndImageTypes)
{
    // Each é takes two bytes in UTF-8, so the message travels as 800 bytes. Getting 320 characters
    // back proves that the cut counts characters; a cut at 320 bytes would leave 160.
    const QString long400 = QString(400, u'é');
    // A message is taken from the error object or from the top level. A body that offers neither,
    // such as an error given as a plain string, is replaced by the status number.
    const struct {
        const char* name;
        QByteArray body;
        int status;
        QString expected;
    } errors[] = {
        {"nested message", R"({"error": {"message": "Crédit épuisé"}})", 402, "Crédit épuisé"},
        {"top-level message", R"({"message": "Trop de requêtes"})", 429, "Trop de requêtes"},
        {"error as a string", R"({"error": "nope"})", 402, "Erreur HTTP 402"},
        {"not JSON", "<html>", 502, "Erreur HTTP 502"},
        {"cut to 320 characters", R"({"message": ")" + long400.toUtf8() + R"("})", 500, long400.left(320)},
    };
    // The service prefix comes on top of the 320 characters and does not count towards them.
    for (const auto& c : errors)
        EXPECT_EQ(ImageGenerationService::apiError(c.body, c.status), "OpenRouter Images : " + c.expected) << c.name;

    // WebP needs RIFF at byte 0 and WEBP at byte 8, so 12 bytes are the least that match and the
    // 11-byte sample does not. QByteArrayLiteral keeps the embedded zeros; an array built from a
    // plain char pointer would end at the first one.
    const struct {
        QByteArray bytes;
        std::optional<QString> type;
    } types[] = {
        {pngBytes, "image/png"},
        {jpegBytes, "image/jpeg"},
        {QByteArrayLiteral("RIFF\x10\0\0\0WEBPVP8 "), "image/webp"},
        {QByteArrayLiteral("RIFF\x10\0\0\0WEBP"), "image/webp"},
        {QByteArrayLiteral("RIFF\x10\0\0\0WEB"), std::nullopt},
        {QByteArrayLiteral("GIF89a\1\0\1\0"), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : types) EXPECT_EQ(ImageGenerationService::imageMIME(c.bytes), c.type) << c.bytes.toHex().constData();
}

TEST(ImageGenerationService, ImageCatalogue)
{
    LoopbackOpenRouter api;
    const QList<ImageModelOption> models = ImageGenerationService::models(key);
    ASSERT_EQ(models.size(), 3);
    EXPECT_EQ(models[0], (ImageModelOption{"google/gemini-3.1-flash-image", "Gemini 3.1 Flash Image",
                                           {"1:1", "16:9", "9:16"}, 4}));
    EXPECT_EQ(api.requests("GET", "images/models").last().value("headers").toObject().value("Authorization").toString(),
              "Bearer " + key);

    struct Case {
        const char* name;
        QJsonObject answer;
        QString expected;
    };
    // A 200 with an unusable body goes through the same error text as a refusal, which is why the
    // status shown is 200. Exceeding the size limit, here by one byte, gives a separate text
    // without a status.
    const QList<Case> cases{
        {"not JSON", QJsonObject{{"kind", "raw"}, {"code", 200}, {"text", "<html>"}},
         "OpenRouter Images : Erreur HTTP 200"},
        {"data with a non-object", LoopbackOpenRouter::status(200, QJsonObject{{"data", QJsonArray{1}}}),
         "OpenRouter Images : Erreur HTTP 200"},
        {"a refusal", LoopbackOpenRouter::status(403, QJsonObject{{"error", QJsonObject{{"message", "Clé inconnue"}}}}),
         "OpenRouter Images : Clé inconnue"},
        {"over 4,000,000 bytes", QJsonObject{{"kind", "oversize"}, {"code", 200}, {"size", 4000001}},
         "Catalogue des modèles d’image indisponible. Réessaie."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.script("images/models", {c.answer});
        EXPECT_EQ(errorText([] { ImageGenerationService::models(key); }), c.expected);
    }
    // Entries without a textual id or name are left out; the others keep their order.
    api.script("images/models", {LoopbackOpenRouter::status(200, QJsonObject{{"data", QJsonArray{
        QJsonObject{{"id", 1}, {"name", "Numeric"}}, QJsonObject{{"id", "b"}, {"name", "B"}},
        QJsonObject{{"id", "c"}}, QJsonObject{{"id", "d"}, {"name", "D"}}}}})});
    // A non-object in data, as in the cases above, fails the whole catalogue, but an object with a
    // bad id or name costs only itself.
    const QList<ImageModelOption> lenient = ImageGenerationService::models(key);
    ASSERT_EQ(lenient.size(), 2);
    EXPECT_EQ(lenient[0].id, "b");
    EXPECT_EQ(lenient[1].id, "d");
}

TEST(ImageGenerationService, GeneratesAndStoresPrivately)
{
    LoopbackOpenRouter api;
    struct Case {
        const char* format;
        const char* extension;
        const char* mimeType;
        std::optional<double> cost;
    };
    // The extension is not always the format name: jpeg is stored as jpg. A reply without a cost
    // must give an empty cost, not zero.
    const Case cases[] = {
        {"png", "png", "image/png", 0.04},
        {"jpeg", "jpg", "image/jpeg", std::nullopt},
        {"webp", "webp", "image/webp", std::nullopt},
    };
    int message = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        api.script("images", {LoopbackOpenRouter::image(c.format, c.cost)});
        // A new ID in each round is required: with MSG-1 again, the jpeg round would be handed the
        // png stored just before and would send nothing.
        const QString messageID = QStringLiteral("MSG-%1").arg(++message);
        const GeneratedImageResult result = generate({"openai/gpt-image-2", QString("16:9")}, {}, messageID);
        EXPECT_EQ(result.path, outputDirectory() + "/generated-" + messageID + "." + c.extension);
        EXPECT_EQ(result.mimeType, c.mimeType);
        EXPECT_EQ(result.byteCount, QFileInfo(result.path).size());
        EXPECT_GT(result.byteCount, 0);
        EXPECT_EQ(result.modelID, "openai/gpt-image-2");
        EXPECT_EQ(result.aspectRatio, "16:9");
        EXPECT_EQ(result.cost, c.cost);
        EXPECT_EQ(modeOf(result.path), 0600);
    }
    // A directory needs the execute bit to be entered, hence 0700 here against 0600 for the files.
    // Group and others get nothing in either case.
    EXPECT_EQ(modeOf(outputDirectory()), 0700);

    // This is the request of the png round. Comparing its whole body also proves that no
    // input_references field is sent when there are no references.
    const QJsonObject sent = api.requests("POST", "images").first();
    EXPECT_EQ(sent.value("path").toString(), "/api/v1/images");
    EXPECT_EQ(sent.value("headers").toObject().value("Authorization").toString(), "Bearer " + key);
    EXPECT_EQ(sent.value("headers").toObject().value("Content-Type").toString(), "application/json");
    EXPECT_EQ(sent.value("body").toObject(),
              (QJsonObject{{"model", "openai/gpt-image-2"}, {"prompt", "Un chat roux"}, {"aspect_ratio", "16:9"}}));

    // Without a ratio the field is left out altogether rather than sent as null or as empty text.
    generate({"m", std::nullopt}, {}, "MSG-AUTO");
    EXPECT_FALSE(api.requests("POST", "images").last().value("body").toObject().contains("aspect_ratio"));
}

TEST(ImageGenerationService, RefusesRepliesThatAreNoImage)
{
    LoopbackOpenRouter api;
    const QString unreadable = "OpenRouter n’a pas renvoyé une image lisible.";
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==");
    const QString encoded = QString::fromLatin1(png.toBase64());
    struct Case {
        const char* name;
        QJsonObject answer;
        QString expected;
    };
    // Qt's default Base64 decoding skips foreign characters, so refusing the line break and the
    // URL-safe text takes a strict decode. The slash in "AAH/iZk9" becomes an underscore and must
    // be refused; a text with neither sign would pass through the replacement unchanged and be
    // accepted, which the conditional allows for. The oversized reply is 52 × 1024 × 1024 =
    // 54,525,952 bytes plus one.
    const QList<Case> cases{
        {"a GIF", LoopbackOpenRouter::image("gif"), unreadable},
        {"Base64 with a line break", QJsonObject{{"kind", "b64"}, {"text", encoded.left(20) + "\n" + encoded.mid(20)}},
         unreadable},
        {"URL-safe Base64", QJsonObject{{"kind", "b64"}, {"text", QString(encoded).replace('+', '-').replace('/', '_')}},
         encoded.contains('+') || encoded.contains('/') ? unreadable : QString("(no error)")},
        {"not Base64", QJsonObject{{"kind", "b64"}, {"text", "not base64!"}}, unreadable},
        {"empty", QJsonObject{{"kind", "b64"}, {"text", ""}}, unreadable},
        {"no data", LoopbackOpenRouter::status(200, QJsonObject{{"data", QJsonArray()}}), unreadable},
        {"not JSON", QJsonObject{{"kind", "raw"}, {"code", 200}, {"text", "{"}}, unreadable},
        {"over 52 MiB", QJsonObject{{"kind", "oversize"}, {"code", 200}, {"size", 54525953}}, unreadable},
        {"a service refusal", LoopbackOpenRouter::status(402, QJsonObject{{"error", QJsonObject{{"message", "Crédit épuisé"}}}}),
         "OpenRouter Images : Crédit épuisé"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api.script("images", {c.answer});
        EXPECT_EQ(errorText([] { generate({"m", std::nullopt}); }), c.expected);
        // The cases share MSG-1. An accepted image would stay on disk and answer the next case
        // without a request, so the directory is cleared after a success.
        if (c.expected != "(no error)") {
            EXPECT_EQ(storedFiles(), QStringList()) << "nothing half-written";
        } else {
            QDir(outputDirectory()).removeRecursively();
        }
    }
}

TEST(ImageGenerationService, ReusesTheImageStoredForTheMessage)
{
    LoopbackOpenRouter api;
    // A png name over JPEG bytes is no PNG; an empty file is never reused.
    Sandbox::writeFile(outputDirectory() + "/generated-MSG-1.png", jpegBytes);
    // This is the file that has to be found: the search must pass over the .png name and go on to
    // .jpg.
    Sandbox::writeFile(outputDirectory() + "/generated-MSG-1.jpg", jpegBytes);
    Sandbox::writeFile(outputDirectory() + "/generated-MSG-2.png", QByteArray());
    // If reuse sent a request, it would use up this refusal and fail. Left unspent, the refusal
    // answers the call for MSG-2, whose empty file forces a real request.
    api.script("images", {LoopbackOpenRouter::status(500)});

    // Reuse needs no key check, no catalogue and no valid reference.
    const GeneratedImageResult reused =
        generate({"other/model", QString("1:1")}, {reference("missing.pdf", "x", "application/pdf")});
    // Path, type and size describe the stored file, while model and ratio are copied from the
    // current request. The cost is empty because nothing was requested.
    EXPECT_EQ(reused, (GeneratedImageResult{outputDirectory() + "/generated-MSG-1.jpg", "image/jpeg", jpegBytes.size(),
                                            "other/model", QString("1:1"), std::nullopt}));
    EXPECT_TRUE(api.requests().isEmpty());

    EXPECT_EQ(errorText([] { generate({"m", std::nullopt}, {}, "MSG-2"); }), "OpenRouter Images : refused");
    // One request in all: MSG-1 sent none, and the refused MSG-2 is not tried again.
    EXPECT_EQ(api.requests("POST", "images").size(), 1);
}

TEST(ImageGenerationService, ReferencesWithinTheModelsCapacity)
{
    LoopbackOpenRouter api;
    api.setImageCatalogue(QJsonArray{
        QJsonObject{{"id", "two"}, {"name", "Two"}, {"supported_parameters", QJsonObject{{"input_references", QJsonObject{{"max", 2}}}}}},
        QJsonObject{{"id", "ten"}, {"name", "Ten"}, {"supported_parameters", QJsonObject{{"input_references", QJsonObject{{"max", 10}}}}}},
        QJsonObject{{"id", "none"}, {"name", "None"}}});
    const ChatAttachment a = reference("a.png", pngBytes);
    const ChatAttachment b = reference("b.jpg", jpegBytes, "image/jpeg");
    // 8 × 1024 × 1024 bytes, the largest size accepted. The content is just the letter p, so the
    // successful call further down shows that a reference goes by its declared MIME type, not by
    // its bytes.
    const QByteArray limit(8388608, 'p');
    const ChatAttachment atLimit = reference("limit.png", limit);
    const ChatAttachment overLimit = reference("over.png", limit + "p");

    struct Case {
        const char* name;
        QString model;
        QList<ChatAttachment> references;
        QString expected;
    };
    // The limit quoted is the smaller of the catalogue's maximum and 4, so a model of ten still
    // takes 4. Repeats count: a, b, a is three images. A model the catalogue lacks is treated like
    // one with capacity 0. One unusable reference refuses the whole request, even beside a good
    // one.
    const QList<Case> cases{
        {"three for a model of two", "two", {a, b, a}, "Ce modèle accepte au plus 2 image(s) de référence dans Zudev."},
        {"five for a model of ten", "ten", {a, b, a, b, a}, "Ce modèle accepte au plus 4 image(s) de référence dans Zudev."},
        {"a model that cannot edit", "none", {a}, "Ce modèle ne peut pas modifier une image. Choisis un modèle compatible."},
        {"a model the catalogue lacks", "gone", {a}, "Ce modèle ne peut pas modifier une image. Choisis un modèle compatible."},
        {"one byte over 8 MiB", "two", {a, overLimit}, "Une image de référence est absente ou trop volumineuse (8 Mio maximum)."},
        {"a PDF", "two", {reference("doc.pdf", "%PDF", "application/pdf")},
         "Une image de référence est absente ou trop volumineuse (8 Mio maximum)."},
        {"a missing file", "two", {ChatAttachment{"X", "MSG-1", "CHAT", "x.png", Sandbox::root() + "/nope.png", "image/png", 4}},
         "Une image de référence est absente ou trop volumineuse (8 Mio maximum)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText([&] { generate({c.model, std::nullopt}, c.references); }), c.expected);
    }
    // The capacity comes from the catalogue, so reading that is expected here; what must not
    // happen is the POST.
    EXPECT_TRUE(api.requests("POST", "images").isEmpty()) << "refused before anything is sent";

    generate({"two", std::nullopt}, {b, atLimit});
    const QJsonArray sent =
        api.requests("POST", "images").last().value("body").toObject().value("input_references").toArray();
    ASSERT_EQ(sent.size(), 2);
    // References are sent in the caller's order, so the JPEG comes first.
    EXPECT_EQ(sent[0].toObject(), (QJsonObject{{"type", "image_url"},
                                               {"image_url", QJsonObject{{"url", "data:image/jpeg;base64," + QString::fromLatin1(jpegBytes.toBase64())}}}}));
    // The expected length is 22 characters of prefix plus 11,184,812 of Base64 for the 8,388,608
    // bytes, so a file at the limit is sent whole.
    EXPECT_EQ(sent[1].toObject().value("image_url").toObject().value("url").toString().size(),
              QString("data:image/png;base64,").size() + limit.toBase64().size());
}

TEST(ImageGenerationService, CancellingWhileTheReplyIsOnItsWayStoresNothing)
{
    LoopbackOpenRouter api;
    api.script("images", {LoopbackOpenRouter::image("png", std::nullopt, 20)});
    std::stop_source cancel;
    // The pause lets the request get under way before the stop. Declared after the stop source,
    // the thread is joined before the source it refers to is destroyed.
    std::jthread canceller([&] {
        QThread::msleep(300);
        cancel.request_stop();
    });
    EXPECT_THROW(generate({"m", std::nullopt}, {}, "MSG-1", cancel.get_token()), CancellationError);
    // An image left here could be taken for the finished one by the next call for the same
    // message.
    EXPECT_EQ(storedFiles(), QStringList());
}
