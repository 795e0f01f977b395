#pragma once

#include "model/GeneratedImageResult.h"
#include "model/Models.h"
#include "runtime/Runtime.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

// One image model of the OpenRouter image catalogue.
struct ImageModelOption {
    QString id;
    QString name;
    QStringList aspectRatios;
    // How many reference images it takes; 0 when it cannot edit an image.
    int maxReferences = 0;

    bool operator==(const ImageModelOption&) const = default;
};

// The failures of image generation, each with its ready-to-show French text.
class ImageGenerationError : public std::exception {
public:
    enum class Kind { tooManyReferences, unavailable, invalidCatalog, unsupportedReference, invalidReference,
                      invalidResponse };

    static ImageGenerationError tooManyReferences(int limit) { return {Kind::tooManyReferences, limit, {}}; }
    static ImageGenerationError unavailable(const QString& text) { return {Kind::unavailable, 0, text}; }
    static ImageGenerationError invalidCatalog() { return {Kind::invalidCatalog, 0, {}}; }
    static ImageGenerationError unsupportedReference() { return {Kind::unsupportedReference, 0, {}}; }
    static ImageGenerationError invalidReference() { return {Kind::invalidReference, 0, {}}; }
    static ImageGenerationError invalidResponse() { return {Kind::invalidResponse, 0, {}}; }

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    ImageGenerationError(Kind kind, int limit, QString text);

    Kind m_kind;
    int m_limit;
    QString m_text;
    QByteArray m_what;
};

// The OpenRouter image API: its catalogue, and one image per asking message. Blocking: call it
// off the main thread. Failures are ImageGenerationError, HttpTransportError, the file system's
// ZudevError, or CancellationError once `cancel` is requested.
namespace ImageGenerationService {
inline constexpr int catalogTimeoutMs = 20000;
inline constexpr qint64 maximumCatalogBody = 4000000;
inline constexpr int generationTimeoutMs = 180000;
inline constexpr qint64 maximumReplyBody = 54525952;
inline constexpr qint64 maximumImage = 25165824;
inline constexpr qint64 maximumReference = 8388608;
inline constexpr int mostReferences = 4;
inline constexpr int longestServiceError = 320;

// "images" below the OpenRouter base address.
QUrl baseURL();
QList<ImageModelOption> models(const QString& key, std::stop_token cancel = {});
// The image stored for `messageID` in `outputDirectory` when there is one (no request is sent),
// else a new one from the service, written there as "generated-<messageID>.<png|jpg|webp>".
GeneratedImageResult generate(const QString& prompt, const ImageGenerationRequest& request,
                              const QList<ChatAttachment>& references, const QString& key, const QString& messageID,
                              const QString& outputDirectory, std::stop_token cancel = {});

// "OpenRouter Images : " and the service's own message, or the HTTP status.
QString apiError(const QByteArray& body, int status);
// PNG, JPEG or WebP by their first bytes; nothing for anything else.
std::optional<QString> imageMIME(const QByteArray& bytes);
// One element of the catalogue's "data"; nothing when it lacks a textual id or name.
std::optional<ImageModelOption> catalogEntry(const QJsonValue& element);
} // namespace ImageGenerationService

// The runtime of an image-mode turn: one image for the last user message, generated off the main
// thread. Unlike an agent runtime, cancel() and stop() only ask the generation to stop: the turn
// then ends with "Génération annulée." from the generation itself.
class ImageGenerationRuntime final : public ChatRuntime {
public:
    ImageGenerationRuntime(ImageGenerationRequest selection, RuntimeEmit emitEvent);
    ~ImageGenerationRuntime() override;

    void send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
              const AttachmentPaths& paths, const std::optional<QString>& memoryContext) override;
    void cancel() override;
    void stop() override;

    // Where generated images are stored: the attachments folder.
    static QString outputDirectory();

private:
    struct Shared;

    ImageGenerationRequest m_selection;
    std::shared_ptr<Shared> m_shared;
    std::optional<std::stop_source> m_task;
};

// Whether a text plainly asks for an image ("dessine un logo"), by its first words.
namespace ImageRequestIntent {
bool isDirectRequest(const QString& text);
} // namespace ImageRequestIntent
