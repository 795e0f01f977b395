#include "cloud/api/CloudChatWireTypes.h"
#include "cloud/api/CloudMemoryWireTypes.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <functional>

namespace {

using Decoder = std::function<void(const QByteArray&)>;

template <typename T>
Decoder decoderOf()
{
    return [](const QByteArray& body) { (void)CloudWire::decode<T>(body); };
}

struct DecodeCase {
    const char* name;
    Decoder decode;
    const char* json;
    bool decodes;
};

class CloudWireDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(CloudWireDecoding, StrictFieldRules)
{
    const DecodeCase& c = GetParam();
    bool decoded = false;
    try {
        c.decode(QByteArray(c.json));
        decoded = true;
    } catch (const CloudJSONError& error) {
        EXPECT_EQ(error.kind(), CloudJSONError::Kind::decoding);
    }
    EXPECT_EQ(decoded, c.decodes) << c.json;
}

#define EVENT R"({"cursor":"1","kind":"chat","resourceId":"r","operation":"upsert","createdAt":"2025-03-01T12:00:00Z"})"
#define ATTACHMENT(byteCount, createdAt)                                                                              \
    R"({"id":"a","name":"n","mimeType":"text/plain","byteCount":)" byteCount R"(,"sha256":"ab","createdAt":)" createdAt "}"
#define ITEM(score) R"({"id":"m","key":"k","kind":"fact","scope":"SESSION","content":"c","confidence":1,"updatedAt":"2025-03-01T12:00:00Z")" score "}"
#define PROPOSED(extra) R"({"id":"m","scope":"SESSION","kind":"fact","content":"c","confidence":0.5,"status":"PROPOSED")" extra "}"

INSTANTIATE_TEST_SUITE_P(
    ChatRecords, CloudWireDecoding,
    testing::Values(
        DecodeCase{"FeedEmptyPageKeepsCursor", decoderOf<CloudSyncFeed>(), R"({"events":[],"nextCursor":"7"})", true},
        DecodeCase{"FeedWithoutCursor", decoderOf<CloudSyncFeed>(), R"({"events":[]})", false},
        DecodeCase{"FeedNullCursor", decoderOf<CloudSyncFeed>(), R"({"events":[],"nextCursor":null})", false},
        DecodeCase{"FeedUnknownKeysIgnored", decoderOf<CloudSyncFeed>(),
                   R"({"events":[)" EVENT R"(],"nextCursor":"1","extra":{"deep":[1]}})", true},
        DecodeCase{"FeedSnakeCaseKeyIsMissingField", decoderOf<CloudSyncFeed>(),
                   R"({"events":[{"cursor":"1","kind":"chat","resource_id":"r","operation":"u","createdAt":"2025-03-01T12:00:00Z"}],"nextCursor":"1"})",
                   false},
        DecodeCase{"FeedEventsNotAList", decoderOf<CloudSyncFeed>(), R"({"events":{},"nextCursor":"1"})", false},
        DecodeCase{"FeedNestedJunk", decoderOf<CloudSyncFeed>(), R"({"events":[)" EVENT R"(,7],"nextCursor":"1"})", false},
        DecodeCase{"ReplyNotAnObject", decoderOf<CloudSyncFeed>(), R"([1])", false},
        DecodeCase{"DocumentNullChatIsAValue", decoderOf<CloudChatDocument>(), R"({"chat":null,"version":3})", true},
        DecodeCase{"DocumentWithoutChat", decoderOf<CloudChatDocument>(), R"({"version":3})", false},
        DecodeCase{"DocumentFractionVersion", decoderOf<CloudChatDocument>(), R"({"chat":{},"version":12.5})", false},
        DecodeCase{"DocumentWholeFractionVersion", decoderOf<CloudChatDocument>(), R"({"chat":{},"version":3.0})", true},
        DecodeCase{"DocumentTextVersion", decoderOf<CloudChatDocument>(), R"({"chat":{},"version":"3"})", false},
        DecodeCase{"DocumentVersionPast64Bits", decoderOf<CloudChatDocument>(),
                   R"({"chat":{},"version":9223372036854775808})", false},
        DecodeCase{"DocumentLargestVersion", decoderOf<CloudChatDocument>(),
                   R"({"chat":{},"version":9223372036854775807})", true},
        DecodeCase{"DocumentNullVersion", decoderOf<CloudChatDocument>(), R"({"chat":{},"version":null})", false},
        DecodeCase{"EventFeedAnyEvents", decoderOf<CloudChatEventFeed>(), R"({"events":[{},null,3],"nextCursor":""})", true},
        DecodeCase{"PostedEventWithoutVersion", decoderOf<CloudPostedEvent>(), R"({"event":{}})", false},
        DecodeCase{"BatchWithoutDuplicate", decoderOf<CloudPostedBatch>(), R"({"events":[],"version":1})", true},
        DecodeCase{"BatchNullDuplicate", decoderOf<CloudPostedBatch>(), R"({"events":[],"version":1,"duplicate":null})", true},
        DecodeCase{"BatchNumericDuplicate", decoderOf<CloudPostedBatch>(), R"({"events":[],"version":1,"duplicate":1})", false},
        DecodeCase{"AttachmentNegativeSize", decoderOf<CloudAttachmentList>(),
                   R"({"attachments":[)" ATTACHMENT("-1", "\"2025-03-01T12:00:00Z\"") "]}", true},
        DecodeCase{"AttachmentFractionSize", decoderOf<CloudAttachmentList>(),
                   R"({"attachments":[)" ATTACHMENT("12.5", "\"2025-03-01T12:00:00Z\"") "]}", false},
        DecodeCase{"AttachmentTextSize", decoderOf<CloudAttachmentList>(),
                   R"({"attachments":[)" ATTACHMENT("\"12\"", "\"2025-03-01T12:00:00Z\"") "]}", false},
        DecodeCase{"AttachmentDateAsSeconds", decoderOf<CloudAttachmentList>(),
                   R"({"attachments":[)" ATTACHMENT("1", "1740830400") "]}", false},
        DecodeCase{"AttachmentDateWithFraction", decoderOf<CloudAttachmentList>(),
                   R"({"attachments":[)" ATTACHMENT("1", "\"2025-03-01T12:00:00.5Z\"") "]}", false},
        DecodeCase{"AttachmentDateWithoutZone", decoderOf<CloudAttachmentList>(),
                   R"({"attachments":[)" ATTACHMENT("1", "\"2025-03-01T12:00:00\"") "]}", false},
        DecodeCase{"AttachmentDateWithOffset", decoderOf<CloudAttachmentList>(),
                   R"({"attachments":[)" ATTACHMENT("1", "\"2025-03-01T14:00:00+02:00\"") "]}", true},
        DecodeCase{"UploadReplyWithoutAttachment", decoderOf<CloudAttachmentUploadResponse>(), R"({"duplicate":true})", false}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    MemoryRecords, CloudWireDecoding,
    testing::Values(
        DecodeCase{"RetrievalComplete", decoderOf<CloudMemoryRetrieval>(),
                   R"({"memories":[)" ITEM(R"(,"score":0.7,"scopeId":null)") R"(],"contextBlock":""})", true},
        DecodeCase{"RetrievalWithoutContextBlock", decoderOf<CloudMemoryRetrieval>(), R"({"memories":[]})", false},
        DecodeCase{"RetrievalItemWithoutScore", decoderOf<CloudMemoryRetrieval>(),
                   R"({"memories":[)" ITEM("") R"(],"contextBlock":""})", false},
        DecodeCase{"RetrievalConfidenceAsText", decoderOf<CloudMemoryItem>(),
                   R"({"id":"m","key":"k","kind":"f","scope":"s","content":"c","confidence":"1","updatedAt":"2025-03-01T12:00:00Z","score":1})",
                   false},
        DecodeCase{"WriteResultWithoutUnchanged", decoderOf<CloudMemoryWriteResult>(),
                   R"({"eventId":"e","memories":[{"id":"m","version":2,"status":"ACTIVE"},{"id":"n","version":1,"status":"P","unchanged":null}]})",
                   true},
        DecodeCase{"WriteResultFractionVersion", decoderOf<CloudMemoryWriteResult>(),
                   R"({"eventId":"e","memories":[{"id":"m","version":1.5,"status":"ACTIVE"}]})", false},
        DecodeCase{"ProposedNullSourceEvent", decoderOf<CloudProposedMemoryList>(),
                   R"({"memories":[)" PROPOSED(R"(,"sourceEventId":null,"updatedAt":"2025-03-01T12:00:00Z")") "]}", true},
        DecodeCase{"ProposedWithoutUpdatedAt", decoderOf<CloudProposedMemoryList>(),
                   R"({"memories":[)" PROPOSED(R"(,"updatedAt":"2025-03-01T12:00:00Z")") "," PROPOSED("") "]}", false},
        DecodeCase{"StatusReplyNullMemory", decoderOf<CloudMemoryStatusResponse>(), R"({"memory":null})", false}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(CloudWireTypes, DecodedValuesAreTheWireValues)
{
    const auto feed = CloudWire::decode<CloudSyncFeed>(R"({"events":[)" EVENT R"(],"nextCursor":"1"})");
    ASSERT_EQ(feed.events.size(), 1);
    EXPECT_EQ(feed.events[0].resourceId, "r");
    EXPECT_EQ(feed.events[0].createdAt.secondsSince1970, 1740830400.0);

    const auto offset = CloudWire::decode<CloudAttachmentList>(
        R"({"attachments":[)" ATTACHMENT("-1", "\"2025-03-01T14:00:00+02:00\"") "]}");
    EXPECT_EQ(offset.attachments[0].createdAt.secondsSince1970, 1740830400.0);
    EXPECT_EQ(offset.attachments[0].byteCount, -1);

    const auto item = CloudWire::decode<CloudMemoryItem>(ITEM(R"(,"score":2)"));
    EXPECT_EQ(item.confidence, 1.0);
    EXPECT_FALSE(item.scopeId.has_value());

    const auto document = CloudWire::decode<CloudChatDocument>(R"({"chat":null,"version":3,"other":1})");
    EXPECT_EQ(document.chat.kind(), CloudJSON::Kind::null);
    EXPECT_EQ(document.version, 3);
}

QJsonObject objectOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(CloudWireTypes, OptionalFieldsWithoutValueAreLeftOut)
{
    EXPECT_EQ(CloudWire::encode(CloudMemoryContext{}), "{}");
    EXPECT_EQ(CloudWire::encode(CloudMemoryContext{std::nullopt, std::nullopt, QString("chat")}), R"({"sessionId":"chat"})");
    EXPECT_EQ(objectOf(CloudWire::encode(CloudPostedBatch{{CloudJSON::object({})}, 4, std::nullopt})).keys(),
              (QStringList{"events", "version"}));

    CloudMemoryEventRequest bare;
    bare.provider = "claude";
    bare.sourceEventId = "message";
    bare.kind = "agent_run";
    bare.scope = "SESSION";
    bare.body = "texte";
    EXPECT_EQ(objectOf(CloudWire::encode(bare)).keys(), (QStringList{"body", "kind", "provider", "scope", "sourceEventId"}));

    bare.happenedAt = Date::fromSecondsSince1970(1740830400.75);
    bare.scopeId = "chat";
    EXPECT_EQ(objectOf(CloudWire::encode(bare)).value("happenedAt").toString(), "2025-03-01T12:00:00Z");
}

TEST(CloudWireTypes, RecordsSurviveARoundTrip)
{
    const Date when = Date::fromSecondsSince1970(1740830400);
    const auto roundTrip = [](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        return CloudWire::decode<Record>(CloudWire::encode(record));
    };
    const CloudSyncFeed feed{{CloudSyncEvent{"3", "chat", "id", "delete", when}}, "3"};
    EXPECT_EQ(roundTrip(feed), feed);
    const CloudChatUploadEvent upload{"c", "message", CloudJSON::null()};
    EXPECT_EQ(roundTrip(upload), upload);
    const CloudPostedBatch batch{{CloudJSON::string("é")}, 9, true};
    EXPECT_EQ(roundTrip(batch), batch);
    const CloudAttachmentMetadata attachment{"a", "n", "image/png", 12, "ff", when};
    EXPECT_EQ(roundTrip(attachment), attachment);
    const CloudMemoryEventRequest event{"ravev", "s", "m", "agent_run", "SESSION", "t", "b", "u", "a", when,
                                        QList<CloudJSON>{CloudJSON::object({{"k", CloudJSON::number(1)}})}};
    EXPECT_EQ(roundTrip(event), event);
    const CloudMemoryWriteResult written{"e", {{"m", 2, "ACTIVE", false}}};
    EXPECT_EQ(roundTrip(written), written);
    const CloudProposedMemory proposed{"m", "SESSION", std::nullopt, "fact", "c", 0.5, "PROPOSED", "s", when};
    EXPECT_EQ(roundTrip(proposed), proposed);

    CloudAttachmentMetadata later = attachment;
    later.createdAt = when.addingSeconds(1);
    EXPECT_FALSE(later == attachment);
    EXPECT_EQ(later.id, attachment.id);
}

TEST(CloudWireTypes, EncodingFailsOnlyOnANonFiniteNumber)
{
    CloudMemoryEventRequest event;
    event.candidates = QList<CloudJSON>{CloudJSON::number(std::numeric_limits<double>::infinity())};
    EXPECT_THROW(CloudWire::encode(event), CloudJSONError);
}

struct DateCase {
    const char* name;
    const char* text;
    std::optional<double> seconds;
};

class CloudWireDates : public testing::TestWithParam<DateCase> {};

TEST_P(CloudWireDates, WholeSecondInternetDates)
{
    const DateCase& c = GetParam();
    const std::optional<Date> parsed = CloudWire::parseDate(QString::fromLatin1(c.text));
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
        EXPECT_EQ(parsed->secondsSince1970, *c.seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudWireDates,
    testing::Values(DateCase{"Utc", "2025-03-01T12:00:00Z", 1740830400.0},
                    DateCase{"PositiveOffset", "2025-03-01T13:30:00+01:30", 1740830400.0},
                    DateCase{"NegativeOffset", "2025-03-01T07:00:00-05:00", 1740830400.0},
                    DateCase{"BeforeEpoch", "1969-12-31T23:59:59Z", -1.0},
                    DateCase{"LeapDay", "2024-02-29T00:00:00Z", 1709164800.0},
                    DateCase{"Fraction", "2025-03-01T12:00:00.000Z", std::nullopt},
                    DateCase{"NoZone", "2025-03-01T12:00:00", std::nullopt},
                    DateCase{"LowerCaseSeparators", "2025-03-01t12:00:00z", std::nullopt},
                    DateCase{"SpaceSeparator", "2025-03-01 12:00:00Z", std::nullopt},
                    DateCase{"NoLeapDay", "2025-02-29T00:00:00Z", std::nullopt},
                    DateCase{"Hour24", "2025-03-01T24:00:00Z", std::nullopt},
                    DateCase{"OffsetWithoutColon", "2025-03-01T12:00:00+0100", std::nullopt},
                    DateCase{"DateOnly", "2025-03-01", std::nullopt},
                    // The written form has four-digit years in UTC: an offset may not leave them.
                    DateCase{"FirstWritableSecond", "0001-01-01T01:00:00+01:00", -62135596800.0},
                    DateCase{"LastWritableSecond", "9999-12-31T22:59:59-01:00", 253402300799.0},
                    DateCase{"OffsetBeforeYearOne", "0001-01-01T00:00:00+01:00", std::nullopt},
                    DateCase{"OffsetPastYear9999", "9999-12-31T23:59:59-01:00", std::nullopt}),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

TEST(CloudWireTypes, DatesAreWrittenInUtcWithoutFraction)
{
    EXPECT_EQ(CloudWire::dateText(Date::fromSecondsSince1970(1740830400.999)), "2025-03-01T12:00:00Z");
    EXPECT_EQ(CloudWire::dateText(Date::fromSecondsSince1970(-0.5)), "1969-12-31T23:59:59Z");
}

} // namespace
