#include "runtime/CloudSSHRoutes.h"
#include "platform/Paths.h"
#include "runtime/Utilities.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
QStringList fixed(int connectTimeout)
{
    return {"-o", "BatchMode=yes", "-o", "AddKeysToAgent=no", "-o", "NumberOfPasswordPrompts=0", "-o",
            QStringLiteral("ConnectTimeout=%1").arg(connectTimeout)};
}

QStringList sharing()
{
    return {"-o", "ControlMaster=auto", "-o", "ControlPersist=300", "-o",
            "ControlPath=" + cachesDirectory() + "/SSH/%C"};
}

const QStringList noSharing{"-o", "ControlMaster=no", "-o", "ControlPath=none", "-o", "ControlPersist=no"};
const QStringList keepAlive{"-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=12"};

void writeRoutes(const QByteArray& json)
{
    Sandbox::writeFile(cloudSSHRoutesPath(), json);
}
} // namespace

TEST(ZudevSSHArguments, BuildsTheFixedOptionLists)
{
    struct Case {
        const char* name;
        QStringList actual;
        QStringList expected;
    };
    const Case cases[] = {
        {"shared connection, no keep-alive", zudevSSHArguments("box", "echo ok", false, 8, false, true),
         QStringList{"-T"} + fixed(8) + sharing() + QStringList{"box", "echo ok"}},
        {"no sharing, keep-alive", zudevSSHArguments("box", "echo ok", false, 8, true, false),
         QStringList{"-T"} + fixed(8) + noSharing + keepAlive + QStringList{"box", "echo ok"}},
        {"terminal, empty command last", zudevSSHArguments("box", "", true, 15, true, true),
         QStringList{"-tt"} + fixed(15) + sharing() + keepAlive + QStringList{"box", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(cachesDirectory() + "/SSH").constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(ZudevSSHArguments, LeavesSharingToTheUserWhenTheSocketFolderIsUnusable)
{
    // A file where the folder should be.
    Sandbox::writeFile(cachesDirectory() + "/SSH", "not a folder");
    EXPECT_EQ(zudevSSHArguments("box", "true", false, 3, false, true),
              (QStringList{"-T"} + fixed(3) + QStringList{"box", "true"}));

    // A caches folder so deep that a socket path would pass the kernel's limit.
    const QString deep = Sandbox::root() + "/" + QString(70, u'd');
    qputenv("XDG_CACHE_HOME", QFile::encodeName(deep));
    EXPECT_EQ(zudevSSHArguments("box", "true", false, 3, false, true),
              (QStringList{"-T"} + fixed(3) + QStringList{"box", "true"}));
}

TEST(ZudevSSHArguments, ResolvesCloudRoutes)
{
    writeRoutes(R"([
        {"id": "11111111-2222-3333-4444-555555555555", "host": "first.example", "port": 22},
        {"id": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "host": "10.0.0.7", "port": 2222, "username": "deploy"},
        {"id": "99999999-8888-7777-6666-555555555555", "host": "inner", "port": 22, "username": "ops",
         "proxyJump": "bastion", "netbirdPeer": "peer"}
    ])");
    struct Case {
        const char* name;
        QString alias;
        QStringList route;
        QString destination;
    };
    const Case cases[] = {
        {"port 22 adds nothing", "zudev-cloud-11111111222233334444555555555555", {}, "first.example"},
        {"upper-case id, port and user", "zudev-cloud-aaaaaaaabbbbccccddddeeeeeeeeeeee", {"-p", "2222", "-l", "deploy"},
         "10.0.0.7"},
        {"user and jump host", "zudev-cloud-99999999888877776666555555555555", {"-l", "ops", "-J", "bastion"}, "inner"},
        {"no such route", "zudev-cloud-00000000000000000000000000000000", {}, "zudev-cloud-00000000000000000000000000000000"},
        {"an ordinary alias is never looked up", "first.example", {}, "first.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zudevSSHArguments(c.alias, "cmd", false, 7, false, false),
                  (QStringList{"-T"} + fixed(7) + c.route + noSharing + QStringList{c.destination, "cmd"}));
    }
}

TEST(CloudSSHRoutes, LoadsOnlyRoutesThatPassTheChecks)
{
    const QString path = Sandbox::temp() + "/routes.json";
    const QString id = "11111111-2222-3333-4444-555555555555";
    auto route = [&](const QString& members) {
        return QStringLiteral(R"({"id": "%1", %2})").arg(id, members);
    };
    struct Case {
        const char* name;
        QString json;
        QList<CloudSSHRoute> expected;
    };
    const CloudSSHRoute plain{id, "h", 22, {}, {}, {}};
    const Case cases[] = {
        {"all members", "[" + route(R"("host": "h", "port": 22, "username": "u", "proxyJump": "j", "netbirdPeer": "n")") + "]",
         {{id, "h", 22, "u", "j", "n"}}},
        {"null optionals", "[" + route(R"("host": "h", "port": 22, "username": null)") + "]", {plain}},
        {"id not a UUID", R"([{"id": "abc", "host": "h", "port": 22}])", {}},
        {"host empty", "[" + route(R"("host": "", "port": 22)") + "]", {}},
        {"host of 256 characters", "[" + route(QStringLiteral(R"("host": "%1", "port": 22)").arg(QString(256, u'h'))) + "]", {}},
        {"host like an option", "[" + route(R"("host": "-oProxyCommand=x", "port": 22)") + "]", {}},
        {"user like an option", "[" + route(R"("host": "h", "port": 22, "username": "-l")") + "]", {}},
        {"jump like an option", "[" + route(R"("host": "h", "port": 22, "proxyJump": "-J")") + "]", {}},
        {"port 0", "[" + route(R"("host": "h", "port": 0)") + "]", {}},
        {"port 65536", "[" + route(R"("host": "h", "port": 65536)") + "]", {}},
        {"refused entries are skipped, others kept",
         "[" + route(R"("host": "-x", "port": 22)") + "," + route(R"("host": "h", "port": 22)") + "]", {plain}},
        {"a fractional port spoils the file", "[" + route(R"("host": "h", "port": 22.5)") + "]", {}},
        {"a missing host spoils the file", "[" + route(R"("port": 22)") + "," + route(R"("host": "h", "port": 22)") + "]", {}},
        {"an object, not an array", route(R"("host": "h", "port": 22)"), {}},
        {"not JSON", "routes", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox::writeFile(path, c.json.toUtf8());
        EXPECT_EQ(CloudSSHRoutes::load(path), c.expected);
    }
    EXPECT_EQ(CloudSSHRoutes::load(Sandbox::temp() + "/missing.json"), QList<CloudSSHRoute>());
}

TEST(ValidSSHAlias, RefusesWhatSshCouldReadAsAnOption)
{
    struct Case {
        QString alias;
        bool valid;
    };
    const Case cases[] = {
        {"", false},          {"-oProxyCommand=touch /tmp/x", false}, {"my host", false}, {"host\n", false},
        {"a\tb", false},      {QStringLiteral("a\u00A0b"), false},    {"build-01.example.com", true},
        {"zudev-cloud-abc", true}, {"user@host", true},
    };
    for (const Case& c : cases) EXPECT_EQ(validSSHAlias(c.alias), c.valid) << qPrintable(c.alias);
}

TEST(ShellQuoting, RemotePathExpressionExpandsOnlyTheHomeFolder)
{
    struct Case {
        QString path;
        QString expression;
    };
    const Case cases[] = {
        {"/srv/app", "'/srv/app'"},
        {"~", "\"$HOME\""},
        {"~/", "\"$HOME\"/''"},
        {"~/.zudev/profiles", "\"$HOME\"/'.zudev/profiles'"},
        {"~/it's", "\"$HOME\"/'it'\\''s'"},
        {"~user/x", "'~user/x'"},
        {"it's $(x)", "'it'\\''s $(x)'"},
    };
    for (const Case& c : cases) EXPECT_EQ(remotePathExpression(c.path), c.expression) << qPrintable(c.path);
}

TEST(DiscoveredSSHAliases, ReadsHostLinesOfTheUsersConfiguration)
{
    EXPECT_EQ(discoveredSSHAliases(), QStringList());
    Sandbox::writeFile(Sandbox::home() + "/.ssh/config",
                       "Host alpha beta *.corp\n"
                       "    HostName alpha.example\n"
                       "\n"
                       "HOST gamma\r\n"
                       "\tHost  delta ?x !neg\n"
                       "Hostname nothing\n"
                       "Host=equals\n"
                       "Match host alpha\n"
                       "Host alpha\n");
    EXPECT_EQ(discoveredSSHAliases(), (QStringList{"alpha", "beta", "gamma", "delta", "!neg", "alpha"}));
}

class RemoteSSH : public SshTest {};

TEST_F(RemoteSSH, RunsThroughTheAliasAndSharesOneConnection)
{
    const QStringList first = zudevSSHArguments(SshServer::alias(), "echo ok", false, 8, false, true);
    EXPECT_EQ(runShort("/usr/bin/ssh", first, std::nullopt, 30), (ShortRunResult{0, "ok"}));

    // The master is up: ssh -O check on the same socket reports it.
    QStringList check = first.mid(0, first.size() - 2);
    check << "-O" << "check" << SshServer::alias();
    const ShortRunResult master = runShort("/usr/bin/ssh", check, std::nullopt, 10);
    EXPECT_EQ(master.status, 0) << qPrintable(master.output);
    EXPECT_TRUE(master.output.contains("Master running")) << qPrintable(master.output);

    const ShortRunResult second =
        runShort("/usr/bin/ssh", zudevSSHArguments(SshServer::alias(), "echo ok; echo $PPID", false, 8, true, true),
                 std::nullopt, 30);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.output.startsWith("ok\n")) << qPrintable(second.output);
    EXPECT_EQ(QDir(cachesDirectory() + "/SSH").entryList(QDir::System | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(RemoteSSH, UnreachableHostReportsSshsFailure)
{
    const ShortRunResult result =
        runShort("/usr/bin/ssh", zudevSSHArguments(SshServer::closedAlias(), "echo ok", false, 3, false, false), std::nullopt, 30);
    EXPECT_EQ(result.status, 255);
}
