// libFuzzer target for stored message text read back: strict Base64, then LZFSE, then UTF-8.
//
// The input's first two bytes give the recorded original length (little-endian, so below 64 KiB
// and each run stays fast); the rest is the stored text. Decoding gives back either the stored
// text unchanged or a text of exactly the recorded UTF-8 length. Strict Base64 gives three bytes
// per four characters, less the padding, and encodes back to as many characters.

#include "../src/model/archive/ArchivedTextCodec.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const qint64 originalLength = qint64(data[0]) | qint64(data[1]) << 8;
    const QString stored = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    if (const std::optional<QByteArray> bytes = ArchivedTextCodec::decodeStrictBase64(stored)) {
        const qsizetype padding = stored.endsWith(QLatin1String("==")) ? 2 : stored.endsWith(u'=') ? 1 : 0;
        FUZZ_CHECK(bytes->size() == stored.size() / 4 * 3 - padding);
        FUZZ_CHECK(QString::fromLatin1(bytes->toBase64()).size() == stored.size());
    }

    const QString text = ArchivedTextCodec::decode(stored, ArchivedTextCodec::lzfseEncoding(), originalLength);
    FUZZ_CHECK(text == stored || text.toUtf8().size() == originalLength);
    FUZZ_CHECK(ArchivedTextCodec::decode(stored, ArchivedTextCodec::plainEncoding(), originalLength) == stored);
    return 0;
}
