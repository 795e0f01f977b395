#pragma once

#include "window/composer/SpeechRecognizer.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The microphone of one dictation: 16 kHz mono 16-bit samples in buffers, on the main thread.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    // A rate or channel count of 0 when there is no usable input.
    virtual AudioFormat format() const = 0;
    // Starts delivering buffers; `onFailure` when the input is lost while it runs. The error's
    // text when it cannot start.
    virtual std::optional<QString> start(std::function<void(const QByteArray&)> onBuffer,
                                         std::function<void(const QString&)> onFailure) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// The system's default audio input through Qt Multimedia.
std::unique_ptr<AudioInput> makeDefaultAudioInput();
