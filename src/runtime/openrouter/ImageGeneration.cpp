/*
 * Generates one image through OpenRouter from a prompt and optional reference images, and stores
 * it under a name made from the message id. The work starts by looking for an image already stored
 * for that message; only without one does it call the service. References need the model catalogue
 * first, which tells how many the model takes. The reply is checked for shape, encoding, size and
 * image signature before anything is written to disk. Problems with references, catalogue or reply
 * are thrown as ImageGenerationError, storage problems as ZudevError.
 */
#include "runtime/openrouter/ImageGeneration.h"

#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/Graphemes.h"
#include "platform/Paths.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/process/BlockingHttp.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>
#include <limits>

// m_what is built by errorDescription, which reads the three other members. Members are
// initialised in the order of their declaration, so m_what must stay declared after them.
ImageGenerationError::ImageGenerationError(Kind kind, int limit, QString text)
    : m_kind(kind), m_limit(limit), m_text(std::move(text)), m_what(errorDescription().toUtf8())
{
}

// m_limit matters just for tooManyReferences and m_text just for unavailable; the other kinds have
// fixed texts. A kind without a case gives a null string.
QString ImageGenerationError::errorDescription() const
{
    switch (m_kind) {
    case Kind::tooManyReferences:
        return QStringLiteral("Ce modèle accepte au plus ") + QString::number(m_limit)
               + QStringLiteral(" image(s) de référence dans Zudev.");
    case Kind::unavailable: return m_text;
    case Kind::invalidCatalog: return QStringLiteral("Catalogue des modèles d’image indisponible. Réessaie.");
    case Kind::unsupportedReference:
        return QStringLiteral("Ce modèle ne peut pas modifier une image. Choisis un modèle compatible.");
    case Kind::invalidReference:
        return QStringLiteral("Une image de référence est absente ou trop volumineuse (8 Mio maximum).");
    case Kind::invalidResponse: return QStringLiteral("OpenRouter n’a pas renvoyé une image lisible.");
    }
    return {};
}

