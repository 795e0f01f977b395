#include "window/composer/AudioInput.h"

#include "app/ModuleEntries.h"
#include "platform/OnDemandLibrary.h"

namespace {
// In place of the microphone when its module does not load: the dictation starts and fails with
// the reason, as for an input that cannot open.
class MissingAudioInput final : public AudioInput {
public:
    explicit MissingAudioInput(QString errorText) : m_errorText(std::move(errorText)) {}
    AudioFormat format() const override { return {16000, 1}; }
    std::optional<QString> start(std::function<void(const QByteArray&)>, std::function<void(const QString&)>) override
    {
        return m_errorText;
    }
    void stop() override {}
    bool isRunning() const override { return false; }

private:
    QString m_errorText;
};
} // namespace

std::unique_ptr<AudioInput> makeDefaultAudioInput()
{
    // Qt Multimedia links PulseAudio and a dozen codecs: it opens with the first dictation.
    static OnDemandLibrary module(QStringLiteral("zudev_audio"));
    static MakeAudioInput* const make = module.function<MakeAudioInput>(makeAudioInputSymbol);
    if (!make) return std::make_unique<MissingAudioInput>(module.errorText());
    return std::unique_ptr<AudioInput>(make());
}
