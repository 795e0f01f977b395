#pragma once

#include "model/ChatModels.h"
#include "runtime/openrouter/ImageGeneration.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The image-mode strip of a composer: loads the image catalogue with the stored key, keeps the
// chosen model and aspect ratio, and says whether that choice can be sent with the references
// (the host's draft attachments) it has. The host reads `request()` when it sends. Main thread.
class ImageModeControlsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QString selectedModelID READ selectedModelID WRITE setSelectedModelID NOTIFY choiceChanged)
    // Empty for the model's own choice.
    Q_PROPERTY(QString aspectRatio READ aspectRatioText NOTIFY choiceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(int referenceCount READ referenceCount WRITE setReferenceCount NOTIFY referenceCountChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY catalogueChanged)
    Q_PROPERTY(QString error READ error NOTIFY catalogueChanged)
    Q_PROPERTY(QString title READ title NOTIFY referenceCountChanged)
    Q_PROPERTY(QString modelLabel READ modelLabel NOTIFY choiceChanged)
    Q_PROPERTY(QString aspectLabel READ aspectLabel NOTIFY choiceChanged)
    Q_PROPERTY(bool showsAspectMenu READ showsAspectMenu NOTIFY choiceChanged)
    // Rows for RavevMenuButton, each with its "id"; the view adds the actions.
    Q_PROPERTY(QVariantList modelMenuItems READ modelMenuItems NOTIFY menusChanged)
    Q_PROPERTY(QVariantList aspectMenuItems READ aspectMenuItems NOTIFY menusChanged)

public:
    static constexpr char preferredModelKey[] = "zudev.image.preferredModelID";
    static constexpr char defaultModelID[] = "google/gemini-3.1-flash-image";
    static constexpr int mostReferences = 4;

    explicit ImageModeControlsState(QObject* parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active);
    QString selectedModelID() const { return m_selectedModelID; }
    void setSelectedModelID(const QString& id);
    const std::optional<QString>& aspectRatio() const { return m_aspectRatio; }
    QString aspectRatioText() const { return m_aspectRatio.value_or(QString()); }
    bool ready() const { return m_ready; }
    int referenceCount() const { return m_referenceCount; }
    // Readiness is judged again for the new count.
    void setReferenceCount(int count);

    bool loading() const { return m_loading; }
    QString error() const { return m_error.value_or(QString()); }
    const QList<ImageModelOption>& models() const { return m_models; }
    QString title() const;
    QString modelLabel() const;
    QString aspectLabel() const;
    bool showsAspectMenu() const;
    QVariantList modelMenuItems() const;
    QVariantList aspectMenuItems() const;

    // The request the next message carries, when the choice can be sent.
    std::optional<ImageGenerationRequest> request() const;
    // Whether `model` can take `references` reference images.
    static bool takes(const ImageModelOption& model, int references);

    // Reads the key and loads the catalogue off the main thread, then settles the choice.
    Q_INVOKABLE void loadModels();
    // What the view does each time it appears: a first load while image mode is on.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void chooseModel(const QString& id);
    // An empty ratio is "Auto".
    Q_INVOKABLE void chooseAspectRatio(const QString& ratio);
    // The close button: image mode off, nothing to send; the choice stays.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void activeChanged();
    void choiceChanged();
    void readyChanged();
    void referenceCountChanged();
    void catalogueChanged();
    void menusChanged();

private:
    const ImageModelOption* selected() const;
    void updateReady();
    void setReady(bool ready);
    void finishLoad(const QList<ImageModelOption>& models, const std::optional<QString>& failure);
    void keepRatioOf(const ImageModelOption* model);

    bool m_active = false;
    QString m_selectedModelID;
    std::optional<QString> m_aspectRatio;
    bool m_ready = false;
    int m_referenceCount = 0;
    QList<ImageModelOption> m_models;
    std::optional<QString> m_error;
    bool m_loading = false;
    quint64 m_loadGeneration = 0;
};
