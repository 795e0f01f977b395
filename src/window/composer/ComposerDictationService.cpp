/*
 * Runs one dictation at a time: it asks for speech and then microphone permission, prepares a
 * recogniser and feeds it samples until a final text, an error or a stop ends it. Each step starts
 * the next from a callback that carries the generation it began with, so answers to an earlier
 * attempt are dropped once m_generation has moved on. Every way back to idle goes through
 * cleanup(), which releases the input, the task and the recogniser. A stop while recording passes
 * through a finishing state, which leaves the recogniser time for its last text.
 */
#include "window/composer/ComposerDictationService.h"

#include <QPointer>

namespace {
const QString restrictedText = QStringLiteral("La reconnaissance vocale est limitée sur ce Mac.");
const QString deniedText = QStringLiteral("Autorisez la reconnaissance vocale pour Zudev dans Réglages Système.");
const QString microphoneText = QStringLiteral("Autorisez le microphone pour Zudev dans Réglages Système.");
const QString languageText = QStringLiteral("La reconnaissance vocale n’est pas disponible pour la langue actuelle.");
const QString inputText = QStringLiteral("Aucune entrée microphone utilisable n’est disponible.");
const QString engineText = QStringLiteral("Impossible de démarrer le microphone : ");
const QString interruptedText = QStringLiteral("La dictée a été interrompue : ");
} // namespace

DictationPlatform DictationPlatform::defaults()
{
    return {std::make_shared<GrantingDictationAuthorizer>(), &PocketSphinxRecognizer::forLocale,
            &makeDefaultAudioInput, [] { return QLocale::system(); }};
}

ComposerDictationService::ComposerDictationService(QObject* parent)
    : ComposerDictationService(DictationPlatform::defaults(), parent)
{
}

ComposerDictationService::ComposerDictationService(DictationPlatform platform, QObject* parent)
    : QObject(parent), m_platform(std::move(platform))
{
}

ComposerDictationService::~ComposerDictationService()
{
    m_finishTimeout.cancel();
    stopCapture();
    if (m_recognitionTask) m_recognitionTask->cancel();
    m_recognitionTask.reset();
    m_recognizer.reset();
}

void ComposerDictationService::setState(State state)
{
    if (m_state == state) return;
    m_state = state;
    Q_EMIT stateChanged();
}

void ComposerDictationService::setTranscript(const QString& text)
{
    if (m_transcript == text) return;
    m_transcript = text;
    Q_EMIT transcriptChanged();
}

void ComposerDictationService::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message) return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

// Starting

void ComposerDictationService::start()
{
    if (m_state != State::idle) return;
    // Callbacks still held from an earlier dictation compare unequal from here on.
    const int generation = ++m_generation;
    setTranscript(QString());
    setErrorMessage(std::nullopt);
    // Set before the question is asked: an authorizer that answers at once runs the next steps
    // inside this call, and their state must not be overwritten.
    setState(State::requestingPermission);
    // The authorizer is shared and may outlive this object, so its callback must not rely on
    // `this`.
    QPointer<ComposerDictationService> self(this);
    m_platform.authorizer->speechAuthorization([self, generation](SpeechAuthorization status) {
        // A stop() while the question was open has taken over.
        if (!self || self->m_generation != generation) return;
        if (status != SpeechAuthorization::authorized) {
            self->fail(status == SpeechAuthorization::restricted ? restrictedText : deniedText);
            return;
        }
        self->continueWithMicrophone(generation);
    });
}

void ComposerDictationService::continueWithMicrophone(int generation)
{
    QPointer<ComposerDictationService> self(this);
    m_platform.authorizer->microphoneAuthorization([self, generation](bool granted) {
        if (!self || self->m_generation != generation) return;
        if (!granted) {
            self->fail(microphoneText);
            return;
        }
        self->continueWithRecognizer(generation);
    });
}

void ComposerDictationService::continueWithRecognizer(int generation)
{
    // The locale is read for each dictation, so a changed language counts from the next start.
    m_recognizer = m_platform.makeRecognizer(m_platform.locale());
    if (!m_recognizer) {
        fail(languageText);
        return;
    }
    // The model loads off the main thread; a broken one is no recogniser for this language.
    m_recognizer->prepare(this, [this, generation](bool available, const QString& failure) {
        // A stop() or abandon() during the load has moved the generation on and already released
        // the recogniser.
        if (m_generation != generation) return;
        if (!available) {
            fail(failure.isEmpty() ? languageText : failure);
            return;
        }
        startCapture(generation);
    });
}

