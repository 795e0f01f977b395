#pragma once

#include "runtime/claude/ClaudeCredentialStore.h"

#include <QString>

// A token of the shape the Claude sign-in hands out.
inline QString validClaudeToken()
{
    const QString prefix = QString::fromUtf16(ClaudeCredentialStore::tokenPrefix);
    return prefix + QString(ClaudeCredentialStore::minimumTokenLength - prefix.size(), u'T');
}
