#include "deskhand/KeyNames.h"

#include <X11/keysym.h>
#include <array>
#include <utility>

namespace deskhand {

std::optional<quint32> keyCode(const QString& name)
{
    static const std::array<std::pair<const char*, quint32>, 9> named{{
        {"return", XK_Return},
        {"tab", XK_Tab},
        {"space", XK_space},
        {"delete", XK_BackSpace}, // the key that deletes backward
        {"escape", XK_Escape},
        {"left", XK_Left},
        {"right", XK_Right},
        {"down", XK_Down},
        {"up", XK_Up},
    }};
    for (const auto& [text, keysym] : named)
        if (name == QLatin1String(text)) return keysym;
    if (name.size() != 1) return std::nullopt;
    const char16_t c = name.front().unicode();
    // Latin letters and digits have the keysym of their code.
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return quint32(c);
    return std::nullopt;
}

} // namespace deskhand
