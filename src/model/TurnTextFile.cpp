/*
 * Writes, extends, reads and clears away the files that hold the text of running turns. `create`
 * writes the header and first pieces under a temporary name, then renames the file into place and
 * hands its open descriptor to the object, and `append` adds pieces through that same descriptor.
 * `read` needs no object: it walks the pieces from the start and stops at the first that fails a
 * check. The lock taken in `create` lasts as long as the descriptor, and `sweep` tries the same
 * lock to learn whether a file is still in use.
 */
#include "model/TurnTextFile.h"

#include "model/ZudevError.h"
#include "platform/Utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {
constexpr char header[8] = {'Z', 'U', 'T', 'E', 'X', 'T', '0', '1'};
// Byte length and checksum, 32-bit, then the time, a 64-bit double; all little-endian.
constexpr qsizetype pieceHeaderSize = 16;
// A piece stays far below the 4 GiB its length can say, whatever one write holds.
constexpr qsizetype pieceBytes = qsizetype(16) << 20;
const QString textSuffix = QStringLiteral(".text");
const QString asideSuffix = QStringLiteral(".part");

void putLittleEndian(char* to, quint32 value) { qToLittleEndian(value, to); }

quint32 littleEndian(const char* from) { return qFromLittleEndian<quint32>(from); }

// Takes the checksum so far, so calls can be chained over separate ranges as if they were one.
quint32 crc32(quint32 crc, const char* data, qsizetype size)
{
    return quint32(::crc32_z(crc, reinterpret_cast<const Bytef*>(data), size_t(size)));
}

// The checksum covers the length and the time too: a torn length cannot pass for a shorter piece.
quint32 pieceChecksum(const char* head, const char* text, qsizetype size)
{
    // Covers bytes 0–3 (length) and 8–15 (time), then the text. Bytes 4–7 are skipped because the
    // checksum itself goes there.
    return crc32(crc32(crc32(0, head, 4), head + 8, 8), text, size);
}

void putTime(char* to, double time)
{
    // The double's bits are copied into an integer so that their byte order can be fixed; timeAt
    // undoes the same steps.
    quint64 bits = 0;
    std::memcpy(&bits, &time, sizeof bits);
    qToLittleEndian(bits, to);
}

double timeAt(const char* from)
{
    const quint64 bits = qFromLittleEndian<quint64>(from);
    double time = 0;
    std::memcpy(&time, &bits, sizeof time);
    return time;
}

// Neither '/' nor '.' passes, so an id such as "../x" cannot lead out of the folder.
bool isPlainID(const QString& id)
{
    if (id.isEmpty() || id.size() > 128) return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                           u == u'-' || u == u'_';
        if (!plain) return false;
    }
    return true;
}

// `error` is an errno value, to be taken before another call can change it. Those that
// storeFailure knows, such as ENOSPC, throw its own message instead of the system's text.
[[noreturn]] void fail(int error)
{
    if (const auto full = ZudevError::storeFailure(error)) throw *full;
    throw ZudevError::processFailed(QStringLiteral("Impossible d’écrire le texte du tour en cours : %1")
                                        .arg(QString::fromLocal8Bit(std::strerror(error))));
}