namespace {
// Common start of the catalogue and generation requests. The caller adds its own timeout and its
// bound on the reply's size.
HttpRequest imageRequest(const QUrl& url, const QString& key)
{
    HttpRequest request;
    request.url = url;
    request.headers.emplaceBack("Authorization", "Bearer " + key.toUtf8());
    return request;
}

// A missing member or one of another type reads as an empty object, so nested lookups can be
// chained without a check at each level.
QJsonObject objectMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Integral JSON numbers only: 2.5 is no count.
std::optional<int> integralNumber(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number) return std::nullopt;
    // Converting a double outside int's range is undefined behaviour, hence the clamp before the
    // cast: 1e12 becomes 2147483647.
    return int(std::clamp(number, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// Success means the read worked, not that the file fits. Callers must compare the size with the
// limit themselves.
QByteArray readWhole(const QString& path, qint64 limit, bool* ok)
{
    *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // One byte more than the limit is requested, so an oversized file shows itself as limit + 1
    // bytes without being loaded whole.
    QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) return {};
    *ok = true;
    return bytes;
}

// The data URL of one reference, or invalidReference.
QString referenceURL(const ChatAttachment& reference)
{
    if (!reference.mimeType.startsWith(QLatin1String("image/"))) throw ImageGenerationError::invalidReference();
    // The size on disk is checked first, so an empty or oversized file is refused without being
    // read. The check after the read repeats it because the file may have changed in between.
    const QFileInfo info(reference.localPath);
    if (!info.exists() || info.size() < 1 || info.size() > ImageGenerationService::maximumReference)
        throw ImageGenerationError::invalidReference();
    bool ok = false;
    const QByteArray bytes = readWhole(reference.localPath, ImageGenerationService::maximumReference, &ok);
    if (!ok || bytes.isEmpty() || bytes.size() > ImageGenerationService::maximumReference)
        throw ImageGenerationError::invalidReference();
    return QStringLiteral("data:") + reference.mimeType + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

// Loads the catalogue on each call, so it costs a request and can throw the catalogue's errors. A
// model that is not listed gives 0, which generate treats like a model that takes no references.
int referenceCapacity(const QString& modelID, const QString& key, std::stop_token cancel)
{
    for (const ImageModelOption& model : ImageGenerationService::models(key, cancel))
        if (model.id == modelID) return model.maxReferences;
    return 0;
}

// Both the lookup and the write go through this name, which is how a later run finds the image:
// directory "out", message "m1" and "png" give "out/generated-m1.png".
QString storedPath(const QString& directory, const QString& messageID, const QString& extension)
{
    return directory + QStringLiteral("/generated-") + messageID + u'.' + extension;
}

struct ImageKind {
    const char* extension;
    const char* mimeType;
};
// Formats are tried in this order when looking for a stored image. The entries must agree with
// imageMIME and with the extensions chosen in generate; a format missing here would be written but
// never found again.
constexpr ImageKind imageKinds[] = {{"png", "image/png"}, {"jpg", "image/jpeg"}, {"webp", "image/webp"}};

// The image already stored for the message, whatever model or prompt asked for it.
std::optional<GeneratedImageResult> storedImage(const ImageGenerationRequest& request, const QString& messageID,
                                                const QString& outputDirectory)
{
    // A file that is missing, empty, too large or whose content does not match its extension is
    // passed over and the next format tried. If none fits, the image is generated anew.
    for (const ImageKind& kind : imageKinds) {
        const QString path = storedPath(outputDirectory, messageID, QLatin1String(kind.extension));
        bool ok = false;
        const QByteArray bytes = readWhole(path, ImageGenerationService::maximumImage, &ok);
        if (!ok || bytes.isEmpty() || bytes.size() > ImageGenerationService::maximumImage) continue;
        if (ImageGenerationService::imageMIME(bytes) != QLatin1String(kind.mimeType)) continue;
        // Model and aspect ratio repeat the present request, and the cost stays empty because this
        // run made no call.
        return GeneratedImageResult{path, QLatin1String(kind.mimeType), bytes.size(), request.modelID,
                                    request.aspectRatio, std::nullopt};
    }
    return std::nullopt;
}

// Standard Base64 and nothing else: no line breaks, no URL alphabet, padding where it belongs.
std::optional<QByteArray> strictBase64(const QByteArray& text)
{
    // Base64 comes in groups of four characters, so "QUI=" passes and "QUI" does not.
    if (text.isEmpty() || text.size() % 4 != 0) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                              || c == '/';
        // '=' may stand in the last two places, and in the last but one only if the last is '='
        // too. "QQ==" passes, while "AB=C" fails at its third character.
        const bool padding = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text[i + 1] == '=');
        if (!alphabet && !padding) return std::nullopt;
    }
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded;
}

// QSaveFile writes to a temporary file and puts it in place on commit. A failed write therefore
// leaves no partial image under the final name for storedImage to pick up.
void writeImage(const QString& directory, const QString& path, const QByteArray& bytes)
{
    QString error;
    if (!createPrivateDirectory(directory, &error)) throw ZudevError::processFailed(error);
    const QString failure = QStringLiteral("Impossible d’enregistrer l’image générée.");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw ZudevError::processFailed(failure);
    // Private before the first byte lands, so no reader ever sees the image with wider rights.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) throw ZudevError::processFailed(failure);
    // A short write counts as a failure. Leaving before the commit discards the temporary file.
    if (file.write(bytes) != bytes.size() || !file.commit()) throw ZudevError::processFailed(failure);
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw ZudevError::processFailed(failure);
}
} // namespace

namespace ImageGenerationService {
QUrl baseURL()
{
    return OpenRouterSupport::endpoint({QStringLiteral("images")});
}

// Looks for error.message first, then a top-level message, and falls back to the status. {"error":
// {"message": "No credits"}} gives "OpenRouter Images : No credits", and a body that is not JSON
// with status 502 gives "OpenRouter Images : Erreur HTTP 502".
QString apiError(const QByteArray& body, int status)
{
    QString text;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue error = object.value(QLatin1String("error"));
        const QJsonValue nested = error.isObject() ? error.toObject().value(QLatin1String("message")) : QJsonValue();
        if (nested.isString()) text = nested.toString();
        else if (object.value(QLatin1String("message")).isString()) text = object.value(QLatin1String("message")).toString();
    }
    if (text.isNull()) text = QStringLiteral("Erreur HTTP ") + QString::number(status);
    // The cut falls on a grapheme boundary, so a character made of several code units, such as an
    // emoji, is not split. The prefix is added afterwards and does not count towards the limit.
    const Graphemes characters(text);
    if (characters.count() > longestServiceError) text.truncate(characters.start(longestServiceError));
    return QStringLiteral("OpenRouter Images : ") + text;
}

