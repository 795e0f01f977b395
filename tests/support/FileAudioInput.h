#pragma once

#include "window/composer/AudioInput.h"

#include <QTimer>
#include <memory>

// A microphone that plays a file of 16 kHz mono 16-bit samples, one 1024-frame buffer per turn
// of the event loop, then falls silent.
class FileAudioInput final : public AudioInput {
public:
    explicit FileAudioInput(QByteArray samples) : m_samples(std::move(samples)) {}
    // The raw samples of a file; empty when it cannot be read.
    static QByteArray readSamples(const QString& path);

    AudioFormat format() const override { return {16000, 1}; }
    std::optional<QString> start(std::function<void(const QByteArray&)> onBuffer,
                                 std::function<void(const QString&)> onFailure) override;
    void stop() override;
    bool isRunning() const override { return m_timer != nullptr; }
    bool finished() const { return m_offset >= m_samples.size(); }

private:
    QByteArray m_samples;
    qsizetype m_offset = 0;
    std::unique_ptr<QTimer> m_timer;
};
