#pragma once

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

// The shared test sshd (tests/fixtures/sshd/start): 127.0.0.1, key login only, for the local
// user zudev-test, reached as the ssh alias "zudev-test" exactly like a user's own alias.
// Remote tests belong to suites named Remote… (labelled "ssh" in CTest) and derive from SshTest.
namespace SshServer {
QString alias();       // "zudev-test"
QString closedAlias(); // "zudev-test-closed": 127.0.0.1 on a port nothing listens on
QString user();       // "zudev-test"
QString home();       // the remote user's home folder
QString identityFile(); // the client key, for tests that build an alias of their own

// Starts the server, or reuses the one already running; a fatal failure of the current test
// when it cannot start (never a silent skip).
void require();

struct Result {
    int status = -1;
    QByteArray output; // standard output and error
};
// Runs `command` with /bin/sh as the remote user, on this machine, without ssh.
Result runAsUser(const QString& command);

// Writes a file as the remote user, making its folder (a fatal failure when it cannot).
void writeFile(const QString& path, const QByteArray& bytes);
bool exists(const QString& path);

// Installs the fake agent `name` of tests/fixtures/agents in /usr/games: on sshd's default search
// path (/usr/local/bin:/usr/bin:/bin:/usr/games) and the one folder of this machine that the local
// executable lookup never reads, so local tests still see no agent. One shared copy serves every
// test; each finds its scenario in its own account's profile.
void installAgent(const QString& name);

// Kills this process's own ssh child that runs the remote verb `verb` for chat `threadID`, as a
// dropped connection would end it.
bool killOwnConnection(const QString& verb, const QString& threadID);

// Closes the shared ssh connections this test opened under its own cache folder.
void closeMasterConnections();
} // namespace SshServer

class SshTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(SshServer::require()); }
    void TearDown() override { SshServer::closeMasterConnections(); }
};
