/*
 * Builds a dictation platform whose authorizer, recogniser, task and audio input keep nothing but
 * a pointer to one shared DictationFakes. The test sets fields there to choose the answers, and
 * the fakes write back the handlers, samples and flags they were given. Answers come inside the
 * asking call, except authorizations while `holdAnswers` is set. The shared pointers keep that
 * state alive as long as the test or a fake uses it, so it can be checked after the dictation
 * objects are gone.
 */
#pragma once

#include "window/composer/ComposerDictationService.h"

#include <QList>
#include <memory>

// A dictation platform of fakes: what they saw and hold is shared with the test, which answers
// for the recogniser and the microphone through the handlers they keep.
struct DictationFakes {
    SpeechAuthorization speech = SpeechAuthorization::authorized;
    bool microphone = true;
    bool holdAnswers = false;
    // Nothing here runs or clears these: the test calls them itself, in whatever order it wants to
    // try.
    QList<std::function<void()>> heldAnswers;
    bool hasRecognizer = true;
    bool available = true;
    // Why it is unavailable, when not for its language.
    QString failure;
    AudioFormat format{16000, 1};
    // When set, start() returns it and leaves the handlers and `inputRunning` as they were.
    std::optional<QString> startError;

    SpeechResultHandler handler;
    // Both are empty until a start() succeeds, and calling an empty std::function throws. stop()
    // leaves them in place, so a test can still deliver a buffer that comes late.
    std::function<void(const QString&)> inputFailure;
    std::function<void(const QByteArray&)> inputBuffer;
    QList<QByteArray> appended;
    bool inputRunning = false;
    // Counts inputs made by the platform's factory, started or not.
    int inputs = 0;
    bool ended = false;
    bool cancelled = false;
};

class FakeDictationAuthorizer final : public DictationAuthorizer {
public:
    explicit FakeDictationAuthorizer(std::shared_ptr<DictationFakes> fakes) : m_fakes(std::move(fakes)) {}
    void speechAuthorization(std::function<void(SpeechAuthorization)> done) override
    {
        // The status is copied when asked, so changing `speech` while the answer is held does not
        // alter it.
        answer([done, status = m_fakes->speech] { done(status); });
    }
    void microphoneAuthorization(std::function<void(bool)> done) override
    {
        answer([done, granted = m_fakes->microphone] { done(granted); });
    }

private:
    void answer(std::function<void()> call)
    {
        if (m_fakes->holdAnswers) m_fakes->heldAnswers.append(std::move(call));
        else call();
    }
    std::shared_ptr<DictationFakes> m_fakes;
};

class FakeRecognitionTask final : public SpeechRecognitionTask {
public:
    explicit FakeRecognitionTask(std::shared_ptr<DictationFakes> fakes) : m_fakes(std::move(fakes)) {}
    void append(const QByteArray& samples) override { m_fakes->appended.append(samples); }
    void endAudio() override { m_fakes->ended = true; }
    void cancel() override { m_fakes->cancelled = true; }

private:
    std::shared_ptr<DictationFakes> m_fakes;
};

class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    explicit FakeSpeechRecognizer(std::shared_ptr<DictationFakes> fakes) : m_fakes(std::move(fakes)) {}
    void prepare(QObject*, PreparedHandler done) override { done(m_fakes->available, m_fakes->failure); }
    std::unique_ptr<SpeechRecognitionTask> recognize(const AudioFormat&, SpeechResultHandler handler) override
    {
        // A later recognize() replaces the handler, so the test speaks for the newest task.
        m_fakes->handler = std::move(handler);
        return std::make_unique<FakeRecognitionTask>(m_fakes);
    }

private:
    std::shared_ptr<DictationFakes> m_fakes;
};

class FakeAudioInput final : public AudioInput {
public:
    explicit FakeAudioInput(std::shared_ptr<DictationFakes> fakes) : m_fakes(std::move(fakes)) {}
    AudioFormat format() const override { return m_fakes->format; }
    std::optional<QString> start(std::function<void(const QByteArray&)> onBuffer,
                                 std::function<void(const QString&)> onFailure) override
    {
        if (m_fakes->startError) return m_fakes->startError;
        m_fakes->inputBuffer = std::move(onBuffer);
        m_fakes->inputFailure = std::move(onFailure);
        m_fakes->inputRunning = true;
        return std::nullopt;
    }
    void stop() override { m_fakes->inputRunning = false; }
    bool isRunning() const override { return m_fakes->inputRunning; }

private:
    std::shared_ptr<DictationFakes> m_fakes;
};

inline DictationPlatform fakeDictationPlatform(const std::shared_ptr<DictationFakes>& fakes)
{
    return {std::make_shared<FakeDictationAuthorizer>(fakes),
            [fakes](const QLocale&) -> std::unique_ptr<SpeechRecognizer> {
                // The locale plays no part: this flag decides, read at each call so that a test
                // may change it between two dictations.
                if (!fakes->hasRecognizer) return nullptr;
                return std::make_unique<FakeSpeechRecognizer>(fakes);
            },
            [fakes] {
                ++fakes->inputs;
                return std::make_unique<FakeAudioInput>(fakes);
            },
            [] { return QLocale(QLocale::English, QLocale::UnitedStates); }};
}

