#pragma once

#include "model/AccountModels.h"
#include "state/teams/AgentTeams.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// What an agent asks of Zudev through one request file of the bridge folder.
struct ConversationBridgeRequest {
    QString id;
    QString kind;
    QString sourceThreadID;
    QString sourceMessageID;
    std::optional<QString> query;
    std::optional<QString> target;
    std::optional<QString> prompt;
    std::optional<QString> context;
    std::optional<QString> callID;
    std::optional<QString> teamID;
    std::optional<QString> title;
    std::optional<QString> rationale;
    std::optional<QList<AgentTeamMemberSpec>> members;
    std::optional<QString> parentID;
    std::optional<QString> name;
    std::optional<QString> role;
    std::optional<QString> task;

    // The four required keys must be texts; the others absent, null or of their type. Any
    // other shape (not JSON, not an object, a wrong type, a member without its three texts)
    // gives nothing.
    static std::optional<ConversationBridgeRequest> decode(const QByteArray& json);

    bool operator==(const ConversationBridgeRequest&) const = default;
};

// A request with the machine whose bridge folder held it.
struct ConversationBridgeEnvelope {
    Host host;
    ConversationBridgeRequest request;

    bool operator==(const ConversationBridgeEnvelope&) const = default;
};

// Reads the request files of one machine and writes answers back: "requests" and "responses"
// under ~/.zudev/chat-bridge, on this machine or over ssh. Stateless; blocking; any thread.
//
// The folders (.zudev, chat-bridge and the ones inside) are kept 0700, and a level that is a
// link, not a folder, someone else's or writable by others makes the machine yield nothing:
// whoever could swap it could forge requests or read the answers. Files that can never be accepted (not a regular file,
// too large, not UTF-8, not a request named by its id) are moved into "rejected" beside
// "requests", so they neither stall a pass nor hold later requests back.
namespace ConversationBridgeTransport {
constexpr qint64 maximumRequestBytes = 12000;
constexpr int requestsPerPass = 20;
// A file this recent that fails to decode may still be being written: it is left for a later pass.
constexpr double writeGraceSeconds = 5;

// ~/.zudev/chat-bridge of the current home folder (read at each call: the home may change).
QString root();

// The request a candidate file holds, or nothing: the name must be the request's id (a UUID,
// either letter case, no braces) followed by ".json".
std::optional<ConversationBridgeRequest> accept(const QString& fileName, const QByteArray& text);

// The accepted requests of the machine, at most 20, in file-name order. `localRoot` replaces
// root() on this machine. Never fails: a problem yields fewer envelopes.
QList<ConversationBridgeEnvelope> fetch(const Host& host, const std::optional<QString>& localRoot = std::nullopt);

// Writes `payload` as the request's answer (mode 0600, whole or not at all) and only then
// removes the request file. Never fails outward: a request left in place is read again.
void respond(const QJsonObject& payload, const ConversationBridgeRequest& request, const Host& host,
             const std::optional<QString>& localRoot = std::nullopt);

// The Python program that does the same on a remote machine: verbs "list", "respond <name>"
// (the answer on standard input) and "reject <name>…".
const QString& remoteScript();
} // namespace ConversationBridgeTransport
