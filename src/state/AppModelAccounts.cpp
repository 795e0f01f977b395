/*
 * Moves an existing chat to another account of the same provider, and leaves an explanation in the
 * error text when the chat or account is unknown, the chat is archived or a reply is still in
 * progress.
 */
#include "state/AppModel.h"

bool AppModel::setExecutionAccount(const QString& accountID, const QString& threadID)
{
    const auto chat = std::find_if(m_threads.cbegin(), m_threads.cend(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    const auto account = std::find_if(m_accounts.cbegin(), m_accounts.cend(),
                                      [&](const Account& candidate) { return candidate.id == accountID; });
    const auto refuse = [this](const QString& text) {
        setErrorText(text);
        return false;
    };
    if (chat == m_threads.cend() || account == m_accounts.cend())
        return refuse(QStringLiteral("Compte ou chat introuvable."));
    if (chat->archivedAt) return refuse(QStringLiteral("Désarchive ce chat avant de changer de compte."));
    const ChatState& state = chatState(threadID);
    if (state.busy || state.completing)
        return refuse(QStringLiteral("Attends la fin de la réponse avant de changer de compte."));
    const std::optional<Account> current = this->account(*chat);
    if (!current || current->provider != account->provider)
        return refuse(QStringLiteral("Choisis un autre compte du même fournisseur pour conserver ce chat."));
    // Picking the account already in use counts as success, with no save and no model reload.
    if (current->id == account->id) return true;

    // The edits go to a copy, so the entry in m_threads is untouched until the save is attempted.
    ChatThread moved = *chat;
    moved.accountID = account->id;
    // An empty catalogue is one not loaded yet: the model stays until it is known to be missing.
    const QList<ModelOption> options = m_ravevModels.value(modelKey(account->id, moved.hostID));
    if (moved.model && !options.isEmpty()
        && std::none_of(options.begin(), options.end(),
                        [&](const ModelOption& option) { return option.id == *moved.model; }))
        moved.model.reset();
    // This has to follow the model check: the effort is validated against moved.model, which may
    // just have been reset.
    moved.reasoningEffort = validatedReasoningEffort(moved.reasoningEffort, moved.model, account->id, moved.hostID);
    if (!saveAndPublishThread(moved)) return false;
    loadRavevModels(account->id, moved.hostID);
    return true;
}
