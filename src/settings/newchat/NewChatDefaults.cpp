/*
 * Takes the proposals from one source only: when a chat is given, the selected machine is not
 * consulted for gaps.
 */
#include "settings/newchat/NewChatDefaults.h"

NewChatDefaults::NewChatDefaults(const std::optional<ChatThread>& thread, const std::optional<Host>& selectedHost)
{
    if (thread) {
        accountID = thread->accountID;
        hostID = thread->hostID;
        directory = thread->workDirectory;
    } else if (selectedHost) {
        hostID = selectedHost->id;
        directory = selectedHost->workDirectory;
    }
}
