/*
 * Shows the account's SSH templates, switches them on or off, and adds new ones from a form. A
 * switch or an addition first goes to the server; on success the whole list is fetched again and
 * drives both the rows and the local routes. toggleRemoteItem() also serves the skills card and
 * parts from the SSH path only after the server has accepted the switch. The busy flag goes up
 * before the first request and comes down at whichever step ends the chain.
 */
#include "cloud/api/CloudSyncAPI.h"
#include "runtime/Utilities.h"
#include "settings/cloud/CloudSettingsCards.h"
#include "settings/cloud/CloudSettingsView.h"
#include "state/AppModel.h"
#include "state/cloud/CloudSSHRoutesReconcile.h"

#include <QVariantMap>

using namespace CloudSettingsCards;

QVariantList CloudSettingsViewState::sshRows() const
{
    QVariantList rows;
    rows.reserve(m_templates.size());
    for (const CloudJSON::Object& item : m_templates) {
        // Missing or non-string members fall back to a default, so a malformed item still gets a
        // row. "switchable" is false without an id, the same case in which toggleRemoteItem()
        // sends nothing.
        rows.append(QVariantMap{
            {QStringLiteral("title"), text(item, QStringLiteral("label")).value_or(QStringLiteral("Machine"))},
            {QStringLiteral("host"), text(item, QStringLiteral("host")).value_or(QString())},
            {QStringLiteral("enabled"), switchedOn(item)},
            {QStringLiteral("switchable"), text(item, QStringLiteral("id")).has_value()},
        });
    }
    return rows;
}

void CloudSettingsViewState::toggleTemplate(int row)
{
    // The row comes from the page and may no longer exist after a reload, hence the bounds check.
    if (row >= 0 && row < m_templates.size()) toggleRemoteItem(m_templates.at(row), RemoteItemKind::ssh);
}

// Asks the server for the opposite of the item's present state, then hands over to the follow-up
// for its kind. The new state is not shown until that follow-up has fetched the list.
void CloudSettingsViewState::toggleRemoteItem(const CloudJSON::Object& item, RemoteItemKind kind)
{
    if (!m_api) return;
    const std::optional<QString> id = text(item, QStringLiteral("id"));
    if (!id) return;
    setBusy(true);
    const bool wasOn = switchedOn(item);
    const int generation = m_generation;
    // Held by the continuations: a saved address may replace the page's client meanwhile.
    const std::shared_ptr<CloudSyncAPIClient> api = m_api;
    QFuture<CloudJSON> request = kind == RemoteItemKind::ssh ? api->enableSSHTemplate(*id, !wasOn)
                                                             : api->enableSkill(*id, !wasOn);
    // Captures the id and the old state by value: the item belongs to a list that may be replaced
    // before the answer comes.
    request.then(this, [this, api, kind, id = *id, wasOn, generation](QFuture<CloudJSON> finished) {
        std::optional<QString> failure;
        // Only success or failure matters here, so the returned value is dropped; `failure` stays
        // empty on success.
        answer(finished, failure);
        // Even an outdated answer ends the operation, otherwise the busy flag raised above would
        // stay up.
        if (generation != m_generation) return endCardOperation(true);
        if (failure) {
            setError(failure);
            return endCardOperation(true);
        }
        if (kind == RemoteItemKind::ssh) return fetchTemplatesAfterChange(api, generation, false);
        // The old state goes along because a failed install has to send it back to the server.
        installSwitchedSkills(api, id, wasOn, generation);
    });
}

// Returns the failure's text, or nothing on success. Without a model there is nothing to
// reconcile, and that counts as success. Exceptions stop here, so the calling continuation can
// treat the outcome as a plain value.
std::optional<QString> CloudSettingsViewState::applyRoutes(const QList<CloudJSON::Object>& rows)
{
    if (!m_model) return std::nullopt;
    try {
        CloudSSHRoutes::reconcile(rows, *m_model, cloudSSHRoutesPath());
    } catch (...) {
        return describeFailure(std::current_exception());
    }
    return std::nullopt;
}

