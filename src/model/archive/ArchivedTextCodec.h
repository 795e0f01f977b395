#pragma once

#include <QString>
#include <optional>

// Message text as stored: "plain", or "lzfse-v1" (Base64 of an LZFSE stream of the UTF-8 text)
// once archive compaction has run. Readers pass every stored text through decode(), so
// compaction is invisible above the store.
namespace ArchivedTextCodec {

inline constexpr qint64 maximumOriginalLength = 67108864;

inline QString plainEncoding() { return QStringLiteral("plain"); }
inline QString lzfseEncoding() { return QStringLiteral("lzfse-v1"); }

// The plain text, or `stored` unchanged whenever it cannot be decoded exactly. Never fails.
QString decode(const QString& stored, const QString& encoding, qint64 originalLength);

// Strict RFC 4648 Base64 (standard alphabet, "=" padding, no white space); nullopt otherwise.
std::optional<QByteArray> decodeStrictBase64(QStringView text);

} // namespace ArchivedTextCodec
