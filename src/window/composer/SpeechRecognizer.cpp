/*
 * Recognises speech with a decoder that lives on a worker thread, while handlers and tasks stay on
 * the main thread. Each recognize() takes a new number, stores its handler under it and posts the
 * start of the utterance; the returned task posts samples, the end or the cancellation under the
 * same number. The worker skips work whose number is not the current one, and sends texts and
 * errors back to deliver(), which drops those whose handler is gone. The decoder is loaded by the
 * first prepare() or recognize(), whichever comes first.
 */
#include "window/composer/SpeechRecognizer.h"

#include "app/ModuleEntries.h"
#include "platform/MainQueue.h"
#include "platform/OnDemandLibrary.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

namespace {
// The decoder opens with the first dictation: it brings BLAS, LAPACK and the Fortran runtime.
struct DecoderModule {
    // Null when the module did not yield its factory; ensureLoaded tests it before calling.
    MakeSpeechDecoder* make = nullptr;
    QString errorText;
};

const DecoderModule& decoderModule()
{
    // Loaded once for the process and shared by every engine; a failure is kept as well and not
    // tried again. The library object is static too, because the function pointer taken from it
    // stays in use after this lambda returns.
    static const DecoderModule loaded = [] {
        static OnDemandLibrary module(QStringLiteral("zudev_speech"));
        DecoderModule made;
        made.make = module.function<MakeSpeechDecoder>(makeSpeechDecoderSymbol);
        made.errorText = module.errorText();
        return made;
    }();
    return loaded;
}
} // namespace

// The state that belongs to the worker thread. Work reaches it through post(), so its fields need
// no lock; the main thread uses only the thread and receiver, both set up in the engine's
// constructor before any work is posted.
struct PocketSphinxEngine::Worker {
    enum class Status { unloaded, loaded, failed };

    explicit Worker(Model model) : model(std::move(model)) {}

    // Runs on the worker thread only.
    bool ensureLoaded()
    {
        // The status leaves unloaded once and never returns to it, so a model found unreadable
        // stays refused for the engine's life. In this case the module is not even opened and
        // failure stays empty.
        if (status == Status::unloaded && !filesPresent()) status = Status::failed;
        if (status == Status::unloaded) {
            const DecoderModule& module = decoderModule();
            failure = module.errorText;
            if (module.make)
                decoder.reset(module.make(model.acousticModel, model.languageModel, model.dictionary));
            // A null decoder covers both a module without its factory and a factory that returned
            // nothing.
            status = decoder ? Status::loaded : Status::failed;
        }
        return status == Status::loaded;
    }

    // The decoder ends the whole process on a model file it cannot open, so a model with a file
    // missing is refused before it is loaded.
    bool filesPresent() const
    {
        const QStringList acoustic = {QStringLiteral("mdef"), QStringLiteral("means"), QStringLiteral("variances"),
                                      QStringLiteral("transition_matrices"), QStringLiteral("noisedict")};
        for (const QString& name : acoustic)
            if (!QFileInfo(model.acousticModel + u'/' + name).isReadable()) return false;
        return QFileInfo(model.languageModel).isReadable() && QFileInfo(model.dictionary).isReadable();
    }

    void endCurrent()
    {
        // Zero means that no utterance is open. Real numbers start at 1, since recognize()
        // increments before use.
        if (current != 0 && decoder) decoder->endUtterance();
        current = 0;
    }

    QString hypothesis() const
    {
        return decoder ? decoder->hypothesis() : QString();
    }

    Model model;
    QThread thread;
    QObject* receiver = nullptr; // lives on `thread`
    std::unique_ptr<SpeechDecoder> decoder;
    Status status = Status::unloaded;
    // Why the decoder did not load, when its module did not; empty for a model it refused.
    QString failure;
    // The utterance the decoder is working on, or 0. Samples and ends posted under another number
    // are ignored.
    quint64 current = 0;
    // The last partial text sent, kept so that the same text is not delivered twice in a row.
    QString lastHypothesis;
};

namespace {
// Shown when a load failed without a text of its own: a model file was unreadable, or the decoder
// refused the model.
const QString unreadableModelText = QStringLiteral("Modèle de reconnaissance vocale illisible.");
} // namespace

