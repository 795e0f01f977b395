/*
 * Checks that archived text is decoded only when its tag, length, base64, stream and UTF-8 all
 * hold up, and is otherwise handed back as stored. A stored value is base64 around an LZFSE
 * stream, accompanied by the byte length of the original UTF-8. Since decode() returns a plain
 * string and no error, the failure cases compare its result with the stored string itself.
 */
#include "model/archive/ArchivedTextCodec.h"
#include "model/archive/Lzfse.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace {
QByteArray vector(const char* name)
{
    return Sandbox::readFile(QStringLiteral(ZUDEV_TESTDATA_DIR "/lzfse/") + QLatin1String(name));
}

QString base64Of(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Builds a stored value with the project's own encoder, for inputs that have no reference vector.
QString compress(const QByteArray& utf8)
{
    const auto out = lzfse::encode(reinterpret_cast<const std::uint8_t*>(utf8.constData()), std::size_t(utf8.size()));
    return base64Of(QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())));
}
} // namespace

TEST(ArchivedTextCodec, DecodesReferenceStreams)
{
    for (const char* name : {"tiny", "short", "lzvn-range", "just-over-4k", "code-70k", "prose-1m"}) {
        const QByteArray text = vector((std::string(name) + ".txt").c_str());
        const QString stored = base64Of(vector((std::string(name) + ".lzfse").c_str()));
        EXPECT_EQ(ArchivedTextCodec::decode(stored, "lzfse-v1", text.size()), QString::fromUtf8(text)) << name;
    }
}

TEST(ArchivedTextCodec, ReturnsTheStoredTextWhenItCannotDecodeExactly)
{
    const QByteArray text = QByteArray("Un message archivé, avec des accents et 中文. ").repeated(40);
    const QString stored = compress(text);
    // The unmodified value must decode first: the cases below expect the stored string back, so a
    // value that never decoded would pass them for the wrong reason.
    ASSERT_EQ(ArchivedTextCodec::decode(stored, "lzfse-v1", text.size()), QString::fromUtf8(text));

    QString withLineBreak = stored;
    withLineBreak.insert(8, u'\n');
    // Four bytes encode to eight characters ending in "==", so this removes the padding and no
    // data.
    QString withoutPadding = base64Of("abcd");
    withoutPadding.chop(2);

    struct Case {
        const char* name;
        QString stored;
        QString encoding;
        qint64 length;
    };
    // The truncated case rounds its cut down to a multiple of 4 characters, which keeps the base64
    // well formed and leaves the LZFSE stream as the part that fails.
    const Case cases[] = {
        {"plain tag", stored, "plain", text.size()},
        {"unknown tag", stored, "lzfse-v2", text.size()},
        {"tag differs in case", stored, "LZFSE-V1", text.size()},
        {"length 0", stored, "lzfse-v1", 0},
        {"negative length", stored, "lzfse-v1", -5},
        {"length above 64 MiB", stored, "lzfse-v1", 67108865},
        {"length one larger", stored, "lzfse-v1", text.size() + 1},
        {"length one smaller", stored, "lzfse-v1", text.size() - 1},
        {"line break in base64", withLineBreak, "lzfse-v1", text.size()},
        {"missing padding", withoutPadding, "lzfse-v1", 4},
        {"not base64 at all", "plain words, not base64!", "lzfse-v1", 10},
        {"base64 of garbage", base64Of("not an lzfse stream"), "lzfse-v1", 19},
        {"truncated stream", stored.left(stored.size() / 2 / 4 * 4), "lzfse-v1", text.size()},
    };
    for (const Case& c : cases) EXPECT_EQ(ArchivedTextCodec::decode(c.stored, c.encoding, c.length), c.stored) << c.name;
}

TEST(ArchivedTextCodec, InvalidUtf8IsReturnedStored)
{
    // A lead byte with no continuation, bytes UTF-8 never uses, and an encoded surrogate. Stream
    // and length are right each time, so only the UTF-8 check can cause the fallback.
    for (const QByteArray& bytes : {QByteArray("caf\xc3"), QByteArray("\xff\xfe plain"), QByteArray("a\xed\xa0\x80z")}) {
        const QString stored = compress(bytes);
        EXPECT_EQ(ArchivedTextCodec::decode(stored, "lzfse-v1", bytes.size()), stored);
    }
}

TEST(ArchivedTextCodec, KeepsTextByteForByte)
{
    // A leading BOM and an embedded NUL are part of the text, not framing.
    const QByteArray bytes = QByteArray("\xef\xbb\xbf" "avant\0apr\xc3\xa8s", 15);
    const QString decoded = ArchivedTextCodec::decode(compress(bytes), "lzfse-v1", bytes.size());
    EXPECT_EQ(decoded.toUtf8(), bytes);
}

TEST(ArchivedTextCodec, StrictBase64)
{
    // Empty input is valid and gives an empty array, which is distinct from the nullopt of the
    // malformed forms below.
    EXPECT_EQ(ArchivedTextCodec::decodeStrictBase64(u"aGk="), QByteArray("hi"));
    EXPECT_EQ(ArchivedTextCodec::decodeStrictBase64(u""), QByteArray());
    for (const char16_t* bad : {u"aGk", u"aG=k", u"aGk=\n", u"a-k=", u"aG==a===", u"aGk ="})
        EXPECT_EQ(ArchivedTextCodec::decodeStrictBase64(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();
}
