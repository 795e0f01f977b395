// libFuzzer target for reading back a running turn's text file, which a crash or the disk may
// have damaged.
//
// The input's first byte picks how. Odd: the rest is the file as found after the file's header,
// and the text read holds at most one UTF-16 unit per byte. Even: the rest is text, its appends
// separated by U+0001, written through create and append; the next two bytes then cut the file
// short and one byte of it is changed (both optional), and reading must give back a start of the
// text written, all of it when the file was left whole.

#include "../src/model/TurnTextFile.h"
#include "FuzzCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
const QString& filePath()
{
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("m.text"));
    return path;
}

void writeFile(const QByteArray& bytes)
{
    QFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(bytes);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));
    if (data[0] & 1) {
        writeFile(QByteArray("ZUTEXT01") + QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
        const std::optional<TurnTextFile::Contents> contents = TurnTextFile::read(filePath());
        FUZZ_CHECK(contents && contents->text.size() <= qsizetype(size - 1));
        return 0;
    }

    const QStringList appends = QString::fromUtf8(rest).split(QChar(1));
    {
        std::unique_ptr<TurnTextFile> file = TurnTextFile::create(filePath(), appends.first(), 0);
        for (qsizetype i = 1; i < appends.size(); ++i) file->append(appends[i], double(i));
    }
    const QString written = appends.join(QString());

    QFile file(filePath());
    if (!file.open(QIODevice::ReadWrite)) std::abort();
    const qint64 whole = file.size();
    const qint64 cut = (data[1] | data[2] << 8) % (whole + 1);
    const bool damaged = data[0] & 2;
    if (damaged) {
        file.resize(cut);
        if (cut > 0 && data[0] & 4) {
            const qint64 at = (data[0] >> 3) % cut;
            file.seek(at);
            char byte = 0;
            file.getChar(&byte);
            file.seek(at);
            file.putChar(char(byte ^ 0x5a));
        }
    }
    file.close();

    const std::optional<TurnTextFile::Contents> contents = TurnTextFile::read(filePath());
    if (!contents) {
        FUZZ_CHECK(damaged);
        return 0;
    }
    // A null text starts with no empty one, for QString.
    FUZZ_CHECK(contents->text.isEmpty() || written.startsWith(contents->text));
    if (!damaged) {
        FUZZ_CHECK(contents->text == written);
        FUZZ_CHECK(contents->savedAt == double(appends.size() - 1));
    }
    return 0;
}