PocketSphinxEngine::Model PocketSphinxEngine::systemEnglishModel()
{
    // The name occurs twice in the acoustic path: for a model directory D, the acoustic folder is
    // D/en-us/en-us, and the language model and dictionary lie beside it in D/en-us.
    const QString folder = QStringLiteral(ZUDEV_POCKETSPHINX_MODELDIR "/en-us");
    return {folder + QStringLiteral("/en-us"), folder + QStringLiteral("/en-us.lm.bin"),
            folder + QStringLiteral("/cmudict-en-us.dict")};
}

PocketSphinxEngine& PocketSphinxEngine::shared()
{
    // The pointer is not reset when the exit routine deletes the engine, so shared() must not be
    // called once the application object is being destroyed.
    static PocketSphinxEngine* engine = [] {
        auto* made = new PocketSphinxEngine(systemEnglishModel());
        // Its thread is joined while the application still exists.
        qAddPostRoutine([] { delete &PocketSphinxEngine::shared(); });
        return made;
    }();
    return *engine;
}

PocketSphinxEngine::PocketSphinxEngine(Model model, QObject* parent)
    : QObject(parent), m_worker(std::make_unique<Worker>(std::move(model)))
{
    m_worker->thread.setObjectName(QStringLiteral("Zudev.speech"));
    // Made without a parent, because Qt does not move an object that has one to another thread. It
    // gives posted work a target on the worker thread and is deleted there when the thread
    // finishes.
    m_worker->receiver = new QObject;
    m_worker->receiver->moveToThread(&m_worker->thread);
    QObject::connect(&m_worker->thread, &QThread::finished, m_worker->receiver, &QObject::deleteLater);
    m_worker->thread.start();
}

PocketSphinxEngine::~PocketSphinxEngine()
{
    // With no handlers left, a late result has nobody to go to. quit() has to precede wait(),
    // which would otherwise block for ever, and wait() has to end before m_worker is destroyed,
    // since posted work holds a plain pointer to it.
    m_handlers.clear();
    m_worker->thread.quit();
    m_worker->thread.wait();
}

void PocketSphinxEngine::post(std::function<void(Worker&)> work)
{
    Worker* worker = m_worker.get();
    // Queued, so the caller never waits for the decoder. Work posted from one thread runs in the
    // order it was posted, which keeps an utterance's start, samples and end in sequence.
    QMetaObject::invokeMethod(worker->receiver, [worker, work = std::move(work)] { work(*worker); },
                              Qt::QueuedConnection);
}

void PocketSphinxEngine::prepare(QObject* context, PreparedHandler done)
{
    QPointer<QObject> guard(context);
    post([guard, done = std::move(done)](Worker& worker) {
        const bool available = worker.ensureLoaded();
        // Copied here, as the worker's fields must not be read from the main thread.
        const QString failure = worker.failure;
        postToMain([guard, done, available, failure] {
            // Tested on the main thread just before the call: if the context has gone meanwhile,
            // done is not called at all.
            if (guard) done(available, failure);
        });
    });
}

void PocketSphinxEngine::deliver(quint64 utterance, std::optional<SpeechResult> result, std::optional<QString> error)
{
    // No handler means that the utterance was cancelled or has already ended. The handler is
    // copied before the call, so it stays alive when its entry is erased below, or when it cancels
    // its own task or starts another utterance and so changes the table.
    const auto handler = m_handlers.find(utterance);
    if (handler == m_handlers.end()) return;
    // A final result or an error ends the utterance: nothing follows it.
    SpeechResultHandler call = *handler;
    if (error || (result && result->isFinal)) m_handlers.erase(handler);
    call(std::move(result), std::move(error));
}

void PocketSphinxEngine::forget(quint64 utterance)
{
    m_handlers.remove(utterance);
}

// One utterance of the engine, held by the dictation that started it.
class PocketSphinxTask final : public SpeechRecognitionTask {
public:
    PocketSphinxTask(PocketSphinxEngine& engine, quint64 utterance) : m_engine(&engine), m_utterance(utterance) {}
    ~PocketSphinxTask() override { cancel(); }

