/*
 * Lists the proposed memories for the page, reloads them, and sends the user's verdict on one.
 * Both requests note the generation before they start and change rows or error only if it still
 * matches when the answer comes. Either way they finish through endCardOperation(), so a listener
 * hears of the end even when the answer was dropped.
 */
#include "cloud/api/CloudSyncAPI.h"
#include "settings/cloud/CloudSettingsCards.h"
#include "settings/cloud/CloudSettingsView.h"

#include <QVariantMap>

using namespace CloudSettingsCards;

QVariantList CloudSettingsViewState::memoryRows() const
{
    QVariantList rows;
    rows.reserve(m_proposedMemories.size());
    for (const CloudProposedMemory& memory : m_proposedMemories) {
        // With scope "project" and scopeId "42" the row shows "project · 42"; without a scopeId,
        // just "project".
        rows.append(QVariantMap{
            {QStringLiteral("id"), memory.id},
            {QStringLiteral("content"), memory.content},
            {QStringLiteral("kind"), memory.kind},
            {QStringLiteral("scope"), memory.scopeId ? memory.scope + QStringLiteral(" · ") + *memory.scopeId : memory.scope},
        });
    }
    return rows;
}

// `wasBusy` says whether the caller itself raised the busy flag; a plain reload passes false and
// leaves the flag alone.
void CloudSettingsViewState::endCardOperation(bool wasBusy)
{
    if (wasBusy) setBusy(false);
    Q_EMIT cardOperationFinished();
}

void CloudSettingsViewState::refreshProposedMemories()
{
    if (!m_api) return;
    const int generation = m_generation;
    // Held by the continuation: a saved address may replace the page's client meanwhile.
    const std::shared_ptr<CloudSyncAPIClient> api = m_api;
    // The continuation takes the QFuture rather than its value so that it also runs after a
    // failure, and `this` as context brings it to this object's thread.
    api->proposedMemories().then(this, [this, api, generation](QFuture<QList<CloudProposedMemory>> finished) {
        std::optional<QString> failure;
        const std::optional<QList<CloudProposedMemory>> memories = answer(finished, failure);
        if (generation == m_generation) {
            if (memories) {
                setProposedMemories(*memories);
                setError(std::nullopt);
            } else {
                // The candidates already shown stay.
                setError(failure);
            }
        }
        endCardOperation(false);
    });
}

void CloudSettingsViewState::reviewMemory(const QString& memoryID, const QString& status)
{
    if (!m_api) return;
    setBusy(true);
    const int generation = m_generation;
    const std::shared_ptr<CloudSyncAPIClient> api = m_api;
    api->setMemoryStatus(memoryID, status)
        .then(this, [this, api, generation, memoryID](QFuture<CloudProposedMemory> finished) {
            std::optional<QString> failure;
            const bool accepted = answer(finished, failure).has_value();
            if (generation == m_generation) {
                if (accepted) {
                    // Removed only now: a refused review leaves the candidate to try again.
                    QList<CloudProposedMemory> remaining = m_proposedMemories;
                    // Matched by id, not by row, because the list may have been reloaded while the
                    // request ran.
                    remaining.removeIf([&](const CloudProposedMemory& memory) { return memory.id == memoryID; });
                    setProposedMemories(remaining);
                    setError(std::nullopt);
                } else {
                    setError(failure);
                }
            }
            endCardOperation(true);
        });
}
