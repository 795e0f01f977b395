/*
 * Pins the JSON form of the stored records through StoredJSON, in both directions. Tables of texts
 * go through checkDecoding, which expects either an equal record, also after writing and reading
 * it back, or a ZudevError. Separate comparisons fix the written text: keys in alphabetical order,
 * absent optionals left out, and dates as seconds counted from 2001. Changing an expected text
 * here means changing what stored data looks like.
 */
#include "model/ModelsJSON.h"
#include "model/ZudevError.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

// These are file formats other builds read and write. Qt's writer leaves "/" unescaped where
// another build's writer writes "\/": the byte comparisons below show Qt's form, and the
// escaped form decodes alike (see the DraftAttachment cases).

namespace {
// The json pointer is not owned, so its text must outlive the checkDecoding call that reads it.
template <typename Record>
struct DecodeCase {
    const char* name;
    const char* json;
    std::optional<Record> expected; // nullopt: the value must not decode
};

// An accepted value is checked twice: the given text must decode to the expected record, and that
// record must survive encoding and decoding. The second check catches a field that is read but not
// written, provided the expected record gives it a value other than its default.
template <typename Record>
void checkDecoding(const std::vector<DecodeCase<Record>>& cases)
{
    for (const DecodeCase<Record>& c : cases) {
        const QString json = QString::fromUtf8(c.json);
        if (c.expected) {
            EXPECT_EQ(StoredJSON::decodeText<Record>(json), *c.expected) << c.name;
            EXPECT_EQ(StoredJSON::decodeText<Record>(StoredJSON::encodeText(*c.expected)), *c.expected)
                << c.name << " (written and read back)";
        } else {
            // A refused value must throw ZudevError itself; another exception type, or a record
            // with defaults filled in, fails the case.
            EXPECT_THROW(StoredJSON::decodeText<Record>(json), ZudevError) << c.name;
        }
    }
}

// QJsonObject returns its keys sorted, so expected lists must be alphabetical. Text that is not a
// JSON object gives an empty list.
QStringList keysOf(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object().keys();
}

// Takes seconds in the unit the JSON uses, so the number in a test equals the number in the text.
Date at2001(double seconds)
{
    return Date::fromReferenceSeconds(seconds);
}

using Kind = ActivityTimelineEvent::Kind;
} // namespace

TEST(StoredJSON, ImageGenerationRequest)
{
    // A null optional reads as absent, but one of the wrong type is an error and not treated as
    // absent: "aspectRatio":16 must throw.
    checkDecoding<ImageGenerationRequest>({
        {"model only", R"({"modelID":"m"})", ImageGenerationRequest{"m", std::nullopt}},
        {"with ratio", R"({"aspectRatio":"16:9","modelID":"m"})", ImageGenerationRequest{"m", QStringLiteral("16:9")}},
        {"null ratio is absent", R"({"modelID":"m","aspectRatio":null})", ImageGenerationRequest{"m", std::nullopt}},
        {"ratio of the wrong type", R"({"modelID":"m","aspectRatio":16})", std::nullopt},
        {"no model", R"({"aspectRatio":"1:1"})", std::nullopt},
        {"not an object", R"(["m"])", std::nullopt},
    });
    // The missing ratio is left out of the text, not written as null.
    EXPECT_EQ(StoredJSON::encodeText(ImageGenerationRequest{"m", std::nullopt}), QStringLiteral(R"({"modelID":"m"})"));
}

