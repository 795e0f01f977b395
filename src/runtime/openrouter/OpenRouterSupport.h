#pragma once

#include "model/AccountModels.h"
#include "runtime/PrivateCredentialFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <optional>
#include <stop_token>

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
// What every OpenRouter key begins with, compared case-sensitively.
inline constexpr char keyPrefix[] = "sk-or-";
// The OpenRouter API key on this machine: "openrouter.key" in the credentials folder.
PrivateCredentialFile file();
// Stores the key trimmed of white space; throws OpenRouterError invalidKey, leaving the file as it
// was, when it lacks the prefix or has 15 characters or fewer, else the file's write error.
void save(const QString& key);
// The stored key exactly as saved. Throws the file's read error, OpenRouterError missingKey when
// there is no file, unavailable when its bytes are not UTF-8.
QString load();
} // namespace OpenRouterCredentialStore

namespace OpenRouterSupport {
// The API address every OpenRouter request goes below: OpenRouter's own, or the one in
// ZUDEV_OPENROUTER_BASE_URL (the agent script reads the same variable).
QUrl baseURL();
// The base address with `segments` appended to its path.
QUrl endpoint(const QStringList& segments);
// The two models always offered, the first the default.
const QList<ModelOption>& featuredModels();
} // namespace OpenRouterSupport

// One model of the text catalogue as the service lists it.
struct OpenRouterCatalogEntry {
    struct Architecture {
        std::optional<QStringList> inputModalities;
        bool operator==(const Architecture&) const = default;
    };
    QString id;
    QString name;
    std::optional<Architecture> architecture;
    std::optional<QStringList> supportedParameters;

    bool operator==(const OpenRouterCatalogEntry&) const = default;
};

// The OpenRouter HTTP API for text models. Blocking: call it off the main thread. Failures are
// OpenRouterError, HttpTransportError or, once `cancel` is requested, CancellationError.
namespace OpenRouterAPI {
inline constexpr int pageSize = 500;
inline constexpr int maximumPages = 10;
inline constexpr int timeoutMs = 15000;
inline constexpr qint64 maximumBody = 8000000;

// The tool-capable text models, featured ones first; at most ten pages are read.
QList<ModelOption> models(const QString& key, std::stop_token cancel = {});
// Returns when the key is accepted.
void validate(const QString& key, std::stop_token cancel = {});
// The featured models in their place (with the catalogue's name and efforts when it lists them),
// then the catalogue; each id once, its first occurrence kept.
QList<ModelOption> featuredMerge(const QList<ModelOption>& catalogue);

// One page's body; nothing when it is not a catalogue (a member missing or of the wrong type).
std::optional<QList<OpenRouterCatalogEntry>> decodeCatalogPage(const QByteArray& body);
// The entries that take tools, as picker options.
QList<ModelOption> toolOptions(const QList<OpenRouterCatalogEntry>& entries);
} // namespace OpenRouterAPI

namespace OpenRouterModelPreferences {
// Where the user's ticked model ids live, in the order they were ticked.
inline constexpr char enabledIDsKey[] = "zudev.openrouter.enabledModelIDs";
// No empty id, no id twice, first occurrences in order.
QStringList unique(const QStringList& ids);
// The ticked ids, or the featured ones when none are stored; never empty.
QStringList enabledIDs(const UserDefaults& defaults);
// The options of the enabled ids, in the order they were enabled; only the first enabled id is
// the default, so none is when the catalogue lacks it.
QList<ModelOption> visible(const QList<ModelOption>& options, const UserDefaults& defaults);
// Stores the ids, normalised.
void store(const QStringList& ids, UserDefaults& defaults);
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
