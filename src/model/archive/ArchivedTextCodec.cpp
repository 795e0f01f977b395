/*
 * Turns a stored message text back into its plain form and returns the stored string unchanged
 * when a step fails. Text marked as compressed goes through strict Base64, then LZFSE into a
 * buffer of the recorded length, then UTF-8 decoding. No state is kept between calls.
 */
#include "model/archive/ArchivedTextCodec.h"

#include "model/archive/Lzfse.h"

#include <QStringDecoder>

namespace ArchivedTextCodec {

std::optional<QByteArray> decodeStrictBase64(QStringView text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    QByteArray ascii;
    ascii.reserve(text.size());
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/';
        if (c == u'=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt; // foreign character, or data after padding
        }
        // Only ASCII gets this far, so narrowing loses nothing.
        ascii.append(static_cast<char>(c));
    }
    // The loop lets "A===" through: its length is 4 and nothing follows the padding, but three
    // signs end no valid group.
    if (padding > 2) return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return std::move(result.decoded);
}

QString decode(const QString& stored, const QString& encoding, qint64 originalLength)
{
    if (encoding != lzfseEncoding()) return stored;
    // The length sizes the buffer below, so it is bounded before the allocation.
    if (originalLength < 1 || originalLength > maximumOriginalLength) return stored;

    const std::optional<QByteArray> compressed = decodeStrictBase64(stored);
    if (!compressed) return stored;

    // With exactly the recorded length, a longer stream ends as DestinationFull and a shorter one
    // as Ok with a smaller size.
    QByteArray plain(static_cast<qsizetype>(originalLength), '\0');
    const lzfse::DecodeResult result =
        lzfse::decode(reinterpret_cast<const std::uint8_t*>(compressed->constData()),
                      static_cast<std::size_t>(compressed->size()), reinterpret_cast<std::uint8_t*>(plain.data()),
                      static_cast<std::size_t>(plain.size()));
    // A stream that ends early or holds more than the recorded length is not this row's text.
    if (result.status != lzfse::DecodeStatus::Ok || result.size != static_cast<std::size_t>(originalLength))
        return stored;

    // Keep a leading BOM: the text must come back byte for byte.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(plain);
    if (utf8.hasError()) return stored;
    return text;
}

} // namespace ArchivedTextCodec
