/*
 * Runs the OpenRouter settings page: the key being edited, the model catalogue and the ids enabled
 * for use. Opening the page reads the stored key and ids and, if there is a key, fetches the
 * catalogue on a pool thread; the answer is applied on the main thread. Saving or clearing the key
 * first changes the credential store, then the page's own state, then the OpenRouter accounts of
 * the app model. Family and search text filter the catalogue into rows, while toggles change the
 * enabled ids and store them at once. Outcomes share one status text, so a later one replaces an
 * earlier one.
 */
#include "settings/openrouter/OpenRouterSettingsView.h"

#include "app/ZudevLocalization.h"
#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "platform/TextFolding.h"
#include "platform/UserDefaults.h"
#include "state/AppModel.h"

#include <QThreadPool>

namespace {
// The key file's text as stored, or empty when it cannot be read, is absent or is not text.
QString storedKey()
{
    try {
        return OpenRouterCredentialStore::load();
    } catch (const std::exception&) {
        return {};
    }
}
} // namespace

OpenRouterSettingsViewState::OpenRouterSettingsViewState(QObject* parent)
    : QObject(parent), m_enabledIDs(OpenRouterModelPreferences::enabledIDs(UserDefaults::shared()))
{
    // The featured models serve as the catalogue until a fetch succeeds.
    setCatalog(OpenRouterSupport::featuredModels());
}

// Fills three lists that share their indices: entry i of the families and of the search texts
// describes entry i of the catalogue. They must be replaced together, since familyModels() reads
// all three by one index. Folding the texts here spares doing it for each search.
void OpenRouterSettingsViewState::setCatalog(const QList<ModelOption>& catalog)
{
    m_catalog = catalog;
    m_catalogFamilies.clear();
    m_catalogSearchTexts.clear();
    m_catalogFamilies.reserve(catalog.size());
    m_catalogSearchTexts.reserve(catalog.size());
    for (const ModelOption& option : catalog) {
        m_catalogFamilies.append(OpenRouterFamilies::category(option.id));
        // NUL keeps a search from matching across the name and the id.
        m_catalogSearchTexts.append(caseAndDiacriticFolded(option.name) + QChar(u'\0') + caseAndDiacriticFolded(option.id));
    }
}

void OpenRouterSettingsViewState::setModel(AppModel* model)
{
    if (model == m_model) return;
    m_model = model;
    Q_EMIT modelChanged();
}

AppModel* OpenRouterSettingsViewState::model() const
{
    return m_model;
}

QObject* OpenRouterSettingsViewState::modelObject() const
{
    return m_model;
}

void OpenRouterSettingsViewState::setModelObject(QObject* model)
{
    // The cast gives null for an object of another type, which then clears the model.
    setModel(qobject_cast<AppModel*>(model));
}

void OpenRouterSettingsViewState::setKeyDraft(const QString& draft)
{
    if (draft == m_keyDraft) return;
    m_keyDraft = draft;
    Q_EMIT keyChanged();
}

void OpenRouterSettingsViewState::setRevealsKey(bool reveals)
{
    if (reveals == m_revealsKey) return;
    m_revealsKey = reveals;
    Q_EMIT keyChanged();
}

void OpenRouterSettingsViewState::setStatus(const QString& status)
{
    if (status == m_status) return;
    m_status = status;
    Q_EMIT statusChanged();
}

QStringList OpenRouterSettingsViewState::families() const
{
    QStringList labels;
    for (OpenRouterFamily family : OpenRouterFamilies::all()) labels.append(OpenRouterFamilies::rawText(family));
    return labels;
}

void OpenRouterSettingsViewState::selectFamily(const QString& raw)
{
    const std::optional<OpenRouterFamily> family = OpenRouterFamilies::fromRawText(raw);
    // An unknown label leaves both the family and the search as they were.
    if (!family) return;
    m_family = *family;
    m_query.clear();
    Q_EMIT listChanged();
}

void OpenRouterSettingsViewState::setQuery(const QString& query)
{
    if (query == m_query) return;
    m_query = query;
    Q_EMIT listChanged();
}