// After a switch or an addition the server's list is the truth: it replaces the rows, then the
// route file and the machines follow it. A failed fetch leaves rows and routes as they were.
void CloudSettingsViewState::fetchTemplatesAfterChange(const std::shared_ptr<CloudSyncAPIClient>& api, int generation,
                                                       bool resetForm)
{
    api->sshTemplates().then(this, [this, api, generation, resetForm](QFuture<CloudJSON> finished) {
        std::optional<QString> failure;
        const std::optional<CloudJSON> reply = answer(finished, failure);
        if (generation != m_generation) return endCardOperation(true);
        if (failure) {
            setError(failure);
            return endCardOperation(true);
        }
        // An empty `failure` means the reply is set, so it can be dereferenced. The rows are
        // replaced before the routes are applied, so they show the server's list even when
        // applying the routes fails.
        setTemplates(list(*reply));
        if (const std::optional<QString> routeFailure = applyRoutes(m_templates)) {
            setError(routeFailure);
            return endCardOperation(true);
        }
        // Reached only once both the list and the routes went through: after an earlier failure
        // the form stays open with what was typed. Port goes back to "22" rather than to empty,
        // and one signal covers all the fields.
        if (resetForm) {
            m_showSSHForm = false;
            m_sshLabel.clear();
            m_sshHost.clear();
            m_sshPort = QStringLiteral("22");
            m_sshUsername.clear();
            m_sshProxyJump.clear();
            m_sshNetbirdPeer.clear();
            Q_EMIT sshFormChanged();
        }
        setError(std::nullopt);
        endCardOperation(true);
    });
}

// Accepts an optional sign followed by ASCII digits and nothing else: "22" and "+22" give 22, "-5"
// gives -5, while "", "+", " 22" and "2a" give nothing. The digits are checked by hand because
// toLongLong() alone would let surrounding blanks through.
std::optional<qint64> CloudSettingsViewState::decimalInteger(const QString& text)
{
    qsizetype start = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text.at(i) < u'0' || text.at(i) > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt; // beyond 64 bits
    return value;
}

// Checks that the port is a number but not its range: "70000" counts as complete here, and
// addSSH() then declines to send it.
bool CloudSettingsViewState::sshFormComplete() const
{
    return !m_sshLabel.isEmpty() && !m_sshHost.isEmpty() && decimalInteger(m_sshPort).has_value();
}

void CloudSettingsViewState::addSSH()
{
    if (!m_api) return;
    const std::optional<qint64> port = decimalInteger(m_sshPort);
    // A port out of range sends nothing and says nothing: the field shows what is wrong.
    if (!port || *port < 1 || *port > 65535) return;
    setBusy(true);
    const int generation = m_generation;
    const std::shared_ptr<CloudSyncAPIClient> api = m_api;
    // An empty optional field is passed as absent, not as an empty string.
    auto given = [](const QString& field) { return field.isEmpty() ? std::nullopt : std::optional<QString>(field); };
    api->addSSHTemplate(m_sshLabel, m_sshHost, *port, given(m_sshUsername), given(m_sshProxyJump),
                        given(m_sshNetbirdPeer))
        .then(this, [this, api, generation](QFuture<CloudJSON> finished) {
            std::optional<QString> failure;
            answer(finished, failure);
            if (generation != m_generation) return endCardOperation(true);
            if (failure) {
                setError(failure);
                return endCardOperation(true);
            }
            // The new machine is not appended locally; it appears with the refetched list, and
            // `true` then clears the form.
            fetchTemplatesAfterChange(api, generation, true);
        });
}

void CloudSettingsViewState::setShowSSHForm(bool show)
{
    if (show == m_showSSHForm) return;
    m_showSSHForm = show;
    Q_EMIT sshFormChanged();
}

namespace {
// Reports whether the text really changed, so the setters below signal only then and a field bound
// both ways does not keep notifying itself.
bool assign(QString& field, const QString& text)
{
    if (text == field) return false;
    field = text;
    return true;
}
} // namespace

void CloudSettingsViewState::setSSHLabel(const QString& text)
{
    if (assign(m_sshLabel, text)) Q_EMIT sshFormChanged();
}

void CloudSettingsViewState::setSSHHost(const QString& text)
{
    if (assign(m_sshHost, text)) Q_EMIT sshFormChanged();
}

void CloudSettingsViewState::setSSHPort(const QString& text)
{
    if (assign(m_sshPort, text)) Q_EMIT sshFormChanged();
}

void CloudSettingsViewState::setSSHUsername(const QString& text)
{
    if (assign(m_sshUsername, text)) Q_EMIT sshFormChanged();
}

void CloudSettingsViewState::setSSHProxyJump(const QString& text)
{
    if (assign(m_sshProxyJump, text)) Q_EMIT sshFormChanged();
}

void CloudSettingsViewState::setSSHNetbirdPeer(const QString& text)
{
    if (assign(m_sshNetbirdPeer, text)) Q_EMIT sshFormChanged();
}