void writeAll(int descriptor, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    // One write may take only part of the bytes, so the loop goes on from where it stopped; a
    // signal merely repeats the call. When this throws, some of the bytes may already be in the
    // file.
    while (left > 0) {
        const ssize_t written = ::write(descriptor, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        at += written;
        left -= written;
    }
}

// The text as pieces, each cut on a whole UTF-8 sequence; an empty text as one empty piece.
QByteArray pieces(QStringView text, double savedAt)
{
    const QByteArray utf8 = utf8Bytes(text);
    QByteArray out;
    out.reserve(utf8.size() + pieceHeaderSize * (utf8.size() / pieceBytes + 1));
    qsizetype at = 0;
    do {
        // If "€" (three bytes) starts one byte before the limit, `end` falls on its second byte
        // and steps back by one, leaving the whole character to the next piece. At the end of the
        // text there is no byte to test, hence the bound in the loop.
        qsizetype end = std::min(utf8.size(), at + pieceBytes);
        while (end < utf8.size() && (quint8(utf8.at(end)) & 0xC0) == 0x80) --end;
        char head[pieceHeaderSize];
        putLittleEndian(head, quint32(end - at));
        putTime(head + 8, savedAt);
        // Must follow the length and the time, since the checksum reads both from `head`.
        putLittleEndian(head + 4, pieceChecksum(head, utf8.constData() + at, end - at));
        out.append(head, pieceHeaderSize);
        out.append(utf8.constData() + at, end - at);
        at = end;
    } while (at < utf8.size());
    return out;
}

QByteArray encodedName(const QString& path)
{
    return QFile::encodeName(path);
}
} // namespace

QString TurnTextFile::folder(const QString& storePath)
{
    return storePath + QStringLiteral("-turns");
}

std::optional<QString> TurnTextFile::path(const QString& storePath, const QString& messageID)
{
    // An empty path or ":memory:" means a store with no file to put a folder beside.
    if (storePath.isEmpty() || storePath == QStringLiteral(":memory:") || !isPlainID(messageID)) return std::nullopt;
    return folder(storePath) + u'/' + messageID + textSuffix;
}

// Takes over the descriptor; the destructor closes it, which also releases the lock.
TurnTextFile::TurnTextFile(QString path, int descriptor, qint64 size)
    : m_path(std::move(path)), m_descriptor(descriptor), m_size(size)
{
}

TurnTextFile::~TurnTextFile()
{
    ::close(m_descriptor);
}

std::unique_ptr<TurnTextFile> TurnTextFile::create(const QString& path, QStringView text, double savedAt)
{
    const QByteArray folderName = encodedName(QFileInfo(path).absolutePath());
    // Makes only the last folder of the path, open to its owner alone; one that already exists is
    // fine.
    if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST) fail(errno);
    // "abc.text" becomes "abc.XXXXXX.part", whose X's mkostemps replaces to make a unique name.
    // `path` must end in ".text", as that many characters are cut unchecked.
    QByteArray aside = encodedName(path.chopped(textSuffix.size())) + ".XXXXXX" + asideSuffix.toLatin1();
    const int descriptor = ::mkostemps(aside.data(), int(asideSuffix.size()), O_CLOEXEC);
    if (descriptor < 0) fail(errno);
    try {
        // Held as long as the file is written: the sweep of another connection leaves it alone.
        ::flock(descriptor, LOCK_EX | LOCK_NB);
        QByteArray bytes(header, sizeof header);
        bytes += pieces(text, savedAt);
        writeAll(descriptor, bytes);
        if (::fcntl(descriptor, F_SETFL, O_APPEND) != 0) fail(errno);
        // Only after every byte is written, so the final name never shows a half-written file. An
        // object still holding the replaced file finds another inode under its path, and its
        // isIntact turns false.
        if (::rename(aside.constData(), encodedName(path).constData()) != 0) fail(errno);
        return std::unique_ptr<TurnTextFile>(new TurnTextFile(path, descriptor, bytes.size()));
    } catch (...) {
        ::close(descriptor);
        ::unlink(aside.constData());
        throw;
    }
}

void TurnTextFile::append(QStringView text, double savedAt)
{
    const QByteArray bytes = pieces(text, savedAt);
    const qint64 before = m_size;
    // Stays -1 if writeAll throws, which makes isIntact false: the file may then end in a torn
    // piece, and pieces added after it would never be read.
    m_size = -1;
    writeAll(m_descriptor, bytes);
    m_size = before + bytes.size();
}

bool TurnTextFile::isIntact() const
{
    struct stat held {};
    struct stat named {};
    if (m_size < 0 || ::fstat(m_descriptor, &held) != 0 || ::stat(encodedName(m_path).constData(), &named) != 0)
        return false;
    // Device and inode show whether the path was removed or renamed over; the size shows whether
    // the file was cut or extended elsewhere.
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_size == m_size;
}

