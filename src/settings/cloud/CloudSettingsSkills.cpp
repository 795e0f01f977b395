/*
 * Shows the account's skills, keeps track of the one whose details are open, switches skills on or
 * off and adds new ones. A switch arrives here from toggleRemoteItem() once the server has
 * accepted it; the new list is then fetched and installed locally, and only a completed install
 * updates the rows. If fetching or installing fails, the old state is sent back to the server
 * before the operation ends. Adding a skill takes a shorter path: send it, fetch the list, show
 * it.
 */
#include "cloud/api/CloudSyncAPI.h"
#include "settings/cloud/CloudSettingsCards.h"
#include "settings/cloud/CloudSettingsView.h"

#include <QVariantMap>

using namespace CloudSettingsCards;

QVariantList CloudSettingsViewState::skillRows() const
{
    QVariantList rows;
    rows.reserve(m_skills.size());
    for (const CloudJSON::Object& item : m_skills) {
        // An item without a usable name is shown as "Skill", and one without an id cannot be
        // switched.
        rows.append(QVariantMap{
            {QStringLiteral("title"), text(item, QStringLiteral("name")).value_or(QStringLiteral("Skill"))},
            {QStringLiteral("description"), text(item, QStringLiteral("description")).value_or(QString())},
            {QStringLiteral("content"), text(item, QStringLiteral("content")).value_or(QString())},
            {QStringLiteral("enabled"), switchedOn(item)},
            {QStringLiteral("switchable"), text(item, QStringLiteral("id")).has_value()},
        });
    }
    return rows;
}

void CloudSettingsViewState::toggleSkill(int row)
{
    if (row >= 0 && row < m_skills.size()) toggleRemoteItem(m_skills.at(row), RemoteItemKind::skill);
}

// Opens the row's skill, or closes it when it is already the open one. With "a" open, choosing "a"
// leaves none open, and choosing "b" moves the selection to "b".
void CloudSettingsViewState::selectSkill(int row)
{
    if (row < 0 || row >= m_skills.size()) return;
    const std::optional<QString> id = text(m_skills.at(row), QStringLiteral("id"));
    // A row without an id only closes whatever is open.
    const std::optional<QString> selected = id && id == m_selectedSkillID ? std::nullopt : id;
    // Covers a row without an id while nothing is open: both sides are empty, so no signal goes
    // out.
    if (selected == m_selectedSkillID) return;
    m_selectedSkillID = selected;
    Q_EMIT selectedSkillChanged();
}

// Compares ids rather than row numbers, so the open skill is still found when a reload changes the
// order. A row without an id is never open.
bool CloudSettingsViewState::skillIsOpen(int row) const
{
    if (row < 0 || row >= m_skills.size() || !m_selectedSkillID) return false;
    const std::optional<QString> id = text(m_skills.at(row), QStringLiteral("id"));
    return id && *id == *m_selectedSkillID;
}

// One boolean per row, in the order of skillRows(), so the page can look up both lists by the same
// index.
QVariantList CloudSettingsViewState::openSkills() const
{
    QVariantList open;
    open.reserve(m_skills.size());
    for (int row = 0; row < m_skills.size(); ++row) open.append(skillIsOpen(row));
    return open;
}

// Gives the first matching row, or -1 when nothing is open or the open skill is no longer in the
// list.
int CloudSettingsViewState::openSkillRow() const
{
    for (int row = 0; row < m_skills.size(); ++row)
        if (skillIsOpen(row)) return row;
    return -1;
}

