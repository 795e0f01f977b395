/*
 * Keeps the state behind image mode: a catalogue, a chosen model, an optional ratio and a
 * reference count, from which readiness is derived. Loading reads the key on the calling thread,
 * fetches the catalogue on a pool thread and posts the result to the main thread, where
 * finishLoad() settles the choice. A choice from the menus goes through the same reference limit
 * and ratio check as one settled by a load. Readiness gates request(), so a host gets a request
 * only while the flag is set.
 */
#include "settings/openrouter/ImageModeControls.h"

#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "runtime/openrouter/OpenRouterSupport.h"

#include <QPointer>
#include <QThreadPool>

ImageModeControlsState::ImageModeControlsState(QObject* parent) : QObject(parent) {}

bool ImageModeControlsState::takes(const ImageModelOption& model, int references)
{
    // Both limits apply: a model allowing 10 references takes 4 here, and one allowing 2 takes 2.
    return references <= std::min(model.maxReferences, mostReferences);
}

void ImageModeControlsState::setActive(bool active)
{
    if (active == m_active) return;
    m_active = active;
    Q_EMIT activeChanged();
}

void ImageModeControlsState::setSelectedModelID(const QString& id)
{
    if (id == m_selectedModelID) return;
    m_selectedModelID = id;
    Q_EMIT choiceChanged();
    Q_EMIT menusChanged();
}

void ImageModeControlsState::setReferenceCount(int count)
{
    if (count == m_referenceCount) return;
    m_referenceCount = count;
    Q_EMIT referenceCountChanged();
    // The model rows carry a disabled flag that depends on the count, so they must be rebuilt with
    // it.
    Q_EMIT menusChanged();
    updateReady();
}

// The result points into m_models and is good only until that list changes. It is null when the
// chosen id is not in the catalogue, as before the first load.
const ImageModelOption* ImageModeControlsState::selected() const
{
    for (const ImageModelOption& model : m_models)
        if (model.id == m_selectedModelID) return &model;
    return nullptr;
}

QString ImageModeControlsState::title() const
{
    return m_referenceCount > 0 ? QStringLiteral("Modifier une image") : QStringLiteral("Créer une image");
}

QString ImageModeControlsState::modelLabel() const
{
    const ImageModelOption* model = selected();
    return model ? model->name : QStringLiteral("Modèle d’image");
}

QString ImageModeControlsState::aspectLabel() const
{
    return m_aspectRatio.value_or(QStringLiteral("Format auto"));
}

bool ImageModeControlsState::showsAspectMenu() const
{
    const ImageModelOption* model = selected();
    return model && !model->aspectRatios.isEmpty();
}

QVariantList ImageModeControlsState::modelMenuItems() const
{
    QVariantList items;
    for (const ImageModelOption& model : m_models)
        items.append(QVariantMap{{QStringLiteral("id"), model.id},
                                 {QStringLiteral("title"), model.name},
                                 {QStringLiteral("selected"), model.id == m_selectedModelID},
                                 {QStringLiteral("disabled"), !takes(model, m_referenceCount)}});
    return items;
}

QVariantList ImageModeControlsState::aspectMenuItems() const
{
    // Each row's id is its title and a NUL, so that no ratio can collide with another menu's ids.
    auto row = [](const QString& title, const QString& value, bool selected) {
        return QVariantMap{{QStringLiteral("id"), title + QChar(u'\0')},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("selected"), selected}};
    };
    // The automatic row has an empty value, which chooseAspectRatio() turns back into no ratio at
    // all.
    QVariantList items{row(QStringLiteral("Auto"), QString(), !m_aspectRatio)};
    if (const ImageModelOption* model = selected())
        for (const QString& ratio : model->aspectRatios) items.append(row(ratio, ratio, m_aspectRatio == ratio));
    return items;
}

std::optional<ImageGenerationRequest> ImageModeControlsState::request() const
{
    if (!m_ready) return std::nullopt;
    return ImageGenerationRequest{m_selectedModelID, m_aspectRatio};
}

void ImageModeControlsState::setReady(bool ready)
{
    if (ready == m_ready) return;
    m_ready = ready;
    Q_EMIT readyChanged();
}

void ImageModeControlsState::updateReady()
{
    const ImageModelOption* model = selected();
    setReady(model && takes(*model, m_referenceCount));
}

