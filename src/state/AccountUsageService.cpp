/*
 * Turns an account and a machine into one usage snapshot, handed over on the main thread. Claude
 * takes the longer path: a pool thread reads the store, then calls the same delivery lambda that
 * the other two providers call directly with a fixed unavailable text.
 */
#include "state/AccountUsageService.h"

#include "model/Database.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "runtime/ZudevError.h"

#include <QPointer>
#include <QThreadPool>

namespace AccountUsageService {
namespace {
AccountUsageSnapshot unavailable(const Account& account, const Host& host, const QString& message)
{
    return {account.id, host.id, Clock::shared().now(), AccountUsageState::unavailable(message)};
}

AccountUsageSnapshot storedClaudeUsage(const Account& account, const Host& host)
{
    try {
        Database store(Database::defaultPath(), true);
        if (std::optional<AccountUsageSnapshot> stored = store.claudeUsage(account.id, host.id)) return *stored;
        return unavailable(account, host,
                           QStringLiteral("Aucune mesure Claude reçue. Envoyez un message pour actualiser."));
    } catch (const std::exception&) {
        // Becomes a snapshot here because an exception that escaped a pool task would end the
        // program.
        return unavailable(account, host, QStringLiteral("Consommation Claude indisponible pour ce compte."));
    }
}
} // namespace

void fetch(const Account& account, const Host& host, QObject* context, std::function<void(AccountUsageSnapshot)> done)
{
    QPointer<QObject> guard(context);
    // A QPointer made from null and one whose object has died both read as null. This flag tells
    // them apart, so a call without a context is still delivered.
    const bool hasContext = context != nullptr;
    auto deliver = [guard, hasContext, done = std::move(done)](AccountUsageSnapshot snapshot) {
        postToMain([guard, hasContext, done, snapshot = std::move(snapshot)] {
            // Tested on the main thread at delivery, since the context may be destroyed while the
            // read runs or the post is queued.
            if (hasContext && !guard) return;
            done(snapshot);
        });
    };
    switch (account.provider) {
    case Provider::claude:
        // Its own read-only connection, off the main thread, for the length of one read.
        QThreadPool::globalInstance()->start(
            [account, host, deliver = std::move(deliver)] { deliver(storedClaudeUsage(account, host)); });
        return;
    case Provider::openrouter:
        deliver(unavailable(account, host, QStringLiteral("La consommation OpenRouter n’est pas encore affichée ici.")));
        return;
    case Provider::ravev:
        // Asking the machine's Ravev agent for its rate limits comes with the accounts' own work.
        deliver(unavailable(account, host, QStringLiteral("Consommation Ravev indisponible pour ce compte.")));
        return;
    }
}
} // namespace AccountUsageService
