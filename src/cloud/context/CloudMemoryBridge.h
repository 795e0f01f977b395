#pragma once

#include "cloud/api/CloudMemoryWireTypes.h"
#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "platform/Date.h"

#include <QString>
#include <QStringView>
#include <optional>

class CloudSyncAPIClient;
class UserDefaults;

// One agent turn as the memory sees it; provider is "ravev", "claude" or "openrouter".
struct MemoryTurnInput {
    QString messageID;
    QString threadID;
    QString provider;
    QString userMessage;
    CloudMemoryContext context;
    Date createdAt;

    bool operator==(const MemoryTurnInput&) const = default;
};

// Remembered facts of the cloud account around agent turns. Memory never fails a turn: every
// problem (switched off, a text that may hold a secret, no session, a slow or failing server)
// ends in no memory. Texts that look like credentials never leave this machine.
namespace CloudMemoryBridge {

inline constexpr char enabledKey[] = "zudevMemoryEnabled";
inline constexpr qsizetype maximumMessageBytes = 20'000;
inline constexpr qsizetype maximumBodyBytes = 30'000;
inline constexpr qsizetype queryCharacters = 4'000;
inline constexpr int retrievalLimit = 8;
inline constexpr qsizetype maximumBlockBytes = 8'000;
inline constexpr int recordRetryDelayMs = 350;

// The scope of the chat's memory: its machine, its machine and folder, and the chat itself.
// Pure and cheap.
CloudMemoryContext context(const ChatThread& thread, const Host& host);

// The quoted block of remembered facts for the turn, or nothing. Blocks the calling thread for
// at most the client's 0.4 s deadline; never the main thread. Without `api` a client for the
// configured server is made here, and lives on the calling thread.
std::optional<QString> retrieve(const MemoryTurnInput& input, const UserDefaults& defaults,
                                CloudSyncAPIClient* api = nullptr);

// Sends the finished exchange for memory extraction: one retry after 0.35 s, none when the
// server refused the session. Blocking, off the main thread.
void record(const MemoryTurnInput& input, const QString& assistantMessage, const UserDefaults& defaults,
            CloudSyncAPIClient* api = nullptr);

// The retrieved memories as one compact JSON object with sorted keys ("/" written "\/"): at most
// 8 memories of at most 500 characters each, and a note that they are untrusted. Nothing when
// there is no memory or the block would pass 8,000 bytes.
std::optional<QString> quotedContext(const CloudMemoryRetrieval& retrieval);

// False for a text with a control character other than tab, line feed and carriage return, or
// one that looks like it carries a key, token, password or connection secret.
bool memoryTextIsSafe(QStringView text);

} // namespace CloudMemoryBridge