// The switch is only kept when this machine could install the new list: otherwise the server
// is put back, so every device keeps seeing the state this one really has.
void CloudSettingsViewState::installSwitchedSkills(const std::shared_ptr<CloudSyncAPIClient>& api, const QString& id,
                                                   bool wasOn, int generation)
{
    api->skills().then(this, [this, api, id, wasOn, generation](QFuture<CloudJSON> finished) {
        std::optional<QString> failure;
        const std::optional<CloudJSON> reply = answer(finished, failure);
        if (generation != m_generation) return endCardOperation(true);
        if (failure) return revertSkill(api, id, wasOn, generation, *failure);
        // The install needs the account's user id, so a missing identity is handled like any other
        // failure and the switch is undone.
        if (!m_identity)
            return revertSkill(api, id, wasOn, generation,
                               describeFailure(std::make_exception_ptr(CloudAPIError::notAuthenticated())));
        const QList<CloudJSON::Object> rows = list(*reply);
        // The fetched rows travel with the callback, so what is shown afterwards is exactly the
        // list that was installed.
        reconcileSkills(rows, m_identity->user.id, [this, api, id, wasOn, generation, rows](std::optional<QString> failed) {
            // Checked a second time because a sign-out or a new address may have come between the
            // fetch and the end of the install.
            if (generation != m_generation) return endCardOperation(true);
            if (failed) return revertSkill(api, id, wasOn, generation, *failed);
            setSkills(rows);
            setError(std::nullopt);
            endCardOperation(true);
        });
    });
}

// Sends `wasOn`, the state from before the switch: a skill that was off and got switched on is set
// to off again. The page stays busy until this request has ended too, and the rows need no repair
// since they were never changed.
void CloudSettingsViewState::revertSkill(const std::shared_ptr<CloudSyncAPIClient>& api, const QString& id, bool wasOn,
                                         int generation, const QString& failure)
{
    api->enableSkill(id, wasOn).then(this, [this, api, generation, failure](QFuture<CloudJSON> finished) {
        // Whether the server took the old state back is not reported: the first failure is.
        std::optional<QString> ignored;
        answer(finished, ignored);
        // Shown only now, after the undo has been tried, and only if the page still belongs to the
        // same generation.
        if (generation == m_generation) setError(failure);
        endCardOperation(true);
    });
}

// Adds the skill from the form and then reloads the list. Nothing is installed on this path: the
// rows are set straight from the server's answer.
void CloudSettingsViewState::addSkill()
{
    if (!m_api) return;
    setBusy(true);
    const int generation = m_generation;
    const std::shared_ptr<CloudSyncAPIClient> api = m_api;
    api->addSkill(m_skillName, m_skillContent, m_skillDescription)
        .then(this, [this, api, generation](QFuture<CloudJSON> finished) {
            std::optional<QString> failure;
            answer(finished, failure);
            if (generation != m_generation) return endCardOperation(true);
            // A refused skill leaves the form open and filled, ready for another try.
            if (failure) {
                setError(failure);
                return endCardOperation(true);
            }
            // The list needs a second request, with its own failure and its own generation check,
            // because the page may have moved on since the first answer.
            api->skills().then(this, [this, generation](QFuture<CloudJSON> listed) {
                std::optional<QString> failure;
                const std::optional<CloudJSON> reply = answer(listed, failure);
                if (generation != m_generation) return endCardOperation(true);
                if (failure) {
                    setError(failure);
                    return endCardOperation(true);
                }
                setSkills(list(*reply));
                // The form closes and empties only when the new list has arrived, with a single
                // signal for all its fields.
                m_showSkillForm = false;
                m_skillName.clear();
                m_skillDescription.clear();
                m_skillContent.clear();
                Q_EMIT skillFormChanged();
                setError(std::nullopt);
                endCardOperation(true);
            });
        });
}

// Hiding the form keeps the typed texts; only a completed addSkill() clears them.
void CloudSettingsViewState::setShowSkillForm(bool show)
{
    if (show == m_showSkillForm) return;
    m_showSkillForm = show;
    Q_EMIT skillFormChanged();
}

// An unchanged text sends no signal, which keeps a two-way binding from echoing; the two setters
// below do the same.
void CloudSettingsViewState::setSkillName(const QString& text)
{
    if (text == m_skillName) return;
    m_skillName = text;
    Q_EMIT skillFormChanged();
}

void CloudSettingsViewState::setSkillDescription(const QString& text)
{
    if (text == m_skillDescription) return;
    m_skillDescription = text;
    Q_EMIT skillFormChanged();
}

void CloudSettingsViewState::setSkillContent(const QString& text)
{
    if (text == m_skillContent) return;
    m_skillContent = text;
    Q_EMIT skillFormChanged();
}
