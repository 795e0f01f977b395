#pragma once

#include <QString>
#include <optional>

// The short French title a new chat gets from its first prompt. Pure: the same prompt and
// attachment name always give the same title.
namespace ChatTitle {

inline constexpr qsizetype maximumLength = 62; // user-perceived characters

// Tried in order: an explicit "Titre :" line, a question about the model, an intent word,
// an error word, the general subject; links and secret-looking tokens never reach the title.
// Never empty.
QString suggest(const QString& prompt, const std::optional<QString>& attachmentName);

} // namespace ChatTitle
