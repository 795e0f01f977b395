#pragma once

#include "runtime/process/LineProcess.h"

#include <QList>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <optional>
#include <sys/mman.h>
#include <utility>

// How a LineProcess reader splits one output stream into decoded lines, apart from the process
// so it can be exercised on its own. Reader thread only.
namespace LineAssembly {
inline constexpr qsizetype readSize = 64 * 1024;

// Asks for huge pages under [begin, begin + bytes): a long line's buffers are written once, and
// faulting them in 4 KiB at a time costs more than reading the pipe.
inline void adviseHugePages(void* begin, qsizetype bytes)
{
    constexpr quintptr huge = quintptr(2) << 20;
    const quintptr first = (quintptr(begin) + huge - 1) & ~(huge - 1);
    const quintptr last = (quintptr(begin) + quintptr(bytes)) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The bytes of one stream after its last line feed: the line in progress. Reads go straight into
// its spare room. The room is mapped pages of its own, which mremap grows without copying, so a
// line of many megabytes is written once, by the read that brings it.
class PendingLine {
public:
    PendingLine() = default;
    PendingLine(const PendingLine&) = delete;
    PendingLine& operator=(const PendingLine&) = delete;
    ~PendingLine() { clear(); }

    const char* data() const { return m_data; }
    qsizetype size() const { return m_size; }
    // Room for at least one more full read; nullptr when no memory is left.
    char* room(qsizetype& available)
    {
        if (m_capacity - m_size < readSize) {
            const qsizetype wanted =
                std::min(std::max(m_capacity * 2, m_size + 2 * readSize), LineProcess::maximumLineBytes + 2 * readSize);
            if (!resize(std::max(wanted, m_size + readSize))) return nullptr;
        }
        available = m_capacity - m_size;
        return m_data + m_size;
    }
    void grow(qsizetype bytes) { m_size += bytes; }
    // Drops the first `bytes`; the rest moves to the front. A long line's pages go back once the
    // line is delivered.
    void consume(qsizetype bytes)
    {
        if (bytes == 0) return;
        m_size -= bytes;
        if (m_size > 0) std::memmove(m_data, m_data + bytes, size_t(m_size));
        if (m_capacity > 8 * readSize && m_size <= readSize) resize(2 * readSize);
    }
    void clear()
    {
        if (m_data) ::munmap(m_data, size_t(m_capacity));
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

private:
    bool resize(qsizetype capacity)
    {
        void* pages = m_data ? ::mremap(m_data, size_t(m_capacity), size_t(capacity), MREMAP_MAYMOVE)
                             : ::mmap(nullptr, size_t(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return false;
        m_data = static_cast<char*>(pages);
        m_capacity = capacity;
        adviseHugePages(m_data, m_capacity);
        return true;
    }

    char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
};

// Splits one stream into lines and decodes them. A long line is decoded as it arrives, a piece
// at a time (each byte once, cut only before a byte that starts a character, so the text is the
// same as decoding the whole line), which keeps the raw bytes small and leaves little to do when
// the line feed comes.
class LineAssembler {
public:
    // Undecoded bytes past which the line's start is decoded.
    static constexpr qsizetype decodeStep = 256 * 1024;

    char* room(qsizetype& available) { return m_pending.room(available); }

    // Takes `got` bytes written into room(): the lines they end go to `lines`, with their byte
    // count added to `bytes`. False when a line is longer than the cap; nothing more may come.
    bool take(qsizetype got, QList<QString>& lines, qsizetype& bytes)
    {
        const qsizetype scanFrom = m_pending.size();
        m_pending.grow(got);
        const char* data = m_pending.data();
        const char* const stop = data + m_pending.size();
        qsizetype lineStart = 0;
        for (const char* end = static_cast<const char*>(std::memchr(data + scanFrom, '\n', size_t(got))); end;
             end = static_cast<const char*>(std::memchr(end + 1, '\n', size_t(stop - end - 1)))) {
            const qsizetype length = end - (data + lineStart);
            // Counted before finishLine(), which adds the line's last piece to the head's bytes.
            const qsizetype lineBytes = m_headBytes + length;
            if (lineBytes > LineProcess::maximumLineBytes) return false;
            lines.append(finishLine(data + lineStart, length));
            bytes += lineBytes + 1;
            m_headBytes = 0;
            lineStart = end + 1 - data;
        }
        m_pending.consume(lineStart);
        if (m_pending.size() >= decodeStep) decodeHead();
        return m_headBytes + m_pending.size() <= LineProcess::maximumLineBytes;
    }

    // At the end of the stream: the last line, when it did not end with a line feed.
    std::optional<QString> rest()
    {
        if (m_headBytes == 0 && m_pending.size() == 0) return std::nullopt;
        return finishLine(m_pending.data(), m_pending.size());
    }

    void clear()
    {
        m_pending.clear();
        m_head = QString();
        m_headBytes = 0;
    }

private:
    QString finishLine(const char* bytes, qsizetype size)
    {
        if (m_headBytes == 0) return QString::fromUtf8(bytes, size);
        append(bytes, size);
        m_head.squeeze();
        return std::exchange(m_head, QString());
    }

    void decodeHead()
    {
        // All of it after an ASCII byte; else up to the start of the last character, which may
        // still be incomplete (a byte that is no continuation byte, in the last few).
        const char* data = m_pending.data();
        const qsizetype size = m_pending.size();
        qsizetype cut = size;
        if (uchar(data[size - 1]) >= 0x80) {
            cut = 0;
            for (qsizetype i = size - 1; i >= std::max<qsizetype>(1, size - 8); --i) {
                if ((uchar(data[i]) & 0xC0) != 0x80) {
                    cut = i;
                    break;
                }
            }
        }
        if (cut <= 0) return;
        append(data, cut);
        m_pending.consume(cut);
    }

    void append(const char* bytes, qsizetype size)
    {
        // Only the line's first piece drops a byte order mark, as decoding it whole would.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               m_headBytes == 0 ? QStringDecoder::Flag::Stateless
                                                : QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const qsizetype old = m_head.size();
        const qsizetype needed = old + decoder.requiredSpace(size);
        if (needed > m_head.capacity()) {
            // Doubling keeps the copies to about the line's length in all. Reserving the longest
            // line up front would ask for that much address space for every long line, which a
            // limited address space refuses. Throws bad_alloc when no memory is left.
            const qsizetype most = LineProcess::maximumLineBytes + 2 * decodeStep;
            m_head.reserve(std::max(needed, std::min(2 * m_head.capacity(), most)));
            adviseHugePages(m_head.data(), m_head.capacity() * qsizetype(sizeof(QChar)));
        }
        m_head.resize(needed);
        const QChar* end = decoder.appendToBuffer(m_head.data() + old, QByteArrayView(bytes, size));
        m_head.truncate(end - m_head.constData());
        m_headBytes += size;
    }

    PendingLine m_pending;
    // The decoded start of the line in progress, and how many bytes it came from.
    QString m_head;
    qsizetype m_headBytes = 0;
};
} // namespace LineAssembly
