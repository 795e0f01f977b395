// libFuzzer target for cutting a several-file diff into its files' parts.
//
// The input's first line lists the paths asked for, separated by '|'; its first byte's low bit
// says whether the output was cut; the rest is git's output. Every part must be a whole header
// of an asked path and lie inside the output, and a cut output's last header never gives a part.

#include "../src/code/diff/DiffParts.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool cut = data[0] & 1;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype lineEnd = input.indexOf(u'\n');
    const QStringList paths = input.first(lineEnd < 0 ? 0 : lineEnd).split(u'|');
    const QString output = lineEnd < 0 ? input : input.sliced(lineEnd + 1);

    const QHash<QString, QStringView> parts = diffParts(output, paths, cut);
    const QString lastHeader = QStringLiteral("diff --git ");
    const qsizetype last = output.lastIndexOf(lastHeader);
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it) {
        const QStringView part = it.value();
        FUZZ_CHECK(paths.contains(it.key()));
        FUZZ_CHECK(part.data() >= output.constData() && part.data() + part.size() <= output.constData() + output.size());
        FUZZ_CHECK(part.startsWith(QStringLiteral("diff --git a/") + it.key() + QStringLiteral(" b/") + it.key()));
        const qsizetype start = part.data() - output.constData();
        FUZZ_CHECK(start == 0 || output.at(start - 1) == u'\n');
        if (cut) FUZZ_CHECK(start < last);
    }
    return 0;
}
