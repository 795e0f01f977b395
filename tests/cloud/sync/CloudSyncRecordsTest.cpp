/*
 * Checks the conversions behind chat sync on plain values, with no server and no cache folder. The
 * first group covers the local record: canonical ids, equality, and a JSON form with numeric dates
 * whose reader rejects a whole chat for one bad field. The second group covers the server's form:
 * events with text dates, their measured size, and readers that drop bad list entries and fill in
 * missing state. The two forms are read by different rules, so a change to one must not be carried
 * over to the other.
 */
#include "cloud/api/CloudAPIError.h"
#include "cloud/sync/CloudSyncCoordinator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

CloudSharedMessage sharedMessage(std::optional<QStringList> attachments = std::nullopt)
{
    // The quarter second has an exact binary form, so the date can be compared for equality after
    // a trip through JSON. Without an argument the attachment list is absent, which differs from
    // empty.
    return {"m1", "user", "Bonjour", Date::fromSecondsSince1970(1'700'000'000.25), std::move(attachments)};
}

CloudSharedChat sharedChat()
{
    return {"6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F", QString("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F"), "Titre", "Claude",
            "app", "Ce Mac", Date::fromSecondsSince1970(1'700'000'100.125), {sharedMessage(QStringList{"a1"})}};
}

// The text has to be valid JSON holding an object. Qt returns an empty object for anything else,
// which would then look like a chat with its fields missing.
QJsonObject parsed(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

TEST(CloudSyncRecords, CanonicalIDs)
{
    struct Case {
        const char* name;
        QString id;
        QString expected;
    };
    // Only the full hyphenated UUID form is lowered. A blank at either end, missing hyphens or a
    // single non-hex letter such as the final G leaves the id exactly as it was; nothing is
    // trimmed or repaired.
    const QList<Case> cases{
        {"UpperUUID", "6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F", "6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f"},
        {"LowerUUID", "6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f", "6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f"},
        {"MixedUUID", "6f1C2E3A-9b4d-4C5E-8F70-0A1B2C3D4E5f", "6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f"},
        {"NotUUID", "Chat-A", "Chat-A"},
        {"LeadingBlank", " 6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F", " 6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F"},
        {"TrailingBlank", "6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F ", "6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F "},
        {"NoHyphens", "6F1C2E3A9B4D4C5E8F700A1B2C3D4E5F", "6F1C2E3A9B4D4C5E8F700A1B2C3D4E5F"},
        {"NotHex", "6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5G", "6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5G"},
        {"Empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloudSyncCache::canonical(c.id), c.expected);
        EXPECT_EQ(CloudSyncCache::canonical(c.expected), c.expected) << "idempotent";
        // Cache and coordinator must agree on this rule, or a chat enabled under one spelling
        // would not be found under the other.
        EXPECT_EQ(CloudSyncCoordinator::canonical(c.id), c.expected);
    }
    // Ids that are not UUIDs stay case-sensitive, so these two are different chats.
    EXPECT_NE(CloudSyncCache::canonical("Chat-A"), CloudSyncCache::canonical("chat-a"));
}

TEST(CloudSyncRecords, JSONFormReadsBackEqual)
{
    struct Case {
        const char* name;
        CloudSharedChat chat;
    };
    CloudSharedChat noLocal = sharedChat();
    noLocal.localThreadID.reset();
    CloudSharedChat empty = sharedChat();
    empty.messages.clear();
    empty.projectName.clear();
    CloudSharedChat ancient = sharedChat();
    // Also the date that sharedChat() gives a document without updatedAt, so the record has to be
    // able to store it and read it back.
    ancient.updatedAt = Date::fromSecondsSince1970(-62135596800.0);
    CloudSharedChat emptyList = sharedChat();
    emptyList.messages = {sharedMessage(QStringList{})};
    const QList<Case> cases{{"Full", sharedChat()}, {"NoLocalThread", noLocal}, {"NoMessages", empty},
                            {"YearOne", ancient}, {"EmptyAttachmentList", emptyList}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through real bytes rather than comparing objects in memory, so the fractions .25
        // and .125 must also survive being written as text.
        const QByteArray bytes = QJsonDocument(c.chat.toJSON()).toJson(QJsonDocument::Compact);
        const auto read = CloudSharedChat::fromJSON(QJsonDocument::fromJson(bytes).object());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.chat);
        // An absent list must not come back as an empty one, or the reverse. The emptiness test
        // comes first because messages[0] is out of range for a chat without messages.
        EXPECT_EQ(read->messages.isEmpty() ? true : read->messages[0].attachmentIDs.has_value(),
                  c.chat.messages.isEmpty() ? true : c.chat.messages[0].attachmentIDs.has_value());
    }
    // The date stays a large negative number instead of being clamped to 0.
    EXPECT_LT(ancient.toJSON()["updatedAt"].toDouble(), -6e10);
    // The two kinds of "nothing" are written differently: an empty message list is kept as [],
    // while an absent local thread id leaves its key out.
    EXPECT_TRUE(empty.toJSON()["messages"].isArray());
    EXPECT_FALSE(noLocal.toJSON().contains("localThreadID"));
}

TEST(CloudSyncRecords, ReadingRules)
{
    struct Case {
        const char* name;
        const char* json;
        bool readable;
    };
    // localThreadID may be missing or null, and unknown keys are ignored. The other cases fail as
    // a whole: a missing or null project name, a date given as text, or one faulty message or
    // attachment id makes the entire chat unreadable.
    const QList<Case> cases{
        {"Minimal", R"({"id":"c","title":"t","provider":"Claude","projectName":"","hostName":"","updatedAt":0,"messages":[]})", true},
        {"NullLocalThread", R"({"id":"c","localThreadID":null,"title":"t","provider":"p","projectName":"","hostName":"","updatedAt":0,"messages":[]})", true},
        {"ExtraKey", R"({"id":"c","pinned":true,"title":"t","provider":"p","projectName":"","hostName":"","updatedAt":0,"messages":[]})", true},
        {"NoProjectName", R"({"id":"c","title":"t","provider":"p","hostName":"","updatedAt":0,"messages":[]})", false},
        {"NullProjectName", R"({"id":"c","title":"t","provider":"p","projectName":null,"hostName":"","updatedAt":0,"messages":[]})", false},
        {"DateAsText", R"({"id":"c","title":"t","provider":"p","projectName":"","hostName":"","updatedAt":"0","messages":[]})", false},
        {"NumberInAttachmentIDs", R"({"id":"c","title":"t","provider":"p","projectName":"","hostName":"","updatedAt":0,"messages":[{"id":"m","role":"user","text":"x","createdAt":1,"attachmentIDs":[1]}]})", false},
        {"MessageWithoutText", R"({"id":"c","title":"t","provider":"p","projectName":"","hostName":"","updatedAt":0,"messages":[{"id":"m","role":"user","createdAt":1}]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chat = CloudSharedChat::fromJSON(parsed(c.json));
        EXPECT_EQ(chat.has_value(), c.readable);
        // An unknown key is accepted on reading but not kept, so writing the chat again loses it.
        if (chat) {
            EXPECT_FALSE(chat->toJSON().contains("pinned"));
        }
    }
}

TEST(CloudSyncRecords, Equality)
{
    struct Case {
        const char* name;
        CloudSharedMessage a;
        CloudSharedMessage b;
        bool equal;
    };
    // The same word in two Unicode forms: é as one code point, and e followed by a combining
    // accent. They must compare equal, which a plain QString comparison would not give.
    CloudSharedMessage composed = sharedMessage();
    composed.text = QString::fromUtf8("caf\u00e9");
    CloudSharedMessage decomposed = sharedMessage();
    decomposed.text = QString::fromUtf8("cafe\u0301");
    CloudSharedMessage later = sharedMessage();
    // One millisecond is enough to make two messages differ; dates are not compared by whole
    // seconds.
    later.createdAt = later.createdAt.addingSeconds(0.001);
    const QList<Case> cases{
        {"AbsentVsEmptyList", sharedMessage(), sharedMessage(QStringList{}), false},
        {"BothAbsent", sharedMessage(), sharedMessage(), true},
        {"ListOrder", sharedMessage(QStringList{"a", "b"}), sharedMessage(QStringList{"b", "a"}), false},
        {"Normalisation", composed, decomposed, true},
        {"AnotherInstant", sharedMessage(), later, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
    }
    CloudSharedChat other = sharedChat();
    // Equality is stricter than the lookup by canonical id: the cache treats both spellings as one
    // chat, but the records themselves differ.
    other.id = other.id.toLower();
    EXPECT_NE(other, sharedChat()) << "ids compare unchanged, not in canonical form";
}

TEST(CloudSyncEvents, MessageEventAndSize)
{
    // The .75 checks how the event writes its date: the fraction is cut off, giving 09:30:05,
    // where rounding would give 09:30:06.
    const ChatMessage message{"M1", "T1", "assistant", "voir a/b", Date::fromSecondsSince1970(1'772'357'405.75)};
    // A2 belongs to another message and must be left out; A1 and A3 keep their order.
    const QList<ChatAttachment> attachments{{"A1", "M1", "T1", "x.png", "/tmp/x", "image/png", 3},
                                            {"A2", "other", "T1", "y.png", "/tmp/y", "image/png", 3},
                                            {"A3", "M1", "T1", "z.png", "/tmp/z", "image/png", 3}};
    const CloudChatUploadEvent event = CloudSyncCoordinator::uploadEvent(message, attachments);
    EXPECT_EQ(event.clientEventId, "M1");
    EXPECT_EQ(event.type, "message");
    EXPECT_EQ(event.payload.jsonValue().toObject(),
              (QJsonObject{{"id", "M1"}, {"role", "assistant"}, {"text", "voir a/b"},
                           {"createdAt", "2026-03-01T09:30:05Z"}, {"attachmentIDs", QJsonArray{"A1", "A3"}}}));
    // Also serves as the baseline for the size comparisons below.
    const CloudChatUploadEvent bare = CloudSyncCoordinator::uploadEvent(message, {});
    EXPECT_EQ(bare.payload.objectValue().value("attachmentIDs").jsonValue(), QJsonArray()) << "always present";

    // The measure escapes "/": each one counts two bytes.
    struct Case {
        const char* name;
        QString text;
    };
    const QList<Case> cases{{"NoSlash", "abc"}, {"Slashes", "a/b/c"}, {"Accent", QString::fromUtf8("é/")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage withText = message;
        withText.text = c.text;
        const CloudChatUploadEvent measured = CloudSyncCoordinator::uploadEvent(withText, {});
        const QByteArray compact = QJsonDocument(measured.toJSON()).toJson(QJsonDocument::Compact);
        // Qt writes "/" as a single byte, so the measure is the compact length plus one for each
        // slash.
        EXPECT_EQ(CloudSyncCoordinator::eventSize(measured), compact.size() + compact.count('/'));
        // Everything but the text is the same in both events and cancels out. The baseline text
        // costs 8 bytes plus 1 slash, so 9. "a/b/c" costs 5 + 2 = 7, a difference of -2; "é/"
        // costs 3 + 1 = 4, because é takes two bytes, a difference of -5.
        EXPECT_EQ(CloudSyncCoordinator::eventSize(measured) - CloudSyncCoordinator::eventSize(bare),
                  c.text.toUtf8().size() + c.text.count('/') - QByteArray("voir a/b").size() - 1);
    }
}

TEST(CloudSyncEvents, SnapshotAndProjectName)
{
    ChatThread thread;
    thread.id = "T1";
    // The message list starts out empty because messages travel as events. The title and provider
    // are not part of this state either.
    EXPECT_EQ(CloudSyncCoordinator::snapshot(thread, "Ce Mac", "app").jsonValue().toObject(),
              (QJsonObject{{"localThreadID", "T1"}, {"projectName", "app"}, {"hostName", "Ce Mac"},
                           {"messages", QJsonArray()}}));
    EXPECT_EQ(CloudSyncCoordinator::projectName("/home/ana/app/"), "app");
    EXPECT_EQ(CloudSyncCoordinator::projectName("/home/ana/app"), "app");
}

TEST(CloudSyncEvents, MessageReader)
{
    // createdAt has two uses: without a value the payload must be refused, otherwise it is the
    // expected date. An empty attachments value means the key was absent, not that the list was
    // empty.
    struct Case {
        const char* name;
        const char* payload;
        std::optional<double> createdAt;
        std::optional<QStringList> attachments;
    };
    const double base = 1'772'357'405;
    // Dates must be text with a "T", with or without a fraction of a second; a number or a space
    // in place of the "T" is refused. A list of mixed types keeps its strings, so ["a",1,"b"]
    // gives a and b, where CloudSharedChat::fromJSON rejects the whole chat.
    const QList<Case> cases{
        {"Whole", R"({"id":"m","role":"user","text":"t","createdAt":"2026-03-01T09:30:05Z"})", base, std::nullopt},
        {"Fraction", R"({"id":"m","role":"user","text":"t","createdAt":"2026-03-01T09:30:05.250Z","attachmentIDs":[]})",
         base + 0.25, QStringList{}},
        {"NumericDate", R"({"id":"m","role":"user","text":"t","createdAt":1772357405})", std::nullopt, std::nullopt},
        {"SpaceForT", R"({"id":"m","role":"user","text":"t","createdAt":"2026-03-01 09:30:05Z"})", std::nullopt,
         std::nullopt},
        {"MixedList", R"({"id":"m","role":"user","text":"t","createdAt":"2026-03-01T09:30:05Z","attachmentIDs":["a",1,"b"]})",
         base, QStringList{"a", "b"}},
        {"NoRole", R"({"id":"m","text":"t","createdAt":"2026-03-01T09:30:05Z"})", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = CloudSyncCoordinator::message(CloudJSON::read(c.payload).objectValue());
        // Fatal on purpose: a mismatch in either direction would make the lines below use a value
        // that is not there.
        ASSERT_EQ(read.has_value(), c.createdAt.has_value());
        if (!read) continue;
        EXPECT_DOUBLE_EQ(read->createdAt.secondsSince1970, *c.createdAt);
        EXPECT_EQ(read->attachmentIDs, c.attachments);
    }
}

TEST(CloudSyncEvents, ChatDocumentReader)
{
    struct Case {
        const char* name;
        const char* chat;
        bool readable;
    };
    // The id and title have to be there as text, otherwise the reader throws. The state is
    // optional: missing or of the wrong type, it reads as empty fields and no messages.
    const QList<Case> cases{
        {"NotObject", R"("chat")", false},
        {"NoTitle", R"({"id":"c","provider":"Claude"})", false},
        {"NumericID", R"({"id":1,"title":"t","provider":"Claude"})", false},
        {"NoState", R"({"id":"c","title":"t","provider":"Claude"})", true},
        {"StateNotObject", R"({"id":"c","title":"t","provider":"Claude","state":[1]})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CloudChatDocument document{CloudJSON::read(c.chat), 3};
        if (!c.readable) {
            EXPECT_THROW(CloudSyncCoordinator::sharedChat(document), CloudAPIError);
            continue;
        }
        const CloudSharedChat read = CloudSyncCoordinator::sharedChat(document);
        EXPECT_TRUE(read.messages.isEmpty());
        EXPECT_FALSE(read.localThreadID.has_value());
        EXPECT_EQ(read.projectName, "");
        EXPECT_EQ(read.hostName, "");
        // With no updatedAt in the document the date falls back to this fixed early value instead
        // of failing.
        EXPECT_DOUBLE_EQ(read.updatedAt.secondsSince1970, -62135596800.0);
    }
    // Of the three entries in messages, the number and the object holding only an id are dropped
    // without an error. Just m2 is complete, so one damaged message does not hide the rest of the
    // chat.
    const CloudSharedChat full = CloudSyncCoordinator::sharedChat(
        {CloudJSON::read(R"({"id":"c","title":"t","provider":"Claude","updatedAt":"2026-03-01T09:30:05Z",
            "state":{"localThreadID":"L","projectName":"app","hostName":"h","messages":[1,{"id":"m"},
            {"id":"m2","role":"user","text":"x","createdAt":"2026-03-01T09:30:05Z"}]}})"),
         1});
    EXPECT_EQ(full.localThreadID, QString("L"));
    EXPECT_EQ(full.projectName, "app");
    ASSERT_EQ(full.messages.size(), 1);
    EXPECT_EQ(full.messages[0].id, "m2");
}

} // namespace
