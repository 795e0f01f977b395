/*
 * Runs one image generation per runtime on a pool of its own and reports its course as events.
 * send() checks the turn, gathers the last message's references and queues a job, which calls
 * ImageGenerationService::generate and closes the turn with Completed. Job and runtime share a
 * block whose mutex and alive flag decide whether an event still reaches the sink; a stop source
 * carries cancellation the other way.
 */
#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/Paths.h"
#include "runtime/openrouter/ImageGeneration.h"
#include "runtime/openrouter/OpenRouterSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

namespace {
// Generations wait minutes on the network: they get threads of their own rather than holding
// the shared pool's.
QThreadPool& generationPool()
{
    // Held by pointer and not deleted: QThreadPool's destructor waits for its running jobs, which
    // would hold up program exit for as long as a generation lasts.
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        // A fifth generation waits in the queue until one of four threads is free.
        created->setMaxThreadCount(4);
        return created;
    }();
    return *pool;
}

QString failureText(const std::exception& error)
{
    if (const auto* image = dynamic_cast<const ImageGenerationError*>(&error)) return image->errorDescription();
    if (const auto* openRouter = dynamic_cast<const OpenRouterError*>(&error)) return openRouter->errorDescription();
    if (const auto* zudev = dynamic_cast<const ZudevError*>(&error)) return zudev->errorDescription();
    return QString::fromUtf8(error.what());
}
} // namespace

// What the generation shares with its runtime: the event sink, for as long as the runtime lives.
struct ImageGenerationRuntime::Shared {
    QMutex mutex;
    bool alive = true;
    RuntimeEmit sink;

    // The lock is held through the sink call, so the destructor waits for a report in progress and
    // none follows it. The mutex is not recursive: a sink that destroyed the runtime or reported
    // again from inside this call would deadlock.
    void report(const RuntimeEvent& event)
    {
        QMutexLocker lock(&mutex);
        if (alive) sink(event);
    }
};

ImageGenerationRuntime::ImageGenerationRuntime(ImageGenerationRequest selection, RuntimeEmit emitEvent)
    : m_selection(std::move(selection)), m_shared(std::make_shared<Shared>())
{
    m_shared->sink = std::move(emitEvent);
}

ImageGenerationRuntime::~ImageGenerationRuntime()
{
    // A released runtime reports nothing more; its generation still runs to its end, so that the
    // image it pays for is stored for a later turn of the same message.
    QMutexLocker lock(&m_shared->mutex);
    m_shared->alive = false;
}

QString ImageGenerationRuntime::outputDirectory()
{
    return applicationSupportDirectory() + QStringLiteral("/Attachments");
}

void ImageGenerationRuntime::send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                                  const AttachmentPaths&, const std::optional<QString>&)
{
    // m_task is not reset once set, so a second send() on the same runtime throws here too.
    if (m_task || messages.isEmpty() || messages.last().role != QLatin1String("user"))
        throw ZudevError::protocolError(QStringLiteral("Demande d’image absente."));
    const QString key = OpenRouterCredentialStore::load();
    const ChatMessage message = messages.last();
    QList<ChatAttachment> references;
    for (const ChatAttachment& attachment : attachments)
        if (attachment.messageID == message.id) references.append(attachment);

    // Reported before the job is queued, so it precedes whatever the job reports.
    m_shared->report(RuntimeEvents::Status{QStringLiteral("Crée l’image avec ") + m_selection.modelID + u'…'});
    m_task.emplace();
    const std::stop_token cancel = m_task->get_token();
    // Captures copies and the shared block, not `this`, because the job may outlive the runtime.
    generationPool().start([shared = m_shared, selection = m_selection, message, references, key, cancel] {
        try {
            const GeneratedImageResult result = ImageGenerationService::generate(
                message.text, selection, references, key, message.id, outputDirectory(), cancel);
            // A stop may be requested just as the image is finished; the turn then still ends as
            // cancelled.
            throwIfCancelled(cancel);
            shared->report(RuntimeEvents::GeneratedImage{result});
            shared->report(RuntimeEvents::FinalText{QStringLiteral("Image créée.")});
            shared->report(RuntimeEvents::Completed{true, std::nullopt});
        } catch (const CancellationError&) {
            shared->report(RuntimeEvents::Completed{false, QStringLiteral("Génération annulée.")});
        } catch (const std::exception& error) {
            shared->report(RuntimeEvents::Completed{false, failureText(error)});
        }
    });
}

void ImageGenerationRuntime::cancel()
{
    if (m_task) m_task->request_stop();
}

void ImageGenerationRuntime::stop()
{
    cancel();
}