TEST(StoredJSON, DraftAttachment)
{
    // The byte count is 3 * 2^30, above the signed 32-bit maximum of 2147483647, so a narrowing to
    // int on the way in or out would show.
    const DraftAttachment attachment{"D", "a.txt", "/files/a.txt", "text/plain", 3'221'225'472};
    // The byte count must be a whole number but may be spelled as a double: 3221225472.0 is
    // accepted, 2.5 is refused and not rounded. Escaped and plain slashes give the same path, and
    // an unknown key is skipped, so data carrying extra keys still loads.
    checkDecoding<DraftAttachment>({
        {"every key, slashes escaped",
         R"({"id":"D","name":"a.txt","localPath":"\/files\/a.txt","mimeType":"text\/plain","byteCount":3221225472})",
         attachment},
        {"unknown key ignored",
         R"({"id":"D","name":"a.txt","localPath":"/files/a.txt","mimeType":"text/plain","byteCount":3221225472,"x":[1]})",
         attachment},
        {"whole-number double", R"({"id":"D","name":"a.txt","localPath":"/files/a.txt","mimeType":"text/plain","byteCount":3221225472.0})",
         attachment},
        {"no byte count", R"({"id":"D","name":"a.txt","localPath":"/files/a.txt","mimeType":"text/plain"})", std::nullopt},
        {"null byte count", R"({"id":"D","name":"a.txt","localPath":"/f","mimeType":"text/plain","byteCount":null})", std::nullopt},
        {"byte count as text", R"({"id":"D","name":"a.txt","localPath":"/f","mimeType":"text/plain","byteCount":"3"})", std::nullopt},
        {"byte count with fraction", R"({"id":"D","name":"a.txt","localPath":"/f","mimeType":"text/plain","byteCount":2.5})", std::nullopt},
        {"name as number", R"({"id":"D","name":1,"localPath":"/f","mimeType":"text/plain","byteCount":3})", std::nullopt},
        {"not JSON", R"({"id":)", std::nullopt},
    });
    EXPECT_EQ(StoredJSON::encodeText(attachment),
              QStringLiteral(R"({"byteCount":3221225472,"id":"D","localPath":"/files/a.txt","mimeType":"text/plain","name":"a.txt"})"));
    EXPECT_EQ(StoredJSON::decodeDraftAttachmentsText(StoredJSON::encodeListText({attachment, attachment})),
              (QList<DraftAttachment>{attachment, attachment}));
    // No attachments are written as an empty array, not as empty text.
    EXPECT_EQ(StoredJSON::encodeListText({}), QStringLiteral("[]"));
    // One incomplete element fails the whole list instead of being dropped, and an object in place
    // of the array is refused too.
    EXPECT_THROW(StoredJSON::decodeDraftAttachmentsText(QStringLiteral(R"([{"id":"D"}])")), ZudevError);
    EXPECT_THROW(StoredJSON::decodeDraftAttachmentsText(QStringLiteral("{}")), ZudevError);
}

TEST(StoredJSON, ActivityTimelineEvent)
{
    // The two empty braces after the title, and the last one, are the optional detail, symbolName
    // and succeeded. This record leaves them absent, while the next one fills them.
    const ActivityTimelineEvent minimal{"E", Kind::tool, "Exécute : ls", {}, {}, at2001(0), false, {}};
    // 789.25 has an exact binary form, so comparing the decoded date for equality is sound.
    const ActivityTimelineEvent full{"E", Kind::reasoning, "Réflexion", QStringLiteral("détail"), QStringLiteral("brain"),
                                     at2001(789.25), true, false};
    // Types are strict: 1 does not pass for a flag, nor "0" for a date. An unknown kind is an
    // error as well, with no fallback, and case counts, so "Tool" is refused.
    checkDecoding<ActivityTimelineEvent>({
        {"date 0 is 2001", R"({"id":"E","kind":"tool","title":"Exécute : ls","timestamp":0,"isComplete":false})", minimal},
        {"every key",
         R"({"id":"E","kind":"reasoning","title":"Réflexion","detail":"détail","symbolName":"brain","timestamp":789.25,"isComplete":true,"succeeded":false})",
         full},
        {"null optionals are absent",
         R"({"id":"E","kind":"tool","title":"Exécute : ls","timestamp":0,"isComplete":false,"detail":null,"succeeded":null})",
         minimal},
        {"kind in other case", R"({"id":"E","kind":"Tool","title":"t","timestamp":0,"isComplete":false})", std::nullopt},
        {"unknown kind", R"({"id":"E","kind":"command","title":"t","timestamp":0,"isComplete":false})", std::nullopt},
        {"flag as number", R"({"id":"E","kind":"tool","title":"t","timestamp":0,"isComplete":1})", std::nullopt},
        {"date as text", R"({"id":"E","kind":"tool","title":"t","timestamp":"0","isComplete":false})", std::nullopt},
        {"no title", R"({"id":"E","kind":"tool","timestamp":0,"isComplete":false})", std::nullopt},
        {"succeeded as text", R"({"id":"E","kind":"tool","title":"t","timestamp":0,"isComplete":false,"succeeded":"yes"})",
         std::nullopt},
    });
    // 978307200 is the number of seconds from 1970-01-01 to 2001-01-01 UTC. It ties the stored 0
    // to the Unix-based value a Date holds; a mix-up of the two epochs would shift dates by 31
    // years.
    EXPECT_EQ(minimal.timestamp, Date{978307200.0});
    EXPECT_EQ(StoredJSON::encodeText(minimal),
              QStringLiteral(R"({"id":"E","isComplete":false,"kind":"tool","timestamp":0,"title":"Exécute : ls"})"));
}

TEST(StoredJSON, SubagentRecord)
{
    // The provider is stored under its mixed-case text "OpenRouter", whereas the status uses lower
    // case, so the two must not share one case rule.
    const SubagentRecord record{"S", "Explorateur", SubagentStatus::completed, Provider::openrouter, at2001(10.5)};
    checkDecoding<SubagentRecord>({
        {"every key", R"({"id":"S","name":"Explorateur","status":"completed","provider":"OpenRouter","updatedAt":10.5})",
         record},
        {"provider in lower case", R"({"id":"S","name":"n","status":"running","provider":"ravev","updatedAt":0})", std::nullopt},
        {"unknown status", R"({"id":"S","name":"n","status":"done","provider":"Ravev","updatedAt":0})", std::nullopt},
        {"no name", R"({"id":"S","status":"running","provider":"Ravev","updatedAt":0})", std::nullopt},
    });
    EXPECT_EQ(StoredJSON::encodeText(record),
              QStringLiteral(R"({"id":"S","name":"Explorateur","provider":"OpenRouter","status":"completed","updatedAt":10.5})"));
}

TEST(StoredJSON, TurnFileChange)
{
    // Counts are optional, as for a binary file, and stay nullopt rather than 0, which would claim
    // a counted file without changes. A count of 1.5 is refused.
    checkDecoding<TurnFileChange>({
        {"with counts", R"({"path":"a.cpp","status":"M","additions":3,"deletions":0})", TurnFileChange{"a.cpp", "M", 3, 0}},
        {"binary file", R"({"path":"i.png","status":"A"})", TurnFileChange{"i.png", "A", std::nullopt, std::nullopt}},
        {"count with fraction", R"({"path":"a","status":"M","additions":1.5})", std::nullopt},
        {"no status", R"({"path":"a"})", std::nullopt},
    });
    EXPECT_EQ(StoredJSON::encodeText(TurnFileChange{"i.png", "A", std::nullopt, std::nullopt}),
              QStringLiteral(R"({"path":"i.png","status":"A"})"));
}

TEST(StoredJSON, TurnCheckpoint)
{
    // Sets the two ids and the two dates. The remaining fields keep their defaults, which must
    // match the empty texts, empty lists, 0 and false in minimalJSON below.
    TurnCheckpoint minimal;
    minimal.messageID = QStringLiteral("M");
    minimal.threadID = QStringLiteral("T");
    minimal.startedAt = at2001(1);
    minimal.updatedAt = at2001(2);

    // Starts from the minimal record and gives the optional fields values, so the
    // write-and-read-back check has something to lose if one of them is skipped.
    TurnCheckpoint full = minimal;
    full.providerSessionID = QStringLiteral("session");
    // 2^63 - 1 needs 63 bits, but a double holds 53. The value survives only if the number is kept
    // as an integer both when written and when read.
    full.remoteOffset = std::numeric_limits<qint64>::max();
    full.baselineGitTree = QStringLiteral("tree");
    full.providerFinalCandidate = QStringLiteral("candidat");
    full.text = QStringLiteral("Voici");
    full.status = QStringLiteral("Terminé");
    full.activities = {QStringLiteral("Exécute : ls")};
    full.timelineEvents = {{"E", Kind::message, "Réponse", {}, {}, at2001(3), true, true}};
    full.subagents = {{"S", "Explorateur", SubagentStatus::failed, Provider::claude, at2001(4)}};
    full.recoveryAttempts = 2;
    full.providerCompletedAt = at2001(5);
    full.providerSucceeded = true;
    full.providerError = QStringLiteral("erreur");
    // False is a value of its own here, distinct from an absent flag, and must still be there
    // after reading back.
    full.finalResponseReceived = false;
    full.isScheduledGoal = true;
    full.imageRequest = ImageGenerationRequest{"m", std::nullopt};

    // The line break inside the raw string is part of the text; JSON allows white space between
    // its tokens.
    const char* minimalJSON = R"({"messageID":"M","threadID":"T","startedAt":1,"updatedAt":2,"text":"","status":"",
        "activities":[],"timelineEvents":[],"subagents":[],"recoveryAttempts":0,"isScheduledGoal":false})";
    // The "every key" text comes from encoding the record and printing it again indented, so it
    // tests layout independence, not key names. Its constData pointer belongs to a temporary that
    // lives until this call ends; storing the cases in a variable first would leave the pointer
    // dangling. The refused cases show that isScheduledGoal has no default on reading and that one
    // bad element in a nested list fails the checkpoint.
    checkDecoding<TurnCheckpoint>({
        {"required keys only", minimalJSON, minimal},
        {"every key", QJsonDocument::fromJson(StoredJSON::encodeText(full).toUtf8()).toJson().constData(), full},
        {"no scheduled flag",
         R"({"messageID":"M","threadID":"T","startedAt":1,"updatedAt":2,"text":"","status":"","activities":[],
            "timelineEvents":[],"subagents":[],"recoveryAttempts":0})",
         std::nullopt},
        {"an event of unknown kind",
         R"({"messageID":"M","threadID":"T","startedAt":1,"updatedAt":2,"text":"","status":"","activities":[],
            "timelineEvents":[{"id":"E","kind":"Tool","title":"t","timestamp":0,"isComplete":false}],"subagents":[],
            "recoveryAttempts":0,"isScheduledGoal":false})",
         std::nullopt},
        {"an activity that is not text",
         R"({"messageID":"M","threadID":"T","startedAt":1,"updatedAt":2,"text":"","status":"","activities":[1],
            "timelineEvents":[],"subagents":[],"recoveryAttempts":0,"isScheduledGoal":false})",
         std::nullopt},
        {"offset with fraction",
         R"({"messageID":"M","threadID":"T","startedAt":1,"updatedAt":2,"text":"","status":"","activities":[],
            "timelineEvents":[],"subagents":[],"recoveryAttempts":0,"isScheduledGoal":false,"remoteOffset":10.5})",
         std::nullopt},
    });
    // Eleven keys are written even when their values are empty, 0 or false. The optional ones must
    // not appear.
    EXPECT_EQ(keysOf(StoredJSON::encodeText(minimal)),
              (QStringList{"activities", "isScheduledGoal", "messageID", "recoveryAttempts", "startedAt", "status",
                           "subagents", "text", "threadID", "timelineEvents", "updatedAt"}));
    // Looks at the digits themselves: a trip through double would round the offset up to
    // 9223372036854775808.
    EXPECT_TRUE(StoredJSON::encodeText(full).contains(QLatin1String("\"remoteOffset\":9223372036854775807")));
}

