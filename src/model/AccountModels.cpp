/*
 * Maps providers to their text and back. Parsing tries the entries of allProviders, so a provider
 * left out of that list could be written but never read back.
 */
#include "model/AccountModels.h"

QString rawText(Provider provider)
{
    switch (provider) {
    case Provider::ravev: return QStringLiteral("Ravev");
    case Provider::claude: return QStringLiteral("Claude");
    case Provider::openrouter: return QStringLiteral("OpenRouter");
    }
    return QStringLiteral("Ravev");
}

template <>
std::optional<Provider> fromRawText<Provider>(QStringView text)
{
    for (Provider provider : allProviders())
        if (text == rawText(provider)) return provider;
    return std::nullopt;
}

QList<Provider> allProviders()
{
    return {Provider::ravev, Provider::claude, Provider::openrouter};
}
