/*
 * Hands out loaded samples from a zero-interval timer, keeping the position in m_offset, which
 * neither start() nor stop() rewinds.
 */
#include "support/FileAudioInput.h"

#include <QFile>

QByteArray FileAudioInput::readSamples(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QString> FileAudioInput::start(std::function<void(const QByteArray&)> onBuffer,
                                             std::function<void(const QString&)>)
{
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(0);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this, onBuffer] {
        // 2048 bytes at most: 5000 bytes come as 2048, 2048 and 904.
        const QByteArray buffer = m_samples.mid(m_offset, 1024 * 2);
        m_offset += buffer.size();
        // The stopped timer is kept, so isRunning() stays true until stop().
        if (finished()) m_timer->stop();
        if (!buffer.isEmpty()) onBuffer(buffer);
    });
    m_timer->start();
    return std::nullopt;
}

void FileAudioInput::stop()
{
    m_timer.reset();
}
