// libFuzzer target for colouring a file's text by the language of its name, or as a diff.
//
// The input's first byte picks the language (or a diff), the next two where a slice of the
// coloured text starts and how long it is; the rest is the file, where 0xFF n m repeats bytes
// (RepeatedBytes.h) up to 64 KiB: colouring that much takes a good part of a second under the
// sanitizers, and a reading that grows with the square of the text shows well before. The runs
// lie in the text, ascending, apart, not empty, and runs of one token that meet are one; a
// slice and a lookup agree with them, and the text's lines carry the same runs.

#include "../src/code/source/CodeHighlighting.h"
#include "../src/code/source/SourceCodeView.h"
#include "FuzzCheck.h"
#include "RepeatedBytes.h"

#include <cstdint>
#include <iterator>

namespace {

// Every extension the colouring knows, and one it does not; past the end, a diff.
const char* const names[] = {"a.plist", "a.xml", "a.html", "a.svg", "a.xib", "a.storyboard", "a.js", "a.jsx",
                             "a.ts",    "a.tsx", "a.swift", "a.go", "a.rs", "a.java", "a.kt", "a.py",
                             "a.sh",    "a.bash", "a.yaml", "a.yml", "a.json", "a.c", "a.h", "a.cc",
                             "a.cpp",   "a.hpp", "a.cs", "a.rb", "a.php", "A.PHP", "a.txt"};

void checkRuns(const StyledText& styled)
{
    qsizetype end = 0;
    for (qsizetype i = 0; i < styled.runs.size(); ++i) {
        const TokenRun& run = styled.runs[i];
        FUZZ_CHECK(run.start >= end && run.length > 0 && run.start + qsizetype(run.length) <= styled.text.size());
        FUZZ_CHECK(i == 0 || run.start > end || run.token != styled.runs[i - 1].token);
        end = run.start + run.length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const std::size_t language = data[0] % (std::size(names) + 1);
    const bool isDiff = language == std::size(names);
    const QString name = isDiff ? QStringLiteral("a.swift") : QString::fromLatin1(names[language]);
    const QByteArray bytes = repeatedBytes(data + 3, size - 3, 64 * 1024);
    const QString text = QString::fromUtf8(bytes);

    const StyledText styled = highlightedCode(text, name, isDiff);
    FUZZ_CHECK(styled.text == text);
    checkRuns(styled);

    // A slice, and a lookup at each of its offsets.
    const qsizetype start = text.size() * data[1] / 255;
    const qsizetype length = (text.size() - start) * data[2] / 255;
    const StyledText part = styled.mid(start, length);
    FUZZ_CHECK(part.text == text.mid(start, length));
    checkRuns(part);
    for (qsizetype i = 0; i < std::min<qsizetype>(part.text.size(), 256); ++i)
        FUZZ_CHECK(part.tokenAt(i) == styled.tokenAt(start + i));

    // The lines as the source view draws them.
    const QList<StyledText> lines = sourceAttributedLines(styled);
    FUZZ_CHECK(lines.size() == text.count(u'\n') + 1);
    for (const StyledText& line : lines) checkRuns(line);
    return 0;
}
