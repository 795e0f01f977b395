#pragma once

#include "runtime/Runtime.h"

#include <QJsonObject>
#include <optional>

// What one typed JSON line of the OpenRouter agent script says: an event to pass on, or the
// text the turn fails with. A line of an unknown type, or without the text it needs, says nothing.
struct OpenRouterLine {
    std::optional<RuntimeEvent> event;
    std::optional<QString> errorText;
};

// Timeline details keep at most this many characters plus an ellipsis; titles are cut by
// timelineTitle.
inline constexpr int openRouterDetailLimit = 12000;

OpenRouterLine readOpenRouterLine(const QJsonObject& object);