void ComposerDictationService::startCapture(int generation)
{
    std::unique_ptr<AudioInput> input = m_platform.makeAudioInput();
    const AudioFormat format = input->format();
    // The input is still a local here, so returning frees it without its ever having been started.
    if (format.sampleRate <= 0 || format.channelCount == 0) {
        fail(inputText);
        return;
    }
    m_audioInput = std::move(input);
    QPointer<ComposerDictationService> self(this);
    // The task exists before the input starts, so the first buffers already have a taker.
    m_recognitionTask = m_recognizer->recognize(format, [self, generation](std::optional<SpeechResult> result,
                                                                            std::optional<QString> error) {
        if (self) self->receive(std::move(result), std::move(error), generation);
    });
    const std::optional<QString> failure = m_audioInput->start(
        [self](const QByteArray& samples) {
            // cleanup() resets the task, and buffers that arrive after that are dropped here.
            if (self && self->m_recognitionTask) self->m_recognitionTask->append(samples);
        },
        [self, generation](const QString& text) {
            // A lost input ends the dictation like a recogniser's error.
            if (self) self->receive(std::nullopt, text, generation);
        });
    // receive() ignores everything until the state is recording, so a failed start has to be
    // reported through the return value.
    if (failure) {
        fail(engineText + *failure);
        return;
    }
    // The dictation may have been ended while the input was starting; what was opened for it is
    // then released again.
    if (m_generation == generation) setState(State::recording);
    else cleanup(true);
}

void ComposerDictationService::fail(const QString& message)
{
    // Raised before the cleanup, so that anything the cancelled task still reports counts as out
    // of date.
    ++m_generation;
    cleanup(true);
    // The message comes before the state, so a listener that sees idle can already read the
    // reason.
    setErrorMessage(message);
    setState(State::idle);
}

// Results

void ComposerDictationService::receive(std::optional<SpeechResult> result, std::optional<QString> error,
                                       int generation)
{
    if (generation != m_generation || (m_state != State::recording && m_state != State::finishing)) return;
    if (result) {
        setTranscript(result->text);
        if (result->isFinal) {
            // The text is complete, so nothing is cancelled. The generation stays the same; once
            // the state is idle, that alone keeps later callbacks of this task out.
            cleanup(false);
            setState(State::idle);
            return;
        }
    }
    // A result that is not final can come together with an error: its text is kept above before
    // the error ends the dictation.
    if (error) {
        ++m_generation;
        cleanup(true);
        setErrorMessage(interruptedText + *error);
        setState(State::idle);
    }
}

// Stopping

void ComposerDictationService::stop()
{
    switch (m_state) {
    case State::requestingPermission:
        ++m_generation;
        cleanup(true);
        setState(State::idle);
        setErrorMessage(std::nullopt);
        return;
    case State::recording: {
        setState(State::finishing);
        // Capture ends before endAudio(), so no samples follow the end of the audio.
        stopCapture();
        if (m_recognitionTask) m_recognitionTask->endAudio();
        const int generation = m_generation;
        m_finishTimeout.cancel();
        // The transcript keeps whatever partial text arrived last.
        m_finishTimeout = Clock::shared().after(finishTimeout, this, [this, generation] {
            // A final result has already made the state idle, and a newer dictation has another
            // generation; in both cases the timer must leave things alone.
            if (m_generation != generation || m_state != State::finishing) return;
            cleanup(true);
            setState(State::idle);
        });
        return;
    }
    case State::idle:
    // A second stop() changes nothing: the running timeout still bounds the wait.
    case State::finishing:
        return;
    }
}

void ComposerDictationService::abandon()
{
    // Unlike stop(), this ends a dictation in any state without waiting for a last text. The
    // transcript is left as it stands.
    ++m_generation;
    cleanup(true);
    setState(State::idle);
    setErrorMessage(std::nullopt);
}

void ComposerDictationService::cleanup(bool cancelRecognition)
{
    m_finishTimeout.cancel();
    m_finishTimeout = {};
    stopCapture();
    if (m_recognitionTask) {
        if (cancelRecognition) m_recognitionTask->cancel();
        else m_recognitionTask->endAudio();
    }
    m_recognitionTask.reset();
    m_recognizer.reset();
}

void ComposerDictationService::stopCapture()
{
    // A repeated call does nothing, so cleanup() can follow a stop() that has already released the
    // input.
    if (!m_audioInput) return;
    if (m_audioInput->isRunning()) m_audioInput->stop();
    m_audioInput.reset();
}
