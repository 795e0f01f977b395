// libFuzzer target for the preview of a file's bytes: a new file's text as the diff that adds
// it, and the preview made of a text or a diff, whole or in stages.
//
// The input is a byte of choices, a path up to a NUL, then the file's bytes. A new file's diff
// reads back as exactly the file's lines, added and numbered from 1. A preview shows the text
// below its header, coloured within it; a diff's stages are the first lines of the whole, which
// is the same as the diff previewed at once.

#include "../src/code/source/FilePreview.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>

namespace {

bool sameLine(const DiffDisplayLine& a, const DiffDisplayLine& b)
{
    return a.kind == b.kind && a.text == b.text && a.oldNumber == b.oldNumber && a.newNumber == b.newNumber;
}

bool sameCell(const std::optional<DiffDisplayLine>& a, const std::optional<DiffDisplayLine>& b)
{
    return a.has_value() == b.has_value() && (!a || sameLine(*a, *b));
}

bool sameRow(const SplitDiffRow& a, const SplitDiffRow& b)
{
    return a.heading == b.heading && sameCell(a.oldLine, b.oldLine) && sameCell(a.newLine, b.newLine);
}

void checkRuns(const StyledText& styled)
{
    qsizetype end = 0;
    for (const TokenRun& run : styled.runs) {
        FUZZ_CHECK(run.start >= end && run.length > 0 && run.start + qsizetype(run.length) <= styled.text.size());
        end = run.start + run.length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t choices = data[0];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const std::size_t restSize = size - 1;
    const char* nul = static_cast<const char*>(std::memchr(rest, 0, restSize));
    const std::size_t pathSize = nul ? std::size_t(nul - rest) : 0;
    const QString path = nul ? QString::fromUtf8(rest, qsizetype(pathSize)) : QStringLiteral("a.swift");
    const std::size_t skip = nul ? pathSize + 1 : 0;
    const QString contents = QString::fromUtf8(rest + skip, qsizetype(restSize - skip));

    // A new file's diff.
    const QString added = newFileDiff(path, contents);
    QList<QStringView> expected = QStringView(contents).split(u'\n');
    if (expected.last().isEmpty()) expected.removeLast();
    if (!expected.isEmpty()) {
        const QList<DiffDisplayLine> lines = parseDiffDisplayLines(added);
        FUZZ_CHECK(lines.size() == expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            FUZZ_CHECK(lines[i].kind == DiffDisplayLine::Kind::addition && lines[i].text == expected[i]
                       && lines[i].newNumber == i + 1 && !lines[i].oldNumber);
    }

    // The preview: of the file's text, of the text as a diff, or of the new file's diff.
    const int status = choices & 1 ? 128 : 0;
    const bool isDiff = choices & 6;
    const QString text = (choices & 6) == 6 ? added : contents;
    const QString header = choices & 8 ? QStringLiteral("Ligne 3 · ") + path + QStringLiteral("\n\n") : QString();
    // Small cuts, so that short diffs come in stages too.
    const QList<qsizetype> cuts{(choices >> 4 & 3) + 1, (choices >> 6) * 4 + 5, 40};
    QList<FilePreview> stages;
    const FilePreview preview =
        filePreview(status, text, isDiff, path, header, [&](const FilePreview& stage) { stages.append(stage); }, cuts);
    FUZZ_CHECK(preview.styled.text == preview.display && !preview.partial);
    checkRuns(preview.styled);
    if (status != 0) {
        FUZZ_CHECK(preview.failed && !preview.isDiff() && preview.display.endsWith(text));
        return 0;
    }
    FUZZ_CHECK(preview.display == header + text && !preview.failed);
    FUZZ_CHECK(preview.isDiff() == isDiff && preview.splitRows.has_value() == isDiff && preview.diffMetrics.has_value() == isDiff);
    if (!isDiff) {
        FUZZ_CHECK(stages.isEmpty());
        return 0;
    }
    const FilePreview whole = filePreview(status, text, isDiff, path, header);
    FUZZ_CHECK(*whole.diffLines == *preview.diffLines && *whole.splitRows == *preview.splitRows);
    FUZZ_CHECK(*whole.diffMetrics == *preview.diffMetrics);
    for (const FilePreview& stage : stages) {
        FUZZ_CHECK(stage.partial && stage.display == preview.display && stage.isDiff());
        FUZZ_CHECK(stage.diffLines->size() <= preview.diffLines->size());
        FUZZ_CHECK(stage.splitRows->size() <= preview.splitRows->size());
        // Handed-over stages go on into the whole unless it re-pairs their rows.
        if (stage.series != preview.series) continue;
        for (qsizetype i = 0; i < stage.diffLines->size(); ++i)
            FUZZ_CHECK(sameLine(stage.diffLines->at(i), preview.diffLines->at(i)));
        for (qsizetype i = 0; i < stage.splitRows->size(); ++i)
            FUZZ_CHECK(sameRow(stage.splitRows->at(i), preview.splitRows->at(i)));
    }
    return 0;
}
