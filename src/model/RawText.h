#pragma once

#include <QStringView>
#include <optional>

// The enumeration whose stored form is `text`, compared exactly (letter case included);
// nullopt for any other text. Each enumeration with raw texts specialises it beside rawText().
template <typename Enumeration>
std::optional<Enumeration> fromRawText(QStringView text);
