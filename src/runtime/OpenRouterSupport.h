#pragma once

#include "model/AccountModels.h"
#include "runtime/PrivateCredentialFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

class UserDefaults;

// The error of the OpenRouter services, each case with its ready-to-show French text.
class OpenRouterError : public std::exception {
public:
    enum class Kind { missingKey, invalidKey, unavailable, invalidResponse };

    explicit OpenRouterError(Kind kind);

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QByteArray m_what;
};

namespace OpenRouterCredentialStore {
// The OpenRouter API key on this machine: "openrouter.key" in the credentials folder.
PrivateCredentialFile file();
// The stored key exactly as saved. Throws the file's read error, OpenRouterError missingKey when
// there is no file, unavailable when its bytes are not UTF-8.
QString load();
} // namespace OpenRouterCredentialStore

namespace OpenRouterSupport {
// The two models always offered, the first the default.
const QList<ModelOption>& featuredModels();
} // namespace OpenRouterSupport

namespace OpenRouterModelPreferences {
// Where the user's ticked model ids live, in the order they were ticked.
inline constexpr char enabledIDsKey[] = "zudev.openrouter.enabledModelIDs";
// No empty id, no id twice, first occurrences in order.
QStringList unique(const QStringList& ids);
// The ticked ids, or the featured ones when none are stored; never empty.
QStringList enabledIDs(const UserDefaults& defaults);
// The options of the enabled ids, in the order they were enabled, the first marked default.
QList<ModelOption> visible(const QList<ModelOption>& options, const UserDefaults& defaults);
} // namespace OpenRouterModelPreferences

// The families the model pickers group OpenRouter models into; the raw text is the label shown.
enum class OpenRouterFamily { deepseek, gemini, kimi, other };

namespace OpenRouterFamilies {
// Every family, in display order.
QList<OpenRouterFamily> all();
QString rawText(OpenRouterFamily family);
std::optional<OpenRouterFamily> fromRawText(const QString& text);
// The family of a model id, by its lower-cased prefix ("deepseek/", "google/gemini-",
// "moonshotai/") or a "kimi" anywhere in it.
OpenRouterFamily category(const QString& modelID);
} // namespace OpenRouterFamilies
