#pragma once

#include "state/chats/AttachmentCopyQueue.h"

#include <QCoreApplication>

// Lets the attachment copies asked for so far land on the main thread.
inline void settleAttachmentCopies()
{
    AttachmentCopyQueue::waitForDone();
    QCoreApplication::processEvents();
}
