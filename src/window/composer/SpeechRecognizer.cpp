#include "window/composer/SpeechRecognizer.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <pocketsphinx.h>

struct PocketSphinxEngine::Worker {
    enum class Status { unloaded, loaded, failed };

    explicit Worker(Model model) : model(std::move(model)) {}

    // Runs on the worker thread only.
    bool ensureLoaded()
    {
        if (status == Status::unloaded && !filesPresent()) status = Status::failed;
        if (status == Status::unloaded) {
            const QByteArray hmm = model.acousticModel.toLocal8Bit();
            const QByteArray lm = model.languageModel.toLocal8Bit();
            const QByteArray dict = model.dictionary.toLocal8Bit();
            cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                                           "-dict", dict.constData(), "-logfn", "/dev/null", nullptr);
            decoder = config ? ps_init(config) : nullptr;
            // The decoder holds its own reference to the configuration.
            if (config) cmd_ln_free_r(config);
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
        if (current != 0 && decoder) ps_end_utt(decoder);
        current = 0;
    }

    QString hypothesis() const
    {
        int32 score = 0;
        const char* text = decoder ? ps_get_hyp(decoder, &score) : nullptr;
        return text ? QString::fromUtf8(text) : QString();
    }

    Model model;
    QThread thread;
    QObject* receiver = nullptr; // lives on `thread`
    ps_decoder_t* decoder = nullptr;
    Status status = Status::unloaded;
    quint64 current = 0;
    QString lastHypothesis;
};

namespace {
const QString unreadableModelText = QStringLiteral("Modèle de reconnaissance vocale illisible.");
} // namespace

PocketSphinxEngine::Model PocketSphinxEngine::systemEnglishModel()
{
    const QString folder = QStringLiteral(ZUDEV_POCKETSPHINX_MODELDIR "/en-us");
    return {folder + QStringLiteral("/en-us"), folder + QStringLiteral("/en-us.lm.bin"),
            folder + QStringLiteral("/cmudict-en-us.dict")};
}

PocketSphinxEngine& PocketSphinxEngine::shared()
{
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
    m_worker->receiver = new QObject;
    m_worker->receiver->moveToThread(&m_worker->thread);
    QObject::connect(&m_worker->thread, &QThread::finished, m_worker->receiver, &QObject::deleteLater);
    m_worker->thread.start();
}

PocketSphinxEngine::~PocketSphinxEngine()
{
    m_handlers.clear();
    m_worker->thread.quit();
    m_worker->thread.wait();
    if (m_worker->decoder) ps_free(m_worker->decoder);
}

void PocketSphinxEngine::post(std::function<void(Worker&)> work)
{
    Worker* worker = m_worker.get();
    QMetaObject::invokeMethod(worker->receiver, [worker, work = std::move(work)] { work(*worker); },
                              Qt::QueuedConnection);
}

void PocketSphinxEngine::prepare(QObject* context, std::function<void(bool)> done)
{
    QPointer<QObject> guard(context);
    post([guard, done = std::move(done)](Worker& worker) {
        const bool available = worker.ensureLoaded();
        postToMain([guard, done, available] {
            if (guard) done(available);
        });
    });
}

void PocketSphinxEngine::deliver(quint64 utterance, std::optional<SpeechResult> result, std::optional<QString> error)
{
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
            if (worker.current != utterance || !worker.decoder) return;
            const auto* data = reinterpret_cast<const int16*>(samples.constData());
            if (ps_process_raw(worker.decoder, data, size_t(samples.size()) / sizeof(int16), FALSE, FALSE) < 0) {
                worker.endCurrent();
                postToMain(engine, [engine, utterance] {
                    engine->deliver(utterance, std::nullopt, QStringLiteral("Échec du décodage de la parole."));
                });
                return;
            }
            const QString hypothesis = worker.hypothesis();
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
            ps_end_utt(worker.decoder);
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
        m_engine->forget(m_utterance);
        const quint64 utterance = m_utterance;
        m_engine->post([utterance](PocketSphinxEngine::Worker& worker) {
            if (worker.current == utterance) worker.endCurrent();
        });
        m_engine = nullptr;
    }

private:
    QPointer<PocketSphinxEngine> m_engine;
    quint64 m_utterance;
    bool m_ended = false;
};

std::unique_ptr<SpeechRecognitionTask> PocketSphinxEngine::recognize(SpeechResultHandler handler)
{
    const quint64 utterance = ++m_lastUtterance;
    m_handlers.insert(utterance, std::move(handler));
    post([this, utterance](Worker& worker) {
        if (!worker.ensureLoaded()) {
            postToMain(this, [this, utterance] { deliver(utterance, std::nullopt, unreadableModelText); });
            return;
        }
        worker.endCurrent();
        if (ps_start_utt(worker.decoder) < 0) {
            postToMain(this, [this, utterance] {
                deliver(utterance, std::nullopt, QStringLiteral("Échec du démarrage du décodage."));
            });
            return;
        }
        worker.current = utterance;
        worker.lastHypothesis.clear();
    });
    return std::make_unique<PocketSphinxTask>(*this, utterance);
}

// The recogniser

void PocketSphinxRecognizer::prepare(QObject* context, std::function<void(bool)> done)
{
    m_engine.prepare(context, std::move(done));
}

std::unique_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognize(const AudioFormat&, SpeechResultHandler handler)
{
    return m_engine.recognize(std::move(handler));
}

std::unique_ptr<SpeechRecognizer> PocketSphinxRecognizer::forLocale(const QLocale& locale)
{
    if (locale.language() != QLocale::English) return nullptr;
    return std::make_unique<PocketSphinxRecognizer>(PocketSphinxEngine::shared());
}
