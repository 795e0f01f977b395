#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace deskhand {

// The keysym of a key name the "key" tool knows (already lower-cased): the nine named keys,
// then a single letter a-z or digit 0-9; nothing for every other name.
std::optional<quint32> keyCode(const QString& name);

} // namespace deskhand
