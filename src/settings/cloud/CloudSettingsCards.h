#pragma once

#include "cloud/api/CloudJSON.h"
#include "settings/cloud/CloudSettingsView.h"

#include <QFuture>
#include <QString>
#include <exception>
#include <optional>

// Small readers shared by the memory, SSH and skill cards of the cloud page.
namespace CloudSettingsCards {

// The answer of a finished request, or its failure's text in `failure`.
template <typename T>
std::optional<T> answer(QFuture<T> finished, std::optional<QString>& failure)
{
    try {
        return finished.result();
    } catch (...) {
        failure = CloudSettingsViewState::describeFailure(std::current_exception());
    }
    return std::nullopt;
}

// A member only when it holds a JSON string; every other type counts as absent.
inline std::optional<QString> text(const CloudJSON::Object& item, const QString& key)
{
    const auto found = item.constFind(key);
    if (found == item.constEnd() || found->kind() != CloudJSON::Kind::string) return std::nullopt;
    return found->stringValue();
}

// Switched on for this device only when the member is the JSON value true.
inline bool switchedOn(const CloudJSON::Object& item)
{
    const auto found = item.constFind(QStringLiteral("enabledOnThisDevice"));
    return found != item.constEnd() && found->kind() == CloudJSON::Kind::boolean && found->boolValue();
}

} // namespace CloudSettingsCards