QList<ModelOption> OpenRouterSettingsViewState::familyModels() const
{
    // The needle is folded like the stored texts, so "É" and "e" match. A search of blanks alone
    // becomes empty and shows the whole family.
    const QString needle = caseAndDiacriticFolded(m_query.trimmed());
    QList<ModelOption> shown;
    for (qsizetype i = 0; i < m_catalog.size(); ++i) {
        if (m_catalogFamilies[i] != m_family) continue;
        if (!needle.isEmpty() && !m_catalogSearchTexts[i].contains(needle)) continue;
        shown.append(m_catalog[i]);
    }
    return shown;
}

QVariantList OpenRouterSettingsViewState::familyModelRows() const
{
    QVariantList rows;
    for (const ModelOption& option : familyModels())
        rows.append(QVariantMap{{QStringLiteral("id"), option.id},
                                {QStringLiteral("name"), option.name},
                                {QStringLiteral("enabled"), m_enabledIDs.contains(option.id)}});
    return rows;
}

QString OpenRouterSettingsViewState::emptyListText() const
{
    return m_hasKey ? ZudevLocalization::string(QStringLiteral("Aucun modèle correspondant. Actualisez le catalogue."))
                    : ZudevLocalization::string(QStringLiteral("Ajoutez une clé pour charger le catalogue."));
}

QString OpenRouterSettingsViewState::countText() const
{
    // Counts the enabled ids of all families, including ids that the present catalogue does not
    // list.
    const qsizetype count = m_enabledIDs.size();
    return ZudevLocalization::format(count == 1 ? QStringLiteral("%d modèle sélectionné") : QStringLiteral("%d modèles sélectionnés"),
                                     {count});
}

void OpenRouterSettingsViewState::appear()
{
    const QString key = storedKey();
    setKeyDraft(key);
    m_hasKey = !key.isEmpty();
    // setKeyDraft() is silent when the text is unchanged, yet m_hasKey may have changed, so the
    // signal is sent here regardless.
    Q_EMIT keyChanged();
    Q_EMIT loadingChanged();
    m_enabledIDs = OpenRouterModelPreferences::enabledIDs(UserDefaults::shared());
    Q_EMIT listChanged();
    // Without a key no refresh is tried, so merely opening the page does not raise the missing-key
    // message.
    if (m_hasKey) refreshCatalog(false);
}

void OpenRouterSettingsViewState::disappear()
{
    // The stored key and m_hasKey are left alone; appear() fills the draft again from the store.
    m_revealsKey = false;
    m_keyDraft.clear();
    Q_EMIT keyChanged();
}

QList<Account> OpenRouterSettingsViewState::openRouterAccounts() const
{
    QList<Account> accounts;
    if (!m_model) return accounts;
    for (const Account& account : m_model->accounts())
        if (account.provider == Provider::openrouter) accounts.append(account);
    return accounts;
}

void OpenRouterSettingsViewState::reloadAccountModels()
{
    if (!m_model) return;
    for (const Account& account : openRouterAccounts()) m_model->reloadOpenRouterModelsForAllHosts(account.id);
}

void OpenRouterSettingsViewState::spreadKeyChange(bool removal)
{
    if (!m_model) return;
    for (const Account& account : openRouterAccounts()) {
        // Saving a key passes false, which lifts a removal mark left by an earlier clearing;
        // clearing passes true. The marks are written once, after the loop has gone through the
        // accounts.
        m_model->setOpenRouterCredentialRemovalPending(account.id, removal);
        m_model->prepareAccountOnAllHosts(account);
    }
    m_model->writePendingRemovals();
}

