// libFuzzer target for the cloud server's replies: the JSON reader, the records decoded from it,
// and the Retry-After header.
//
// The input's first byte picks what reads the rest. Every record that decodes must encode back to
// JSON that decodes to an equal record (the client stores and resends what it reads), and any JSON
// text that reads must write back to text that reads to an equal value.

#include "../src/cloud/api/CloudAPIError.h"
#include "../src/cloud/api/CloudChatWireTypes.h"
#include "../src/cloud/api/CloudJSON.h"
#include "../src/cloud/api/CloudMemoryWireTypes.h"
#include "../src/cloud/api/CloudWireFields.h"
#include "CloudWireRoundTrip.h"
#include "FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Reply wrappers without an encoding: decoding must only succeed or throw.
template <typename T>
void decodeOnly(const QByteArray& body)
{
    try {
        (void)CloudWire::decode<T>(body);
    } catch (const CloudJSONError& error) {
        FUZZ_CHECK(error.kind() == CloudJSONError::Kind::decoding);
    }
}

void jsonRoundTrip(const QByteArray& body)
{
    CloudJSON value;
    try {
        value = CloudJSON::read(body);
    } catch (const CloudJSONError&) {
        return;
    }
    QByteArray written;
    try {
        written = value.write();
    } catch (const CloudJSONError& error) {
        FUZZ_CHECK(error.kind() == CloudJSONError::Kind::encoding);
        return;
    }
    try {
        FUZZ_CHECK(CloudJSON::read(written) == value);
    } catch (const CloudJSONError& error) {
        std::fprintf(stderr, "CloudWireFuzz: written JSON does not read: %s\n%s\n", error.what(), written.constData());
        std::abort();
    }
}

void dateRoundTrip(const QByteArray& body)
{
    const QString text = QString::fromUtf8(body);
    const std::optional<Date> date = CloudWire::parseDate(text);
    if (!date) return;
    const QString written = CloudWire::dateText(*date);
    const std::optional<Date> again = CloudWire::parseDate(written);
    if (!again || *again != *date) {
        std::fprintf(stderr, "CloudWireFuzz: date %s written as %s does not read back\n", qPrintable(text),
                     qPrintable(written));
        std::abort();
    }
}

void retryAfter(const QByteArray& body)
{
    const std::optional<double> delay = CloudAPIError::parseRetryAfter(body);
    if (!delay) return;
    FUZZ_CHECK(std::isfinite(*delay));
    (void)CloudAPIError::rateLimited(delay).errorDescription();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 19) {
    case 0: jsonRoundTrip(body); break;
    case 1: dateRoundTrip(body); break;
    case 2: retryAfter(body); break;
    case 3: roundTrip<CloudSyncEvent>(body); break;
    case 4: roundTrip<CloudSyncFeed>(body); break;
    case 5: roundTrip<CloudChatDocument>(body); break;
    case 6: roundTrip<CloudChatEventFeed>(body); break;
    case 7: roundTrip<CloudChatUploadEvent>(body); break;
    case 8: roundTrip<CloudPostedEvent>(body); break;
    case 9: roundTrip<CloudPostedBatch>(body); break;
    case 10: roundTrip<CloudAttachmentMetadata>(body); break;
    case 11: decodeOnly<CloudAttachmentList>(body); break;
    case 12: decodeOnly<CloudAttachmentUploadResponse>(body); break;
    case 13: roundTrip<CloudMemoryContext>(body); break;
    case 14: roundTrip<CloudMemoryRetrieval>(body); break;
    case 15: roundTrip<CloudMemoryEventRequest>(body); break;
    case 16: roundTrip<CloudMemoryWriteResult>(body); break;
    case 17: roundTrip<CloudProposedMemory>(body); break;
    case 18: decodeOnly<CloudProposedMemoryList>(body); decodeOnly<CloudMemoryStatusResponse>(body); break;
    }
    return 0;
}
