#pragma once

#include "platform/Clock.h"
#include "window/composer/AudioInput.h"
#include "window/composer/SpeechRecognizer.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

enum class SpeechAuthorization { notDetermined, denied, restricted, authorized };

// Whether the user lets the application recognise speech and hear the microphone.
class DictationAuthorizer {
public:
    virtual ~DictationAuthorizer() = default;
    virtual void speechAuthorization(std::function<void(SpeechAuthorization)> done) = 0;
    virtual void microphoneAuthorization(std::function<void(bool)> done) = 0;
};

// This system has no such permissions: both are granted at once.
class GrantingDictationAuthorizer final : public DictationAuthorizer {
public:
    void speechAuthorization(std::function<void(SpeechAuthorization)> done) override
    {
        done(SpeechAuthorization::authorized);
    }
    void microphoneAuthorization(std::function<void(bool)> done) override { done(true); }
};

// What a dictation is made of; tests replace any part.
struct DictationPlatform {
    std::shared_ptr<DictationAuthorizer> authorizer;
    // None when the locale's language has no recogniser.
    std::function<std::unique_ptr<SpeechRecognizer>(const QLocale&)> makeRecognizer;
    std::function<std::unique_ptr<AudioInput>()> makeAudioInput;
    std::function<QLocale()> locale;

    // The system's locale, PocketSphinx and the default audio input.
    static DictationPlatform defaults();
};

// Turns speech from the microphone into text for one composer: it publishes the growing
// transcript and, on stop, waits up to 5 s for the final one. It never touches the composer's
// text. Main thread only.
class ComposerDictationService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY stateChanged)
    Q_PROPERTY(bool finishing READ finishing NOTIFY stateChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageValue NOTIFY errorMessageChanged)

public:
    enum class State { idle, requestingPermission, recording, finishing };
    Q_ENUM(State)

    static constexpr double finishTimeout = 5;

    explicit ComposerDictationService(QObject* parent = nullptr);
    explicit ComposerDictationService(DictationPlatform platform, QObject* parent = nullptr);
    // Stops the input and cancels the recognition before anything else goes.
    ~ComposerDictationService() override;

    // Tests: another platform for the next dictations.
    void setPlatform(DictationPlatform platform) { m_platform = std::move(platform); }

    State state() const { return m_state; }
    bool recording() const { return m_state == State::recording; }
    bool finishing() const { return m_state == State::finishing; }
    void setState(State state);
    const QString& transcript() const { return m_transcript; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString>& message);
    int generation() const { return m_generation; }
    void setGeneration(int generation) { m_generation = generation; }

    // Begins a dictation; does nothing unless idle.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    void cleanup(bool cancelRecognition);
    // The owner leaves: the dictation ends at once, without waiting for its final transcript.
    Q_INVOKABLE void abandon();

Q_SIGNALS:
    void stateChanged();
    void transcriptChanged();
    void errorMessageChanged();

private:
    void setTranscript(const QString& text);
    void fail(const QString& message);
    void continueWithMicrophone(int generation);
    void continueWithRecognizer(int generation);
    void startCapture(int generation);
    void receive(std::optional<SpeechResult> result, std::optional<QString> error, int generation);
    void stopCapture();
    QString errorMessageValue() const { return m_errorMessage.value_or(QString()); }

    DictationPlatform m_platform;
    State m_state = State::idle;
    QString m_transcript;
    std::optional<QString> m_errorMessage;
    std::unique_ptr<AudioInput> m_audioInput;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::unique_ptr<SpeechRecognitionTask> m_recognitionTask;
    ScheduledCall m_finishTimeout;
    int m_generation = 0;
};