std::optional<TurnTextFile::Contents> TurnTextFile::read(const QString& path)
{
    // Read piece by piece into one buffer, not mapped: the file may be cut meanwhile (its
    // checkpoint dropped by another thread), which would fault on a mapping.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    char head[pieceHeaderSize];
    if (file.read(head, sizeof header) != qint64(sizeof header) || std::memcmp(head, header, sizeof header) != 0)
        return std::nullopt;
    Contents contents;
    // Decoded in place: at most one UTF-16 unit per byte.
    contents.text.resize(qsizetype(file.size()));
    QChar* out = contents.text.data();
    // Each piece holds whole characters, so no state is carried between them. ConvertInitialBom
    // keeps a leading U+FEFF as part of the text instead of dropping it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QByteArray piece;
    while (file.read(head, pieceHeaderSize) == pieceHeaderSize) {
        const qsizetype length = littleEndian(head);
        // Checked before the buffer grows, or a damaged length could ask for up to 4 GiB.
        if (length > file.size() - file.pos()) break; // a torn or damaged length
        if (piece.size() < length) piece.resize(length);
        if (file.read(piece.data(), length) != length) break;
        if (pieceChecksum(head, piece.constData(), length) != littleEndian(head + 4)) break;
        const qsizetype room = contents.text.size() - (out - contents.text.constData());
        if (length > room) break; // the file grew since its size was taken
        out = decoder.appendToBuffer(out, QByteArrayView(piece.constData(), length));
        // Set only once the piece has passed, so it belongs to the text returned; with no whole
        // piece it stays 0.
        contents.savedAt = timeAt(head + 8);
    }
    // The buffer was sized by the file's bytes: a file holding just "é" has 8 + 16 + 2 = 26, of
    // which one unit is used.
    contents.text.truncate(out - contents.text.constData());
    contents.text.squeeze();
    return contents;
}

void TurnTextFile::remove(const QString& path, bool scrub)
{
    const QByteArray name = encodedName(path);
    if (scrub) {
        const int descriptor = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
        struct stat status {};
        if (descriptor >= 0 && ::fstat(descriptor, &status) == 0) {
            const QByteArray zeros(qsizetype(64) << 10, '\0');
            // A file of 150 KiB takes writes of 64, 64 and 22 KiB, from the start since it was
            // opened without truncation. A failed write ends the loop, and the file is still
            // emptied and unlinked below.
            for (qint64 left = status.st_size; left > 0;) {
                const ssize_t written = ::write(descriptor, zeros.constData(), size_t(std::min<qint64>(left, zeros.size())));
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) break;
                left -= written;
            }
            ::fdatasync(descriptor);
        }
        if (descriptor >= 0) ::close(descriptor);
    }
    // Emptied first: its cached pages go here rather than with a reader's last close.
    ::truncate(name.constData(), 0);
    ::unlink(name.constData());
}

void TurnTextFile::sweep(const QString& storePath, const std::function<bool(const QString& messageID)>& keep)
{
    const QDir folder(TurnTextFile::folder(storePath));
    if (!folder.exists()) return;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const bool text = name.endsWith(textSuffix);
        if (!text && !name.endsWith(asideSuffix)) continue;
        if (text) {
            const QString id = name.chopped(textSuffix.size());
            // A ".text" file whose name is no plain id goes without `keep` being asked, as do the
            // ".part" files.
            if (isPlainID(id) && keep(id)) continue;
        }
        const QString path = folder.filePath(name);
        // Reading access is enough for flock. The lock belongs to the open file, not the process,
        // so a TurnTextFile open in this same process also holds the sweep off.
        const int descriptor = ::open(encodedName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) continue;
        // A leftover of a deleted chat after a crash: its text must not stay on the disk.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) remove(path, true);
        ::close(descriptor);
    }
}