void OpenRouterSettingsViewState::saveKey()
{
    try {
        OpenRouterCredentialStore::save(m_keyDraft);
    } catch (const std::exception& failure) {
        // A failed save returns before any state changes, so the draft stays in the field and the
        // accounts are not told of a new key.
        setStatus(QString::fromUtf8(failure.what()));
        return;
    }
    m_hasKey = true;
    m_revealsKey = false;
    Q_EMIT keyChanged();
    Q_EMIT loadingChanged();
    Q_EMIT listChanged();
    setStatus(QStringLiteral("Clé enregistrée."));
    reloadAccountModels();
    spreadKeyChange(false);
    // Comes last, as its progress text replaces "Clé enregistrée.". If a load is already running
    // the call returns at once and that text stays until the load reports.
    refreshCatalog(true);
}

void OpenRouterSettingsViewState::clearKey()
{
    try {
        // Clearing must succeed before the page forgets the key; otherwise it would show no key
        // while one is still stored.
        OpenRouterCredentialStore::file().clear();
    } catch (const ZudevError& failure) {
        setStatus(failure.errorDescription());
        return;
    }
    m_keyDraft.clear();
    m_hasKey = false;
    m_revealsKey = false;
    // The fetched catalogue goes with the key, and the list falls back to the featured models. The
    // enabled ids are kept.
    setCatalog(OpenRouterSupport::featuredModels());
    Q_EMIT keyChanged();
    Q_EMIT loadingChanged();
    Q_EMIT listChanged();
    setStatus(QStringLiteral("Clé effacée."));
    reloadAccountModels();
    spreadKeyChange(true);
}

void OpenRouterSettingsViewState::refreshCatalog(bool validate)
{
    // One load at a time: a call made during another is dropped, not queued, and its `validate` is
    // lost with it.
    if (m_isLoading) return;
    std::optional<QString> key;
    try {
        key = OpenRouterCredentialStore::load();
    } catch (const std::exception&) {
    }
    // A key that cannot be read ends here with the same message as an absent one, since the
    // exception above leaves `key` empty.
    if (!key) {
        setStatus(OpenRouterError(OpenRouterError::Kind::missingKey).errorDescription());
        return;
    }
    // Set before the task starts and lowered in the posted answer for success and failure alike,
    // or later refreshes would be refused.
    m_isLoading = true;
    Q_EMIT loadingChanged();
    setStatus(validate ? QStringLiteral("Vérification en cours…") : QStringLiteral("Chargement du catalogue…"));
    QPointer<OpenRouterSettingsViewState> self(this);
    QThreadPool::globalInstance()->start([self, validate, key = *key] {
        std::optional<QList<ModelOption>> catalog;
        QString failure;
        try {
            // If the check throws, the catalogue is not requested, `catalog` stays empty and the
            // exception's text becomes the status.
            if (validate) OpenRouterAPI::validate(key);
            catalog = OpenRouterAPI::models(key);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        postToMain([self, validate, catalog, failure] {
            if (!self) return;
            if (catalog) {
                self->setCatalog(*catalog);
                self->setStatus((validate ? QStringLiteral("Connexion validée. ") : QString())
                                + QString::number(catalog->size()) + QStringLiteral(" modèles disponibles."));
                Q_EMIT self->listChanged();
            } else {
                // A failure leaves the catalogue already on show in place.
                self->setStatus(failure);
            }
            self->m_isLoading = false;
            Q_EMIT self->loadingChanged();
        });
    });
}

void OpenRouterSettingsViewState::toggle(const QString& id)
{
    const qsizetype position = m_enabledIDs.indexOf(id);
    // At least one id stays enabled: with a single id, switching it off is refused, while
    // switching on another gives two. The size is tested only for an id already in the list, so an
    // empty list can still gain one.
    if (position >= 0 && m_enabledIDs.size() < 2) {
        setStatus(QStringLiteral("Sélectionnez au moins un modèle."));
        return;
    }
    if (position >= 0)
        m_enabledIDs.removeAt(position);
    else
        m_enabledIDs.append(id);
    OpenRouterModelPreferences::store(m_enabledIDs, UserDefaults::shared());
    Q_EMIT listChanged();
    // Told after the ids are stored, so the app model can find the new selection in the
    // preferences.
    if (m_model) m_model->openRouterModelPreferencesChanged();
}