    void append(const QByteArray& samples) override
    {
        if (!m_engine) return;
        PocketSphinxEngine* engine = m_engine;
        const quint64 utterance = m_utterance;
        m_engine->post([engine, utterance, samples](PocketSphinxEngine::Worker& worker) {
            // Also covers samples appended after endAudio(): by the time they are reached, current
            // is 0 or a newer number.
            if (worker.current != utterance || !worker.decoder) return;
            if (!worker.decoder->process(samples)) {
                // Closing the utterance makes the samples still queued for it be skipped, so one
                // failure is reported once.
                worker.endCurrent();
                postToMain(engine, [engine, utterance] {
                    engine->deliver(utterance, std::nullopt, QStringLiteral("Échec du décodage de la parole."));
                });
                return;
            }
            const QString hypothesis = worker.hypothesis();
            // Successive texts "", "one", "one", "one two" give two deliveries, as lastHypothesis
            // is empty at the start.
            if (hypothesis == worker.lastHypothesis) return;
            worker.lastHypothesis = hypothesis;
            postToMain(engine, [engine, utterance, hypothesis] {
                engine->deliver(utterance, SpeechResult{hypothesis, false}, std::nullopt);
            });
        });
    }

    void endAudio() override
    {
        if (!m_engine || m_ended) return;
        m_ended = true;
        PocketSphinxEngine* engine = m_engine;
        const quint64 utterance = m_utterance;
        m_engine->post([engine, utterance](PocketSphinxEngine::Worker& worker) {
            if (worker.current != utterance || !worker.decoder) return;
            // Ended before the text is read, so that the final result covers all the samples.
            // Unlike a partial one, it is sent even if it is empty or repeats the last text,
            // because the caller waits for it.
            worker.decoder->endUtterance();
            worker.current = 0;
            const QString hypothesis = worker.hypothesis();
            postToMain(engine, [engine, utterance, hypothesis] {
                engine->deliver(utterance, SpeechResult{hypothesis, true}, std::nullopt);
            });
        });
    }

    void cancel() override
    {
        if (!m_engine) return;
        // Done at once on the main thread, so results already on their way find no handler.
        // Closing the utterance on the worker comes later.
        m_engine->forget(m_utterance);
        const quint64 utterance = m_utterance;
        m_engine->post([utterance](PocketSphinxEngine::Worker& worker) {
            // A newer utterance may have begun: when the task of utterance 1 is destroyed while 2
            // is current, 2 must go on.
            if (worker.current == utterance) worker.endCurrent();
        });
        // Makes later calls on this task do nothing, the cancel() of the destructor included.
        m_engine = nullptr;
    }

private:
    // Becomes null when the engine is deleted, so a task that outlives it does nothing.
    QPointer<PocketSphinxEngine> m_engine;
    quint64 m_utterance;
    bool m_ended = false;
};

std::unique_ptr<SpeechRecognitionTask> PocketSphinxEngine::recognize(SpeechResultHandler handler)
{
    const quint64 utterance = ++m_lastUtterance;
    // Stored before the work is posted, so that even an immediate error finds its handler.
    // Failures to load or start arrive through it too; the returned task is never null.
    m_handlers.insert(utterance, std::move(handler));
    post([this, utterance](Worker& worker) {
        if (!worker.ensureLoaded()) {
            const QString text = worker.failure.isEmpty() ? unreadableModelText : worker.failure;
            postToMain(this, [this, utterance, text] { deliver(utterance, std::nullopt, text); });
            return;
        }
        // The decoder takes one utterance at a time. The one before is closed without a final
        // result, and its remaining samples no longer match the current number.
        worker.endCurrent();
        if (!worker.decoder->startUtterance()) {
            postToMain(this, [this, utterance] {
                deliver(utterance, std::nullopt, QStringLiteral("Échec du démarrage du décodage."));
            });
            return;
        }
        // Set only after a successful start. After a failure current stays 0 and the samples of
        // this utterance are skipped.
        worker.current = utterance;
        worker.lastHypothesis.clear();
    });
    return std::make_unique<PocketSphinxTask>(*this, utterance);
}

// The recogniser

void PocketSphinxRecognizer::prepare(QObject* context, PreparedHandler done)
{
    m_engine.prepare(context, std::move(done));
}

// The format is not looked at and nothing is converted: the samples must already be in the form
// recognisers take.
std::unique_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognize(const AudioFormat&, SpeechResultHandler handler)
{
    return m_engine.recognize(std::move(handler));
}

std::unique_ptr<SpeechRecognizer> PocketSphinxRecognizer::forLocale(const QLocale& locale)
{
    // Only the language counts, not the country: en_GB gets the US English model, fr_FR gets null.
    // The recognisers made here share one engine, so a dictation started through one ends that of
    // another.
    if (locale.language() != QLocale::English) return nullptr;
    return std::make_unique<PocketSphinxRecognizer>(PocketSphinxEngine::shared());
}
