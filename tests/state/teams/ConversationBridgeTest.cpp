/*
 * Runs the bridge's request decoding, and its file transport against real folders under the
 * sandbox home. Tests write JSON request files, run a fetch pass, check which ids come back, then
 * answer them and look at what is left in requests, rejected and responses. The disk is the shared
 * state: a request stays on offer until respond has written its answer and removed its file. A
 * broken file is moved aside only once it is old enough, so its age matters.
 */
#include "platform/Identifiers.h"
#include "state/teams/ConversationBridge.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

// The request files of this machine's bridge folder (~/.zudev/chat-bridge in the sandbox home).
namespace {
const Host local{"HOST-LOCAL", "Local", std::nullopt, "/"};

QString root() { return Sandbox::home() + "/.zudev/chat-bridge"; }
QString requests() { return root() + "/requests"; }
QString rejected() { return root() + "/rejected"; }

// The extra text goes in before the closing brace, so it must bring its own leading comma. Both
// arguments are filled in by one arg call, which keeps a % sequence inside extra from being
// expanded.
QByteArray requestText(const QString& id, const QString& extra = QString())
{
    return QStringLiteral(R"({"id":"%1","kind":"list","source_thread_id":"T","source_message_id":"M"%2})")
        .arg(id, extra)
        .toUtf8();
}
// An empty text stands for a valid request whose id matches the file name, so this helper can't
// produce an empty file.
QString writeRequest(const QString& id = newIdentifier(), const QByteArray& text = {})
{
    Sandbox::writeFile(requests() + "/" + id + ".json", text.isEmpty() ? requestText(id) : text);
    return id;
}
// Dates a file back, out of the grace given to a request still being written.
void age(const QString& path)
{
    // One minute back. When the ASSERT below fails it leaves only this helper; the calling test
    // goes on.
    const utimbuf times{std::time(nullptr) - 60, std::time(nullptr) - 60};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}
// Runs one real pass, side effects included: unusable files are moved while the ids are collected.
QStringList fetchedIDs(const std::optional<QString>& localRoot = std::nullopt)
{
    QStringList ids;
    for (const ConversationBridgeEnvelope& envelope : ConversationBridgeTransport::fetch(local, localRoot))
        ids.append(envelope.request.id);
    return ids;
}
QStringList entries(const QString& folder)
{
    // QDir::System is what brings pipes and devices into the list, and the sort by name lets tests
    // compare with a literal list. A folder that doesn't exist gives an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}
int mode(const QString& path)
{
    // lstat describes a link itself, not its target. The mask keeps the setuid, setgid and sticky
    // bits too, and -1 for a missing path equals no mode.
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}
} // namespace

TEST(ConversationBridgeRequest, DecodesTheRequestShapeStrictly)
{
    const QString base = R"("id":"I","kind":"call","source_thread_id":"T","source_message_id":"M")";
    const struct {
        const char* name;
        QString json;
        bool decoded;
    } cases[] = {
        {"the four required texts", "{" + base + "}", true},
        {"null optionals", "{" + base + R"(,"query":null,"members":null})", true},
        {"unknown keys", "{" + base + R"(,"extra":[1,2]})", true},
        {"a member with its three texts", "{" + base + R"(,"members":[{"name":"A","role":"B","task":"C"}]})", true},
        {"a member without task", "{" + base + R"(,"members":[{"name":"A","role":"B"}]})", false},
        {"a member task that is a number", "{" + base + R"(,"members":[{"name":"A","role":"B","task":3}]})", false},
        {"a query that is a number", "{" + base + R"(,"query":3})", false},
        {"members that are an object", "{" + base + R"(,"members":{}})", false},
        {"a required key missing", R"({"id":"I","kind":"call","source_thread_id":"T"})", false},
        {"a required key null", R"({"id":"I","kind":null,"source_thread_id":"T","source_message_id":"M"})", false},
        {"truncated", "{" + base, false},
        {"an array", "[" + base + "]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConversationBridgeRequest::decode(c.json.toUtf8()).has_value(), c.decoded) << c.name;

    // Every key carries a different value, so two fields filled from each other's key would break
    // the equality below.
    const auto full = ConversationBridgeRequest::decode(
        R"({"id":"I","kind":"team_plan","source_thread_id":"T","source_message_id":"M","query":"q","target":"t",
            "prompt":"p","context":"c","call_id":"ci","team_id":"ti","title":"ti2","rationale":"r",
            "members":[{"name":"n","role":"ro","task":"ta"}],"parent_id":"pa","name":"na","role":"rl","task":"tk"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (ConversationBridgeRequest{"I", "team_plan", "T", "M", "q", "t", "p", "c", "ci", "ti", "ti2", "r",
                                                QList<AgentTeamMemberSpec>{{"n", "ro", "ta"}}, "pa", "na", "rl", "tk"}));
}

TEST(ConversationBridgeRequest, AFileIsAcceptedOnlyUnderItsOwnIdentifier)
{
    const QString id = "0E8F6A52-3C1B-4D7E-9A0F-1B2C3D4E5F60";
    const QString lower = id.toLower();
    // The id may be in either letter case, but the file name must repeat it exactly. The braced
    // and "abc" rows have matching names, so only the form of the id can refuse them.
    const struct {
        const char* name;
        QString fileName;
        QByteArray text;
        bool accepted;
    } cases[] = {
        {"its id", id + ".json", requestText(id), true},
        {"a lower-case id under its own name", lower + ".json", requestText(lower), true},
        {"another letter case in the name", lower + ".json", requestText(id), false},
        {"another id in the name", newIdentifier() + ".json", requestText(id), false},
        {"a braced id", "{" + id + "}.json", requestText("{" + id + "}"), false},
        {"an id that is no UUID", "abc.json", requestText("abc"), false},
        {"no .json", id, requestText(id), false},
        {"not UTF-8", id + ".json", requestText(id).replace("list", "l\xff\xfe"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConversationBridgeTransport::accept(c.fileName, c.text).has_value(), c.accepted) << c.name;
}

TEST(ConversationBridgeTransport, TwentyRequestsAPassInNameOrder)
{
    QStringList written;
    for (int i = 0; i < 25; ++i) written.append(writeRequest());
    // The ids are random, so sorting them gives the order expected of the passes: 20 in the first,
    // the other 5 in the second.
    written.sort();
    const QStringList first = fetchedIDs();
    EXPECT_EQ(first, written.mid(0, 20));
    for (const QString& id : first) {
        ConversationBridgeRequest request;
        request.id = id;
        // Answering removes the request file; without it the next pass would return the same
        // twenty again.
        ConversationBridgeTransport::respond({{"ok", true}}, request, local);
    }
    EXPECT_EQ(fetchedIDs(), written.mid(20));
}

TEST(ConversationBridgeTransport, OddFilesAreMovedAsideWithoutStallingThePass)
{
    const QString exact = writeRequest();
    // The added query costs 11 bytes besides its value: the comma, the quoted key, the colon and
    // two quotes. Filling with 12000 minus the plain request minus 11 letters therefore gives
    // exactly 12,000 bytes, and the next file gets one more.
    Sandbox::writeFile(requests() + "/" + exact + ".json",
                       requestText(exact, ",\"query\":\"" + QString(12000 - requestText(exact).size() - 11, u'q') + "\""));
    ASSERT_EQ(QFileInfo(requests() + "/" + exact + ".json").size(), 12000);
    const QString oversize = writeRequest();
    Sandbox::writeFile(requests() + "/" + oversize + ".json",
                       requestText(oversize, ",\"query\":\"" + QString(12001 - requestText(oversize).size() - 11, u'q') + "\""));
    // Named so that they come first and would hold the valid ones back.
    const QString fifo = "00000000-0000-4000-8000-000000000001";
    // Opening a pipe for reading normally waits for a writer, and the device behind the next link
    // never reaches an end, so a plain read of either would hang the pass.
    ASSERT_EQ(::mkfifo(QFile::encodeName(requests() + "/" + fifo + ".json").constData(), 0600), 0);
    const QString zero = "00000000-0000-4000-8000-000000000002";
    ASSERT_TRUE(QFile::link("/dev/zero", requests() + "/" + zero + ".json"));
    const QString binary = writeRequest("00000000-0000-4000-8000-000000000003", "{\"id\":\"\xff\"}");
    const QString truncated = writeRequest("00000000-0000-4000-8000-000000000004", "{\"id\":");
    const QString otherName = writeRequest("00000000-0000-4000-8000-000000000005", requestText(newIdentifier()));
    Sandbox::writeFile(requests() + "/notes.json", "{}");
    Sandbox::writeFile(requests() + "/" + newIdentifier() + ".JSON", "{}");
    // The number is padded to 11 digits after a leading 1, so i = 7 ends in 100000000007. These
    // names sort after the five odd ones and, in practice, ahead of the random ids.
    for (int i = 0; i < 20; ++i) writeRequest(QStringLiteral("00000000-0000-4000-8000-1%1").arg(i, 11, 10, QLatin1Char('0')));
    // Without this the broken files would still be in their grace period and stay in requests.
    for (const QString& name : entries(requests())) age(requests() + "/" + name);

    QElapsedTimer timer;
    timer.start();
    const QStringList fetched = fetchedIDs();
    EXPECT_LT(timer.elapsed(), 5000) << "a pipe or device is never waited on";
    EXPECT_EQ(fetched.size(), 20) << "the files set aside do not count";
    EXPECT_EQ(fetched.first(), "00000000-0000-4000-8000-100000000000");
    // Only the five names sorted first are here. The oversize file and notes.json come later in
    // name order, and the pass ended with its twentieth request before reaching them.
    EXPECT_EQ(entries(rejected()),
              (QStringList{fifo + ".json", zero + ".json", binary + ".json", truncated + ".json", otherName + ".json"}));
    EXPECT_TRUE(QFileInfo(rejected() + "/" + zero + ".json").isSymLink()) << "the link itself moved, not its target";
    ConversationBridgeRequest answered;
    for (const QString& id : fetched) {
        answered.id = id;
        ConversationBridgeTransport::respond({}, answered, local);
    }
    EXPECT_EQ(fetchedIDs(), QStringList{exact}) << "exactly 12,000 bytes are read";
    EXPECT_TRUE(entries(rejected()).contains(oversize + ".json"));
    EXPECT_TRUE(entries(rejected()).contains("notes.json"));
    EXPECT_EQ(entries(requests()).filter(".JSON").size(), 1) << "only exact \".json\" names are looked at";
}

TEST(ConversationBridgeTransport, ARequestBeingWrittenIsLeftForALaterPass)
{
    const QString partial = writeRequest(newIdentifier(), "{\"id\":");
    EXPECT_TRUE(fetchedIDs().isEmpty());
    EXPECT_TRUE(QFile::exists(requests() + "/" + partial + ".json"));
    age(requests() + "/" + partial + ".json");
    EXPECT_TRUE(fetchedIDs().isEmpty());
    EXPECT_TRUE(QFile::exists(rejected() + "/" + partial + ".json"));
}

TEST(ConversationBridgeTransport, AnAnswerIsWrittenWholeAndPrivateBeforeItsRequestGoes)
{
    const QString id = writeRequest();
    ConversationBridgeRequest request;
    request.id = id;
    const QJsonObject payload{{"call_id", id}, {"result", QString(100'000, u'é')}, {"parallel_limit", 2}};
    ConversationBridgeTransport::respond(payload, request, local);
    const QString answer = root() + "/responses/" + id + ".json";
    EXPECT_EQ(QJsonDocument::fromJson(Sandbox::readFile(answer)).object(), payload);
    EXPECT_EQ(mode(answer), 0600);
    EXPECT_FALSE(QFile::exists(requests() + "/" + id + ".json"));
    EXPECT_EQ(entries(root() + "/responses"), QStringList{id + ".json"}) << "no temporary file left";
    for (const QString& folder : {Sandbox::home() + "/.zudev", root(), requests(), root() + "/responses"})
        EXPECT_EQ(mode(folder), 0700) << qPrintable(folder);

    // Answering again finds the request gone and writes the answer again.
    ConversationBridgeTransport::respond({{"again", true}}, request, local);
    EXPECT_TRUE(QJsonDocument::fromJson(Sandbox::readFile(answer)).object().value("again").toBool());

    // A request whose answer cannot be written stays to be read again.
    const QString blocked = writeRequest();
    // A non-empty folder at the answer's path can't be replaced by a file, so putting the answer
    // there fails.
    ASSERT_TRUE(QDir().mkpath(root() + "/responses/" + blocked + ".json/occupé"));
    request.id = blocked;
    ConversationBridgeTransport::respond(payload, request, local);
    EXPECT_TRUE(QFile::exists(requests() + "/" + blocked + ".json"));
    EXPECT_EQ(entries(root() + "/responses").size(), 2) << "its temporary file is removed";

    // An id becomes part of the answer's path, so respond takes only a UUID, even with the request
    // file present.
    request.id = "pas-un-uuid";
    writeRequest("pas-un-uuid");
    ConversationBridgeTransport::respond(payload, request, local);
    EXPECT_FALSE(QFile::exists(root() + "/responses/pas-un-uuid.json"));
}

TEST(ConversationBridgeTransport, FoldersThatOthersCouldSwapAreRefused)
{
    // Each case spoils one folder of a valid tree. Write access for the group or for others, a
    // foreign owner, or a link in place of the folder is enough for a refusal.
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"requests writable by others", [] { ::chmod(QFile::encodeName(requests()).constData(), 0777); }},
        {"the bridge root writable by the group", [] { ::chmod(QFile::encodeName(root()).constData(), 0770); }},
        {"~/.zudev writable by others", [] { ::chmod(QFile::encodeName(Sandbox::home() + "/.zudev").constData(), 0757); }},
        {"responses owned by someone else",
         [] { ASSERT_EQ(::chown(QFile::encodeName(root() + "/responses").constData(), 65534, 65534), 0); }},
        {"responses a link", [] {
             QDir(root() + "/responses").removeRecursively();
             QDir().mkpath(Sandbox::temp() + "/elsewhere");
             QFile::link(Sandbox::temp() + "/elsewhere", root() + "/responses");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Sandbox::home() + "/.zudev").removeRecursively();
        QDir(Sandbox::temp() + "/elsewhere").removeRecursively();
        const QString id = writeRequest();
        QDir().mkpath(root() + "/responses");
        c.spoil();
        // The case name drives the expectation: the prefix "responses" marks a spoiled answer
        // folder, which leaves the request readable. Keep the prefix in step when renaming a case.
        const bool readable = QString(c.name).startsWith("responses");
        EXPECT_EQ(fetchedIDs(), readable ? QStringList{id} : QStringList{});
        ConversationBridgeRequest request;
        request.id = id;
        ConversationBridgeTransport::respond({{"ok", true}}, request, local);
        EXPECT_TRUE(QFile::exists(requests() + "/" + id + ".json")) << "nothing answered";
        // Only the link case creates this folder, where an answer written through the link would
        // land. In the other cases it is missing and lists as empty.
        EXPECT_TRUE(entries(Sandbox::temp() + "/elsewhere").isEmpty());
    }
}

TEST(ConversationBridgeTransport, AnotherRootAndInvalidAliasesReachNothingElse)
{
    const QString other = Sandbox::temp() + "/bridge";
    const QString id = newIdentifier();
    Sandbox::writeFile(other + "/requests/" + id + ".json", requestText(id));
    writeRequest();
    EXPECT_EQ(fetchedIDs(other), QStringList{id});

    // The first alias would be read by ssh as an option, the second holds a space, and the third
    // is empty but present, unlike the nullopt of the local host.
    for (const char* alias : {"-oProxyCommand=touch /tmp/x", "two words", ""}) {
        const Host remote{"R", "Distant", QString(alias), "/"};
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(ConversationBridgeTransport::fetch(remote).isEmpty()) << alias;
        ConversationBridgeRequest request;
        request.id = id;
        ConversationBridgeTransport::respond({}, request, remote);
        EXPECT_LT(timer.elapsed(), 1000) << "no ssh was run for " << alias;
    }
}
