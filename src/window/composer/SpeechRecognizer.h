#pragma once

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The format of the samples a dictation hears. Recognisers take 16 kHz mono 16-bit samples; an
// input without a usable format reports a rate or a channel count of 0.
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;

    bool operator==(const AudioFormat&) const = default;
};

struct SpeechResult {
    QString text;
    bool isFinal = false;

    bool operator==(const SpeechResult&) const = default;
};

// Results (the best transcription so far) or an error text, on the main thread.
using SpeechResultHandler = std::function<void(std::optional<SpeechResult>, std::optional<QString> error)>;

// One dictation's recognition: samples in, results out through its handler until it is
// cancelled or destroyed (nothing is delivered afterwards).
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void append(const QByteArray& samples) = 0;
    // No more samples: the final result follows.
    virtual void endAudio() = 0;
    virtual void cancel() = 0;
};

// Whether a recogniser can recognise, and when it cannot for a reason other than its language,
// the text that says why.
using PreparedHandler = std::function<void(bool available, const QString& failure)>;

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Whether it can recognise, once its model is ready; on the main thread, dropped when
    // `context` is gone.
    virtual void prepare(QObject* context, PreparedHandler done) = 0;
    virtual std::unique_ptr<SpeechRecognitionTask> recognize(const AudioFormat& format,
                                                             SpeechResultHandler handler) = 0;
};

// The CMU PocketSphinx decoder of one acoustic model folder, loaded once, working on a thread of
// its own; one utterance at a time (a new one ends the one before).
class PocketSphinxEngine : public QObject {
    Q_OBJECT

public:
    struct Model {
        QString acousticModel; // the folder of the hidden Markov model
        QString languageModel;
        QString dictionary;
    };
    // The US English model of the system's package.
    static Model systemEnglishModel();
    // The engine of the system's English model, made on first use; stopped at exit.
    static PocketSphinxEngine& shared();

    explicit PocketSphinxEngine(Model model, QObject* parent = nullptr);
    // Stops the decoder's thread and waits for it.
    ~PocketSphinxEngine() override;

    void prepare(QObject* context, PreparedHandler done);
    std::unique_ptr<SpeechRecognitionTask> recognize(SpeechResultHandler handler);

private:
    friend class PocketSphinxTask;
    struct Worker;
    void post(std::function<void(Worker&)> work);
    void deliver(quint64 utterance, std::optional<SpeechResult> result, std::optional<QString> error);
    void forget(quint64 utterance);

    std::unique_ptr<Worker> m_worker;
    quint64 m_lastUtterance = 0;
    QHash<quint64, SpeechResultHandler> m_handlers;
};

// Recognises through an engine when the locale's language is English; the others have no model.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(PocketSphinxEngine& engine) : m_engine(engine) {}
    void prepare(QObject* context, PreparedHandler done) override;
    std::unique_ptr<SpeechRecognitionTask> recognize(const AudioFormat& format, SpeechResultHandler handler) override;

    // The system engine's recogniser for `locale`, or none.
    static std::unique_ptr<SpeechRecognizer> forLocale(const QLocale& locale);

private:
    PocketSphinxEngine& m_engine;
};
