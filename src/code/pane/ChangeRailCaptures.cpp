/*
 * Polls a folder for capture images and keeps the newest state for display. A pass lists up to
 * three recent captures and decodes latest.png when its date has changed; it runs on the utility
 * pool, then its result is posted to the main thread. There apply() compares it with the members,
 * emits signals for what differs and sets the timer for the next pass. m_active says whether
 * passes are wanted, m_running keeps two from overlapping, and m_alive lets a late result be
 * dropped after destruction.
 */
#include "code/pane/ChangeRail.h"

#include "platform/MainQueue.h"
#include "platform/UtilityPool.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ChangeRail {
// Takes the second dash-separated piece of the name: capture-1700000000000-2.png gives
// 1700000000000. A name without a dash, or with a second piece that is not a number, has no date.
std::optional<qint64> captureMillis(const QString& fileName)
{
    const QString base = QFileInfo(fileName).completeBaseName();
    const QStringList pieces = base.split(u'-', Qt::SkipEmptyParts);
    if (pieces.size() < 2) return std::nullopt;
    bool ok = false;
    const qint64 millis = pieces.at(1).toLongLong(&ok);
    // Up to the year 9999: beyond, no date is shown rather than a wrong one.
    if (!ok || millis < 0 || millis > 253402300799999LL) return std::nullopt;
    return millis;
}

QStringList recentCaptureFiles(const QString& folder)
{
    QDir dir(folder);
    // Files only: a folder or a FIFO named like a capture is no capture.
    QStringList names = dir.entryList({QStringLiteral("capture-*")}, QDir::Files | QDir::Hidden, QDir::NoSort);
    // QDir matches name filters without regard to case by default, so the prefix is checked again
    // exactly; Capture-1.png is dropped here.
    names.removeIf([](const QString& name) {
        return !name.startsWith(QLatin1String("capture-")) || QFileInfo(name).suffix() != QLatin1String("png");
    });
    const qsizetype keep = std::min<qsizetype>(3, names.size());
    // Only the leading entries need sorting. The order is that of text, highest first, so it
    // follows time only among numbers of equal length.
    std::partial_sort(names.begin(), names.begin() + keep, names.end(), std::greater<QString>());
    names.resize(keep);
    QStringList paths;
    for (const QString& name : names) paths << dir.filePath(name);
    return paths;
}
} // namespace ChangeRail

CaptureWatcher::CaptureWatcher(QString folder, std::function<bool()> isBusy, Clock& clock, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_isBusy(std::move(isBusy)), m_clock(clock)
{
}

// A pass may still be on the worker; clearing the shared flag makes its posted result skip
// apply().
CaptureWatcher::~CaptureWatcher()
{
    *m_alive = false;
    m_next.cancel();
}

void CaptureWatcher::start()
{
    if (m_active) return;
    m_active = true;
    runPass();
}

// A pass already running is not interrupted: its result is still applied, but scheduleNext() then
// sets no timer.
void CaptureWatcher::stop()
{
    m_active = false;
    m_next.cancel();
}

std::optional<qint64> CaptureWatcher::regularFileDate(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

QImage CaptureWatcher::decodeCapture(const QString& path)
{
    // Opened without blocking and checked after opening: a FIFO put in the file's place between
    // the date and the read must not hold the thread.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    constexpr qint64 maxBytes = 256LL * 1024 * 1024;
    // Checked on the open descriptor, before the size is used to allocate memory.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > maxBytes) {
        ::close(fd);
        return {};
    }
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR) continue;
        // Zero means the file ended before its announced size; the bytes read so far go on to the
        // decoder.
        if (count <= 0) break;
        done += count;
    }
    ::close(fd);
    bytes.truncate(done);

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The size is asked for before the pixels are decoded, and multiplied in 64 bits so that large
    // sides cannot overflow.
    if (!size.isValid() || qint64(size.width()) * size.height() > maxSourcePixels) return {};
    if (size.width() > maxPreviewSide || size.height() > maxPreviewSide)
        reader.setScaledSize(size.scaled(maxPreviewSide, maxPreviewSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return {};
    return image;
}

CaptureWatcher::PassResult CaptureWatcher::readPass(const QString& folder, const std::optional<qint64>& knownDate)
{
    PassResult result;
    result.recent = ChangeRail::recentCaptureFiles(folder);
    const QString latest = QDir(folder).filePath(QStringLiteral("latest.png"));
    result.latestDate = regularFileDate(latest);
    if (result.latestDate && result.latestDate != knownDate) {
        QImage image = decodeCapture(latest);
        // Rewritten during the decode: the picture may be torn; the next pass reads it again.
        const std::optional<qint64> after = regularFileDate(latest);
        if (after != result.latestDate) {
            // With the known date handed back, apply() sees no change of picture or date.
            result.latestDate = knownDate;
            return result;
        }
        // Set even for a null image: an undecodable file clears the picture, and its recorded date
        // prevents another try until it changes.
        result.decoded = true;
        result.image = std::move(image);
    }
    return result;
}

void CaptureWatcher::runPass()
{
    if (!m_active || m_running) return;
    m_running = true;
    // Copied here because the worker must not read members that the main thread may change.
    const QString folder = m_folder;
    const std::optional<qint64> known = m_latestDate;
    // `alive` is read and cleared on the main thread only.
    std::shared_ptr<bool> alive = m_alive;
    utilityPool().start([this, folder, known, alive] {
        PassResult result = readPass(folder, known);
        postToMain([this, alive, result = std::move(result)] {
            if (*alive) apply(result);
        });
    });
}

void CaptureWatcher::apply(const PassResult& result)
{
    m_running = false;
    ++m_passes;
    if (result.recent != m_recent) {
        m_recent = result.recent;
        Q_EMIT recentCapturesChanged();
    }
    if (result.latestDate != m_latestDate) {
        m_latestDate = result.latestDate;
        // A date without a decode comes back only when the file was torn mid-read: keep the picture.
        if (!result.latestDate) m_image = QImage();
        else if (result.decoded) m_image = result.image;
        Q_EMIT latestChanged();
    }
    Q_EMIT passFinished();
    scheduleNext();
}

void CaptureWatcher::scheduleNext()
{
    if (!m_active) return;
    // Chosen afresh after each pass; without a callback the idle interval applies.
    const double wait = m_isBusy && m_isBusy() ? busyInterval : idleInterval;
    m_next = m_clock.after(wait, this, [this] { runPass(); });
}
