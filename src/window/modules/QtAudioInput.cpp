// The microphone through Qt Multimedia, a module of its own (AudioInput.cpp opens it): Qt
// Multimedia links PulseAudio and a dozen codecs.
#include "app/ModuleEntries.h"
#include "window/composer/AudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

namespace {
// Gives an empty text for NoError, which start() replaces with a general message.
QString audioErrorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("l’entrée audio ne peut pas être ouverte.");
    case QAudio::IOError:
        return QStringLiteral("la lecture de l’entrée audio a échoué.");
    case QAudio::UnderrunError:
        return QStringLiteral("l’entrée audio ne fournit plus de données.");
    case QAudio::FatalError:
        return QStringLiteral("l’entrée audio est indisponible.");
    case QAudio::NoError:
        break;
    }
    return QString();
}

// The one format used for both the support check and the capture: 16000 samples a second of 2
// bytes, so 32000 bytes a second.
QAudioFormat speechFormat()
{
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

class QtAudioInput final : public AudioInput {
public:
    QtAudioInput() : m_device(QMediaDevices::defaultAudioInput()) {}
    ~QtAudioInput() override { stop(); }

    // A default-made AudioFormat is the answer when there is no input device or it does not take
    // speechFormat().
    AudioFormat format() const override
    {
        if (m_device.isNull() || !m_device.isFormatSupported(speechFormat())) return {};
        return {16000, 1};
    }

    std::optional<QString> start(std::function<void(const QByteArray&)> onBuffer,
                                 std::function<void(const QString&)> onFailure) override
    {
        // A second start replaces the running capture instead of adding one.
        stop();
        m_source = std::make_unique<QAudioSource>(m_device, speechFormat());
        // 1024 frames a buffer, as the recogniser is fed.
        m_source->setBufferSize(1024 * 2);
        // The buffer size has to be set before this call. 2048 bytes hold 1024 frames, 64 ms of
        // sound.
        QIODevice* io = m_source->start();
        if (!io || m_source->error() != QAudio::NoError) {
            // Read before the reset, since the error goes away with the source.
            const QString text = audioErrorText(m_source->error());
            m_source.reset();
            return text.isEmpty() ? QStringLiteral("l’entrée audio ne démarre pas.") : text;
        }
        // `io` is also the context object, so the connection ends with it.
        QObject::connect(io, &QIODevice::readyRead, io, [io, onBuffer] {
            const QByteArray samples = io->readAll();
            if (!samples.isEmpty()) onBuffer(samples);
        });
        QAudioSource* source = m_source.get();
        // Reports failures that come after a good start; a stop without an error stays silent.
        QObject::connect(source, &QAudioSource::stateChanged, source, [source, onFailure](QAudio::State state) {
            if (state == QAudio::StoppedState && source->error() != QAudio::NoError)
                onFailure(audioErrorText(source->error()));
        });
        return std::nullopt;
    }

    void stop() override
    {
        if (!m_source) return;
        // Disconnected before stop(), whose state change would otherwise still reach the handler
        // that calls onFailure.
        QObject::disconnect(m_source.get(), nullptr, nullptr, nullptr);
        m_source->stop();
        m_source.reset();
    }

    bool isRunning() const override { return m_source && m_source->state() != QAudio::StoppedState; }

private:
    QAudioDevice m_device;
    std::unique_ptr<QAudioSource> m_source;
};
} // namespace

// The caller owns the returned object, whose destructor stops the capture.
extern "C" Q_DECL_EXPORT AudioInput* zudevMakeAudioInput()
{
    return new QtAudioInput;
}