// Decides by the leading bytes alone. For WebP, "RIFF" is not enough, since WAV and AVI files
// begin with it too; "WEBP" has to follow at offset 8, after the four length bytes, hence the
// minimum of 12.
std::optional<QString> imageMIME(const QByteArray& bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"))) return QStringLiteral("image/png");
    if (bytes.startsWith(QByteArrayLiteral("\xff\xd8\xff"))) return QStringLiteral("image/jpeg");
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return QStringLiteral("image/webp");
    return std::nullopt;
}

// An entry without a text id and name gives nullopt and is left out of the list. Missing
// parameters are no error: the option then has no aspect ratios and takes no references.
std::optional<ImageModelOption> catalogEntry(const QJsonValue& element)
{
    const QJsonObject entry = element.toObject();
    const QJsonValue id = entry.value(QLatin1String("id"));
    const QJsonValue name = entry.value(QLatin1String("name"));
    if (!id.isString() || !name.isString()) return std::nullopt;
    const QJsonObject parameters = objectMember(entry, QStringLiteral("supported_parameters"));
    const QJsonObject aspect = objectMember(parameters, QStringLiteral("aspect_ratio"));
    // The capacity is read from "max": 4 gives 4, and a non-empty object without a whole number
    // there, such as {"max": 2.5}, gives 1. An absent or empty object gives 0.
    const QJsonObject references = objectMember(parameters, QStringLiteral("input_references"));
    ImageModelOption option{id.toString(), name.toString(), {}, 0};
    const QJsonValue values = aspect.value(QLatin1String("values"));
    if (values.isArray()) {
        QStringList ratios;
        bool allText = true;
        // One value that is not text discards the whole list of ratios, so a partly understood
        // list is never offered.
        for (const QJsonValue& value : values.toArray()) {
            if (!value.isString()) {
                allText = false;
                break;
            }
            ratios.append(value.toString());
        }
        if (allText) option.aspectRatios = ratios;
    }
    // A model that says it takes references but not how many takes one.
    option.maxReferences = integralNumber(references.value(QLatin1String("max"))).value_or(references.isEmpty() ? 0 : 1);
    return option;
}

// One blocking request per call; nothing is cached here. An entry that is an object but lacks a
// usable id or name is skipped, while an element that is not an object fails the whole catalogue.
QList<ImageModelOption> models(const QString& key, std::stop_token cancel)
{
    HttpRequest request = imageRequest(OpenRouterSupport::endpoint({QStringLiteral("images"), QStringLiteral("models")}), key);
    request.timeoutMs = catalogTimeoutMs;
    request.maximumBody = maximumCatalogBody;
    const HttpReply reply = sendBlocking(request, cancel);
    // Status 0 is no HTTP code, so there is no service message to show and the fixed catalogue
    // text is used. With another status, the service's own message is passed on.
    if (reply.status == 0 || reply.bodyTooLarge) throw ImageGenerationError::invalidCatalog();
    if (reply.status != 200) throw ImageGenerationError::unavailable(apiError(reply.body, reply.status));
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    const QJsonValue data = document.isObject() ? document.object().value(QLatin1String("data")) : QJsonValue();
    const QJsonArray elements = data.toArray();
    const bool allObjects =
        std::all_of(elements.begin(), elements.end(), [](const QJsonValue& element) { return element.isObject(); });
    // toArray gives an empty array for any other type, and all_of is true on an empty one, so
    // isArray is what tells a malformed reply from an empty catalogue. The body goes through
    // apiError because a reply with status 200 can still carry an error message.
    if (!data.isArray() || !allObjects) throw ImageGenerationError::unavailable(apiError(reply.body, 200));
    QList<ImageModelOption> options;
    for (const QJsonValue& element : elements)
        if (std::optional<ImageModelOption> option = catalogEntry(element)) options.append(*option);
    return options;
}

