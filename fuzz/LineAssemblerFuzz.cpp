// libFuzzer target for the splitting of an agent's output stream into decoded lines.
//
// The input's first two bytes set the sizes of the reads (they alternate between a short one and
// one of whole kilobytes, never past the room offered); the rest is the stream, with repeats
// (RepeatedBytes.h) so that lines of any characters outgrow the piece decoded ahead. The lines
// must be the stream's lines, each decoded whole (a carriage return kept), the byte count their
// bytes with line feeds counted once, and the last line without a line feed comes at the end.

#include "../src/runtime/process/LineAssembler.h"
#include "FuzzCheck.h"
#include "RepeatedBytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Past the piece decoded ahead (256 KiB), and not so far that runs slow down.
constexpr qsizetype mostBytes = qsizetype(384) << 10;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const qsizetype reads[] = {qsizetype(data[0]) + 1, (qsizetype(data[1]) + 1) * 1024};
    const QByteArray stream = repeatedBytes(data + 2, size - 2, mostBytes);
    // Many short lines are reached without repeats, and a repeated one would cost a run per line.
    if (stream.count('\n') > 4096) return 0;

    LineAssembly::LineAssembler assembler;
    QList<QString> lines;
    qsizetype bytes = 0;
    for (qsizetype at = 0, n = 0; at < stream.size(); ++n) {
        qsizetype available = 0;
        char* room = assembler.room(available);
        FUZZ_CHECK(room && available > 0);
        const qsizetype got = std::min({available, reads[n % 2], stream.size() - at});
        std::memcpy(room, stream.constData() + at, size_t(got));
        FUZZ_CHECK(assembler.take(got, lines, bytes));
        at += got;
    }

    const QList<QByteArray> expected = stream.split('\n');
    FUZZ_CHECK(lines.size() == expected.size() - 1);
    qsizetype expectedBytes = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(lines.at(i) == QString::fromUtf8(expected.at(i)));
        expectedBytes += expected.at(i).size() + 1;
    }
    FUZZ_CHECK(bytes == expectedBytes);
    const std::optional<QString> rest = assembler.rest();
    if (expected.last().isEmpty()) {
        FUZZ_CHECK(!rest);
    } else {
        FUZZ_CHECK(rest && *rest == QString::fromUtf8(expected.last()));
    }
    return 0;
}
