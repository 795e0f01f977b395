// libFuzzer target for what the cloud client keeps on disk: the sync cache's index and chat files
// (left by other builds, or damaged) and the stored sign-in.
//
// The input's first byte picks the reader. The index and the stored session must read back the
// same from what the client writes of them. A chat file must read exactly as the JSON parser
// reads it (the cache's own reader only speeds that up), and a chat the cache writes must be the
// compact JSON of the chat and read back the same.

#include "../src/cloud/api/CloudAuthSession.h"
#include "../src/cloud/api/CloudJSON.h"
#include "../src/cloud/sync/CloudSyncCache.h"
#include "CloudWireRoundTrip.h"
#include "FuzzCheck.h"

#include <QJsonDocument>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void failed(const char* what, const QByteArray& bytes)
{
    std::fprintf(stderr, "CloudCacheFilesFuzz: %s\n%s\n", what, bytes.constData());
    std::abort();
}

// Dates pass between two origins in floating point, which may move them by a rounding step of
// the larger of the two.
bool closeDates(Date a, Date b)
{
    const double x = a.secondsSince1970;
    const double y = b.secondsSince1970;
    if (x == y) return true;
    const double scale = std::fmax(std::fmax(std::fabs(x), std::fabs(y)), Date::referenceOffset);
    return std::fabs(x - y) <= 4 * (std::nextafter(scale, INFINITY) - scale);
}

// Code unit for code unit: CloudSharedChat's own comparison forgives Unicode normalisation.
bool sameChat(const CloudSharedChat& a, const CloudSharedChat& b, bool exactDates)
{
    const auto sameDate = [&](Date x, Date y) { return exactDates ? x == y : closeDates(x, y); };
    if (a.id != b.id || a.localThreadID != b.localThreadID || a.title != b.title || a.provider != b.provider
        || a.projectName != b.projectName || a.hostName != b.hostName || !sameDate(a.updatedAt, b.updatedAt)
        || a.messages.size() != b.messages.size())
        return false;
    for (qsizetype i = 0; i < a.messages.size(); ++i) {
        const CloudSharedMessage& x = a.messages[i];
        const CloudSharedMessage& y = b.messages[i];
        if (x.id != y.id || x.role != y.role || x.text != y.text || !sameDate(x.createdAt, y.createdAt)
            || x.attachmentIDs != y.attachmentIDs)
            return false;
    }
    return true;
}

bool sameIndex(const CloudSyncCache::Index& a, const CloudSyncCache::Index& b)
{
    if (a.enabledLocalThreadIDs != b.enabledLocalThreadIDs || a.pendingMessageIDs != b.pendingMessageIDs
        || a.pendingAttachmentIDs != b.pendingAttachmentIDs || a.listETag != b.listETag
        || a.listCursor != b.listCursor || a.chats.size() != b.chats.size())
        return false;
    for (auto it = a.chats.cbegin(); it != a.chats.cend(); ++it) {
        const auto other = b.chats.constFind(it.key());
        if (other == b.chats.cend() || other->bytes != it->bytes || other->etag != it->etag
            || other->cursor != it->cursor || !closeDates(other->lastAccess, it->lastAccess))
            return false;
    }
    return true;
}

void index(const QByteArray& bytes)
{
    const std::optional<CloudSyncCache::Index> decoded = CloudSyncCache::decodeIndex(bytes);
    if (!decoded) return;
    const QByteArray written = CloudSyncCache::encodeIndex(*decoded);
    const std::optional<CloudSyncCache::Index> again = CloudSyncCache::decodeIndex(written);
    if (!again) failed("the written index does not read", written);
    if (!sameIndex(*again, *decoded)) failed("the index changed through its own encoding", written);
}

void chat(const QByteArray& bytes)
{
    QByteArray scratch;
    const std::optional<CloudSharedChat> decoded = CloudSyncCacheFormat::decodeChat(bytes, scratch);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const std::optional<CloudSharedChat> expected =
        error.error == QJsonParseError::NoError ? CloudSharedChat::fromJSON(document.object()) : std::nullopt;
    if (decoded.has_value() != expected.has_value() || (decoded && !sameChat(*decoded, *expected, true)))
        failed("the chat reads otherwise than the JSON parser reads it", bytes);
    if (!decoded) return;
    const QByteArray written = CloudSyncCacheFormat::encodeChat(*decoded);
    const QByteArray compact = QJsonDocument(decoded->toJSON()).toJson(QJsonDocument::Compact);
    if (written != compact) failed("the written chat is not its compact JSON", written + "\n" + compact);
    const std::optional<CloudSharedChat> again = CloudSyncCacheFormat::decodeChat(written, scratch);
    if (!again) failed("the written chat does not read", written);
    if (!sameChat(*again, *decoded, false)) failed("the chat changed through its own encoding", written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0: index(bytes); break;
    case 1: chat(bytes); break;
    case 2: roundTrip<CloudAuthSession>(bytes); break;
    case 3: roundTrip<CloudAuthUser>(bytes); break;
    }
    return 0;
}
