/*
 * Checks which field values make a cloud SSH route valid, what loading its JSON file keeps or
 * drops, and what a save leaves on disk. The table tests change one detail of an accepted input
 * per row, so a failing row names the rule that moved. The file tests write below the sandbox
 * folder, then compare raw bytes, parsed routes or permission bits. A save can also be split in
 * two: prepareSave() fixes its place in the order of requests, and calling the returned step does
 * the write, so the two moments are tested apart.
 */
#include "model/ZudevError.h"
#include "runtime/CloudSSHRoutes.h"
#include "runtime/Utilities.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Shared by nearly every route below, in the hyphenated form the validity test requires; the same
// digits without hyphens are refused there.
const QString id = QStringLiteral("11111111-2222-3333-4444-555555555555");

TEST(CloudSSHRouteValidity, EachTextKeepsToItsCharactersAndLength)
{
    // The last three members, username, proxyJump and netbirdPeer, are optional. Left unset they
    // are valid; set to an empty string they are not, as the three "empty" rows show. Code that
    // fills a route must therefore leave an absent value unset instead of storing "".
    const CloudSSHRoute plain{id, QStringLiteral("h"), 22, {}, {}, {}};
    const struct {
        const char* name;
        std::function<void(CloudSSHRoute&)> change;
        bool valid;
    } cases[] = {
        {"plain", [](CloudSSHRoute&) {}, true},
        {"upper-case id", [](CloudSSHRoute& r) { r.id = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"); }, true},
        {"id without hyphens", [](CloudSSHRoute& r) { r.id = QStringLiteral("11111111222233334444555555555555"); }, false},
        {"host of 255", [](CloudSSHRoute& r) { r.host = QString(255, u'h'); }, true},
        {"host of 256", [](CloudSSHRoute& r) { r.host = QString(256, u'h'); }, false},
        {"host address and port", [](CloudSSHRoute& r) { r.host = QStringLiteral("fe80::1.example-2"); }, true},
        {"host with leading -", [](CloudSSHRoute& r) { r.host = QStringLiteral("-oProxyCommand"); }, false},
        {"host with a space", [](CloudSSHRoute& r) { r.host = QStringLiteral("a b"); }, false},
        {"host with _", [](CloudSSHRoute& r) { r.host = QStringLiteral("a_b"); }, false},
        {"host with é", [](CloudSSHRoute& r) { r.host = QStringLiteral("hé"); }, false},
        {"port 0", [](CloudSSHRoute& r) { r.port = 0; }, false},
        {"port 65535", [](CloudSSHRoute& r) { r.port = 65535; }, true},
        {"port 65536", [](CloudSSHRoute& r) { r.port = 65536; }, false},
        {"user with _ and .", [](CloudSSHRoute& r) { r.username = QStringLiteral("deploy_1.x"); }, true},
        {"user of 100", [](CloudSSHRoute& r) { r.username = QString(100, u'u'); }, true},
        {"user of 101", [](CloudSSHRoute& r) { r.username = QString(101, u'u'); }, false},
        {"user empty", [](CloudSSHRoute& r) { r.username = QString(); }, false},
        {"user with leading -", [](CloudSSHRoute& r) { r.username = QStringLiteral("-l"); }, false},
        {"user with @", [](CloudSSHRoute& r) { r.username = QStringLiteral("a@b"); }, false},
        {"jump list", [](CloudSSHRoute& r) { r.proxyJump = QStringLiteral("ops@bastion:2222,inner"); }, true},
        {"jump empty", [](CloudSSHRoute& r) { r.proxyJump = QString(); }, false},
        {"jump with a space", [](CloudSSHRoute& r) { r.proxyJump = QStringLiteral("a b"); }, false},
        {"peer", [](CloudSSHRoute& r) { r.netbirdPeer = QStringLiteral("peer-1.netbird"); }, true},
        {"peer with _", [](CloudSSHRoute& r) { r.netbirdPeer = QStringLiteral("peer_1"); }, false},
        {"peer empty", [](CloudSSHRoute& r) { r.netbirdPeer = QString(); }, false},
    };
    for (const auto& c : cases) {
        // Each row edits a fresh copy. Without it the first invalid row would spoil all the rows
        // after it.
        CloudSSHRoute route = plain;
        c.change(route);
        EXPECT_EQ(route.isValid(), c.valid) << c.name;
    }
}

TEST(CloudSSHRoutesFile, LoadKeepsOnlyValidRoutes)
{
    const QString path = Sandbox::temp() + QStringLiteral("/routes.json");
    // One reason for refusal per route: a port above 65535, a peer containing "_", and a username
    // that is present but empty. The ids are equal, so a dropped route must not use up the id of
    // the valid one that follows.
    Sandbox::writeFile(path, QStringLiteral(R"([{"id":"%1","host":"h","port":70000},
        {"id":"%1","host":"h","port":22,"netbirdPeer":"a_b"},
        {"id":"%1","host":"h","port":22,"username":""},
        {"id":"%1","host":"kept","port":22}])").arg(id).toUtf8());
    // The parentheses around the expected list are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(CloudSSHRoutes::load(path), (QList<CloudSSHRoute>{{id, QStringLiteral("kept"), 22, {}, {}, {}}}));
}

// A port that is an integer out of range drops its own route; a port that is no integer at all
// makes the file unreadable, as any other malformed route does.
TEST(CloudSSHRoutesFile, APortOutOfRangeDropsOnlyItsRoute)
{
    const QString path = Sandbox::temp() + QStringLiteral("/routes.json");
    const CloudSSHRoute first{id, QStringLiteral("first"), 22, {}, {}, {}};
    const CloudSSHRoute last{id, QStringLiteral("last"), 2222, {}, {}, {}};
    // What counts is the value of the number, not its spelling: 22.0 is accepted as 22, and 1e10
    // is an integer merely out of range. The check has to come before any narrowing to int,
    // because 3000000000 does not fit in 32 bits. 22.5, a quoted "22", null and a missing member
    // are not integers, so they cost the whole list.
    const struct {
        const char* port; // the member as written, or nullptr for none
        std::optional<int> kept; // the port of the middle route when it stays
        bool fileKept;
    } cases[] = {
        {"0", {}, true},
        {"1", 1, true},
        {"65535", 65535, true},
        {"22.0", 22, true},
        {"65536", {}, true},
        {"70000", {}, true},
        {"3000000000", {}, true},
        {"1e10", {}, true},
        {"1e300", {}, true},
        {"-1", {}, true},
        {"-3000000000", {}, true},
        {"22.5", {}, false},
        {"\"22\"", {}, false},
        {"null", {}, false},
        {nullptr, {}, false},
    };
    for (const auto& c : cases) {
        // For the nullptr row the text is empty, so "%2" vanishes and the middle route has no port
        // member at all.
        const QString port = c.port ? QStringLiteral(",\"port\":") + QLatin1String(c.port) : QString();
        Sandbox::writeFile(path, QStringLiteral(R"([{"id":"%1","host":"first","port":22},
            {"id":"%1","host":"middle"%2},
            {"id":"%1","host":"last","port":2222}])").arg(id, port).toUtf8());
        QList<CloudSSHRoute> expected;
        // An unreadable file gives an empty list, not an exception. When the file is readable, the
        // neighbours stay in file order although they share one id: load() does not reject
        // duplicates, while save() does.
        if (c.fileKept) {
            expected.append(first);
            if (c.kept) expected.append({id, QStringLiteral("middle"), *c.kept, {}, {}, {}});
            expected.append(last);
        }
        EXPECT_EQ(CloudSSHRoutes::load(path), expected) << (c.port ? c.port : "no port");
    }
}

// Gives 0 when the path can't be examined, which no expected mode equals, so a missing file fails
// the comparison. The mask also keeps the set-id and sticky bits, so a stray one would be noticed.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(CloudSSHRoutesFile, SaveWritesAPrivateFileInOneStep)
{
    const QString folder = Sandbox::temp() + QStringLiteral("/Zudev");
    const QString path = folder + QStringLiteral("/cloud-ssh-routes.json");
    const QList<CloudSSHRoute> routes{
        {id, QStringLiteral("h.example"), 2222, QStringLiteral("u"), QStringLiteral("j"), QStringLiteral("p")},
        {QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), QStringLiteral("10.0.0.7"), 22, {}, {}, {}}};
    CloudSSHRoutes::save(routes, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exact bytes are compared: compact JSON, members in a fixed order, and no member for an
    // unset optional, as the second route shows.
    EXPECT_EQ(file.readAll(),
              QStringLiteral(R"([{"id":"%1","host":"h.example","port":2222,"username":"u","proxyJump":"j","netbirdPeer":"p"},)"
                             R"({"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","host":"10.0.0.7","port":22}])")
                  .arg(id)
                  .toUtf8());
    file.close();
    EXPECT_EQ(CloudSSHRoutes::load(path), routes);

    // An existing folder is made private again; an empty list is "[]".
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    CloudSSHRoutes::save({}, path);
    EXPECT_EQ(Sandbox::readFile(path), "[]");
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(path), mode_t(0600));

    // Refused lists leave the file as it was.
    CloudSSHRoutes::save(routes.mid(0, 1), path);
    // A non-empty file is needed here; after the "[]" above, a refused save that emptied the list
    // would go unnoticed.
    const QByteArray before = Sandbox::readFile(path);
    CloudSSHRoute sameAlias = routes[0];
    sameAlias.id = id.toUpper();
    CloudSSHRoute invalid = routes[1];
    invalid.username = QString();
    // The first list holds two routes that are valid one by one but have the same id, so the list
    // as a whole is checked too. The second holds a single invalid route.
    for (const QList<CloudSSHRoute>& refused : {QList<CloudSSHRoute>{routes[0], sameAlias}, QList<CloudSSHRoute>{invalid}}) {
        try {
            CloudSSHRoutes::save(refused, path);
            // Reached only if save() returns normally. ADD_FAILURE does not leave the test, so the
            // file is still compared afterwards.
            ADD_FAILURE() << "saved";
        } catch (const ZudevError& error) {
            EXPECT_EQ(error.errorDescription(), QStringLiteral("Alias SSH invalide."));
        }
        EXPECT_EQ(Sandbox::readFile(path), before);
    }
}

TEST(CloudSSHRoutesFile, AnEarlierSaveThatRunsLateWritesNothing)
{
    const QString path = Sandbox::temp() + QStringLiteral("/Zudev/cloud-ssh-routes.json");
    const QList<CloudSSHRoute> first{{id, QStringLiteral("first.example"), 22, {}, {}, {}}};
    const QList<CloudSSHRoute> second{{id, QStringLiteral("second.example"), 22, {}, {}, {}}};

    // A refresh's write waits on a worker while a sign-out empties the file.
    const std::function<bool()> late = CloudSSHRoutes::prepareSave(first, path);
    // Asked second but run first. Its true result means it wrote, and the older step must then
    // yield whenever it gets to run.
    EXPECT_TRUE(CloudSSHRoutes::prepareSave({}, path)());
    // Being overtaken is a normal outcome, reported by false and not by an exception.
    EXPECT_FALSE(late());
    EXPECT_EQ(Sandbox::readFile(path), "[]");

    // Steps run in the order asked both write; the file ends as last asked.
    const std::function<bool()> one = CloudSSHRoutes::prepareSave(first, path);
    EXPECT_TRUE(one());
    EXPECT_EQ(CloudSSHRoutes::load(path), first);
    EXPECT_TRUE(CloudSSHRoutes::prepareSave(second, path)());
    EXPECT_EQ(CloudSSHRoutes::load(path), second);

    // A refused list throws from its step and leaves the file.
    CloudSSHRoute invalid = first[0];
    invalid.port = 0;
    // Preparing an invalid list must succeed: this line is outside EXPECT_THROW, so an exception
    // here would fail the test. The error belongs to the moment the step runs.
    const std::function<bool()> refused = CloudSSHRoutes::prepareSave({invalid}, path);
    EXPECT_THROW(refused(), ZudevError);
    EXPECT_EQ(CloudSSHRoutes::load(path), second);
}

} // namespace