void ImageModeControlsState::keepRatioOf(const ImageModelOption* model)
{
    // A ratio outlives a change of model only if the new model lists it; with no model it is
    // dropped too.
    if (m_aspectRatio && !(model && model->aspectRatios.contains(*m_aspectRatio))) m_aspectRatio.reset();
}

void ImageModeControlsState::appear()
{
    // An empty catalogue after a failed load lets the next appearance try again, while a running
    // load is not doubled.
    if (m_active && m_models.isEmpty() && !m_loading) loadModels();
}

void ImageModeControlsState::loadModels()
{
    // A later call outdates the earlier one: if load 1 answers after load 2 has started, its
    // number no longer matches and its result is ignored.
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_error.reset();
    setReady(false);
    Q_EMIT catalogueChanged();
    QString key;
    try {
        key = OpenRouterCredentialStore::load();
    } catch (const std::exception& failure) {
        // Ends the load through the usual path, so that the loading flag is cleared and the error
        // is published.
        finishLoad({}, QString::fromUtf8(failure.what()));
        return;
    }
    QPointer<ImageModeControlsState> self(this);
    QThreadPool::globalInstance()->start([self, generation, key] {
        QList<ImageModelOption> models;
        std::optional<QString> failure;
        try {
            models = ImageGenerationService::models(key);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        postToMain([self, generation, models, failure] {
            // `self` is examined only here, on the main thread, because the object may have been
            // destroyed during the fetch.
            if (self && self->m_loadGeneration == generation) self->finishLoad(models, failure);
        });
    });
}

void ImageModeControlsState::finishLoad(const QList<ImageModelOption>& models, const std::optional<QString>& failure)
{
    if (failure) {
        m_error = failure;
    } else if (models.isEmpty()) {
        // The earlier catalogue stays on show behind the error.
        m_error = ImageGenerationError::invalidCatalog().errorDescription();
    } else {
        m_models = models;
        const QString preferred = UserDefaults::shared().string(QLatin1String(preferredModelKey)).value_or(QString());
        const ImageModelOption* chosen = nullptr;
        // The order is current choice, stored preference, default. With 3 references, a current
        // model that takes 1 is passed over and a preferred one that takes 4 is chosen.
        for (const QString& candidate : {m_selectedModelID, preferred, QString::fromLatin1(defaultModelID)}) {
            for (const ImageModelOption& model : m_models)
                if (model.id == candidate && takes(model, m_referenceCount)) {
                    chosen = &model;
                    break;
                }
            if (chosen) break;
        }
        // If none of the three fits, the first fitting model in catalogue order is taken; if no
        // model fits, the id becomes empty and readiness falls. This automatic choice is not
        // stored as the preference.
        if (!chosen)
            for (const ImageModelOption& model : m_models)
                if (takes(model, m_referenceCount)) {
                    chosen = &model;
                    break;
                }
        m_selectedModelID = chosen ? chosen->id : QString();
        keepRatioOf(chosen);
        Q_EMIT choiceChanged();
        Q_EMIT menusChanged();
        updateReady();
    }
    m_loading = false;
    Q_EMIT catalogueChanged();
}

void ImageModeControlsState::chooseModel(const QString& id)
{
    const auto found = std::find_if(m_models.cbegin(), m_models.cend(),
                                    [&](const ImageModelOption& model) { return model.id == id; });
    // An id that has left the catalogue, or a model that cannot take the present references,
    // changes nothing, not even the stored preference.
    if (found == m_models.cend() || !takes(*found, m_referenceCount)) return;
    m_selectedModelID = id;
    UserDefaults::shared().set(QLatin1String(preferredModelKey), id);
    keepRatioOf(&*found);
    Q_EMIT choiceChanged();
    Q_EMIT menusChanged();
    updateReady();
}

void ImageModeControlsState::chooseAspectRatio(const QString& ratio)
{
    m_aspectRatio = ratio.isEmpty() ? std::nullopt : std::optional<QString>(ratio);
    Q_EMIT choiceChanged();
    Q_EMIT menusChanged();
}

void ImageModeControlsState::close()
{
    setActive(false);
    // Readiness is withdrawn by hand because setActive() does not touch it, and request() looks at
    // readiness, not at the active flag.
    setReady(false);
}
