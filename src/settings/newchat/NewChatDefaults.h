#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"

#include <QString>
#include <optional>

// What the new-chat sheet proposes when it opens from a chat or a machine: the chat's account,
// machine and folder, else the machine's id and work folder, else nothing.
struct NewChatDefaults {
    std::optional<QString> accountID;
    std::optional<QString> hostID;
    std::optional<QString> directory;

    NewChatDefaults(const std::optional<ChatThread>& thread, const std::optional<Host>& selectedHost);
};