TEST(StoredJSON, TurnChanges)
{
    // The minimal record leaves the optional lists absent, which is a different state from being
    // present but empty.
    TurnChanges minimal;
    minimal.messageID = QStringLiteral("M");
    minimal.threadID = QStringLiteral("T");
    minimal.capturedAt = at2001(100);
    minimal.files = {{"a.cpp", "M", 1, 2}};

    TurnChanges full = minimal;
    full.beforeTree = QStringLiteral("before");
    full.afterTree = QStringLiteral("after");
    full.error = QStringLiteral("erreur");
    // The optional holds an empty list here, so the key is written as [] and must come back as an
    // empty list, not as nullopt. The same goes for subagents below.
    full.activities = QStringList{};
    full.timelineEvents = QList<ActivityTimelineEvent>{{"E", Kind::tool, "t", {}, {}, at2001(3), true, {}}};
    full.subagents = QList<SubagentRecord>{};
    full.executionDurationSeconds = 42;
    full.intermediateEventCount = 1;
    full.intermediateMessageCount = 0;
    full.intermediateActionCount = 1;
    full.imageRequest = ImageGenerationRequest{"m", QStringLiteral("1:1")};

    // As with the checkpoints, the printed text is a temporary that lives just as long as this
    // call. The files list is required but may be empty, as the last case shows by failing on its
    // duration of 1.5 alone.
    checkDecoding<TurnChanges>({
        {"required keys only",
         R"({"messageID":"M","threadID":"T","files":[{"path":"a.cpp","status":"M","additions":1,"deletions":2}],"capturedAt":100})",
         minimal},
        {"every key, empty lists kept apart from absent ones",
         QJsonDocument::fromJson(StoredJSON::encodeText(full).toUtf8()).toJson().constData(), full},
        {"no capture time", R"({"messageID":"M","threadID":"T","files":[]})", std::nullopt},
        {"an event of unknown kind",
         R"({"messageID":"M","threadID":"T","files":[],"capturedAt":1,
            "timelineEvents":[{"id":"E","kind":"command","title":"t","timestamp":0,"isComplete":false}]})",
         std::nullopt},
        {"duration with fraction", R"({"messageID":"M","threadID":"T","files":[],"capturedAt":1,"executionDurationSeconds":1.5})",
         std::nullopt},
    });
    // Four keys and no others: the absent activities, events and subagents are not written as null
    // or [], which would blur the difference kept above.
    EXPECT_EQ(keysOf(StoredJSON::encodeText(minimal)), (QStringList{"capturedAt", "files", "messageID", "threadID"}));
}