// Blocks until the image is on disk or an exception leaves. The references are checked and encoded
// before the generation request is sent, so a bad one ends the turn without asking for an image.
GeneratedImageResult generate(const QString& prompt, const ImageGenerationRequest& request,
                              const QList<ChatAttachment>& references, const QString& key, const QString& messageID,
                              const QString& outputDirectory, std::stop_token cancel)
{
    // A turn that runs again for the same message gets its image back without paying twice.
    if (std::optional<GeneratedImageResult> stored = storedImage(request, messageID, outputDirectory)) return *stored;

    QJsonObject body{{QStringLiteral("model"), request.modelID}, {QStringLiteral("prompt"), prompt}};
    if (request.aspectRatio) body.insert(QStringLiteral("aspect_ratio"), *request.aspectRatio);
    if (!references.isEmpty()) {
        // The catalogue is fetched just when there are references; a plain prompt costs a single
        // request.
        const int capacity = referenceCapacity(request.modelID, key, cancel);
        if (capacity < 1) throw ImageGenerationError::unsupportedReference();
        // The lower of the model's capacity and mostReferences applies, and the error names that
        // number. A capacity of 1 with two references throws tooManyReferences(1).
        const int limit = std::min(capacity, mostReferences);
        if (references.size() > limit) throw ImageGenerationError::tooManyReferences(limit);
        QJsonArray inputs;
        for (const ChatAttachment& reference : references)
            inputs.append(QJsonValue(QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                                                 {QStringLiteral("image_url"),
                                                  QJsonObject{{QStringLiteral("url"), referenceURL(reference)}}}}));
        body.insert(QStringLiteral("input_references"), inputs);
    }

    HttpRequest post = imageRequest(baseURL(), key);
    post.verb = "POST";
    post.headers.emplaceBack("Content-Type", "application/json");
    post.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    post.timeoutMs = generationTimeoutMs;
    post.maximumBody = maximumReplyBody;
    const HttpReply reply = sendBlocking(post, cancel);
    // Tested before the reply is judged, so that a cancelled request is reported as a cancellation
    // and not as an unreadable image.
    throwIfCancelled(cancel);
    if (reply.status == 0 || reply.bodyTooLarge) throw ImageGenerationError::invalidResponse();
    if (reply.status != 200) throw ImageGenerationError::unavailable(apiError(reply.body, reply.status));

    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!document.isObject()) throw ImageGenerationError::invalidResponse();
    const QJsonObject answer = document.object();
    const QJsonValue data = answer.value(QLatin1String("data"));
    const QJsonArray elements = data.toArray();
    const bool allObjects =
        std::all_of(elements.begin(), elements.end(), [](const QJsonValue& element) { return element.isObject(); });
    // As in models, isArray has to be tested separately. Here an empty array is an error too,
    // since the first element is read next.
    if (!data.isArray() || elements.isEmpty() || !allObjects) throw ImageGenerationError::invalidResponse();
    const QJsonValue encoded = elements.first().toObject().value(QLatin1String("b64_json"));
    if (!encoded.isString()) throw ImageGenerationError::invalidResponse();
    // toLatin1 turns characters outside Latin-1 into '?', which is not in the Base64 alphabet, so
    // strictBase64 refuses them.
    const std::optional<QByteArray> bytes = strictBase64(encoded.toString().toLatin1());
    if (!bytes || bytes->isEmpty() || bytes->size() > maximumImage) throw ImageGenerationError::invalidResponse();
    // The type comes from the decoded bytes and not from what the reply says about them, so that
    // the extension matches the content. storedImage makes the same comparison on a later run.
    const std::optional<QString> mimeType = imageMIME(*bytes);
    if (!mimeType) throw ImageGenerationError::invalidResponse();

    const QString extension = *mimeType == QLatin1String("image/jpeg")   ? QStringLiteral("jpg")
                              : *mimeType == QLatin1String("image/webp") ? QStringLiteral("webp")
                                                                          : QStringLiteral("png");
    const QString path = storedPath(outputDirectory, messageID, extension);
    // Written before the result is built, so a returned path points to a committed file.
    writeImage(outputDirectory, path, *bytes);

    // Without a numeric cost in the reply the value stays empty, which keeps an unknown cost apart
    // from a reported cost of 0.
    std::optional<double> cost;
    const QJsonValue reported = objectMember(answer, QStringLiteral("usage")).value(QLatin1String("cost"));
    if (reported.isDouble()) cost = reported.toDouble();
    return GeneratedImageResult{path, *mimeType, bytes->size(), request.modelID, request.aspectRatio, cost};
}
} // namespace ImageGenerationService
