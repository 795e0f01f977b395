#pragma once

#include "code/pane/ChangeRail.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class AppModel;
class ChangeSnapshotStore;

// The change rail card's state (ChangeRail.qml): what it reads of the application model for its
// chat, the sections it shows, the card's height, and the lifecycle that keeps the chat folder's
// snapshot, the code caches, the sources and the captures current while the card is shown.
// The view calls appeared() and disappeared(); everything else follows the model.
class ChangeRailState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY inputsChanged)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY inputsChanged)
    // ≤ 0: the container decides the height.
    Q_PROPERTY(double compactMaxHeight READ compactMaxHeightValue WRITE setCompactMaxHeightValue NOTIFY heightChanged)
    // −1 when the container decides.
    Q_PROPERTY(double cardHeight READ cardHeightValue NOTIFY heightChanged)
    // Whether the latest change of cardHeight animates: only a new content height after the first
    // does; a new compactMaxHeight (the window resized) takes effect at once. Announced before
    // the height it applies to.
    Q_PROPERTY(bool heightAnimated READ heightAnimated NOTIFY heightAnimatedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY sectionsChanged)
    // {shown, text, cadence, toolTip}
    Q_PROPERTY(QVariantMap schedule READ schedule NOTIFY sectionsChanged)
    // {projectName, menuRows}
    Q_PROPERTY(QVariantMap header READ header NOTIFY sectionsChanged)
    // {countsShown, additions, deletions, toolTip}
    Q_PROPERTY(QVariantMap summary READ summary NOTIFY sectionsChanged)
    // {rows: [{path, name}], showAll, empty}
    Q_PROPERTY(QVariantMap outputs READ outputs NOTIFY sectionsChanged)
    // {shown, summary, badges: [{symbol, color, name}], rows: [...], accessibleName, accessibleValue}
    Q_PROPERTY(QVariantMap subagents READ subagents NOTIFY sectionsChanged)
    Q_PROPERTY(bool subagentsExpanded READ subagentsExpanded WRITE setSubagentsExpanded NOTIFY sectionsChanged)
    // {shown, rows: [{id, title, target, isFile, isPhoto, symbol, hint}], toggleShown, toggleText,
    //  toggleAccessibleName, count}
    Q_PROPERTY(QVariantMap sources READ sources NOTIFY sourcesChanged)
    Q_PROPERTY(bool sourcesExpanded READ sourcesExpanded WRITE setSourcesExpanded NOTIFY sourcesChanged)
    // {hasImage, title, rows: [{path, label}]}
    Q_PROPERTY(QVariantMap captures READ captures NOTIFY capturesChanged)
    Q_PROPERTY(QImage captureImage READ captureImage NOTIFY capturesChanged)

public:
    // What the card reads of the model for its chat.
    struct ModelValues {
        ChangeRailInputs inputs;
        std::optional<ThreadGoal> goal;
        QList<SubagentRecord> subagents;
        QList<ChatMessage> messages;
        QHash<QString, QList<ChatAttachment>> attachmentsByMessage;
    };

    explicit ChangeRailState(QObject* parent = nullptr);
    // Tests: the store's summaries, the calls made on the store and caches, the store file.
    ChangeRailState(ChangeSnapshotStore& store, ChangeRailServices services, QString databasePath,
                    QObject* parent = nullptr);
    ~ChangeRailState() override;

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    const QString& threadID() const { return m_threadID; }
    void setThreadID(const QString& id);
    // Tests: values as the model would give them (the model, if any, is forgotten).
    void setModelValues(const ModelValues& values);
    const ModelValues& modelValues() const { return m_values; }

    const std::optional<double>& compactMaxHeight() const { return m_compactMaxHeight; }
    void setCompactMaxHeight(const std::optional<double>& height);
    double compactMaxHeightValue() const { return m_compactMaxHeight.value_or(0); }
    void setCompactMaxHeightValue(double height);
    double measuredContentHeight() const { return m_measured; }
    std::optional<double> cardHeight() const { return ChangeRail::cardHeight(m_compactMaxHeight, m_measured); }
    double cardHeightValue() const { return cardHeight().value_or(-1); }
    bool heightAnimated() const { return m_heightAnimated; }

    bool busy() const { return m_values.inputs.busy; }
    QVariantMap schedule() const { return m_schedule; }
    QVariantMap header() const { return m_header; }
    QVariantMap summary() const { return m_summary; }
    QVariantMap outputs() const { return m_outputs; }
    QVariantMap subagents() const { return m_subagents; }
    bool subagentsExpanded() const { return m_subagentsExpanded; }
    void setSubagentsExpanded(bool expanded);
    QVariantMap sources() const { return m_sources; }
    bool sourcesExpanded() const { return m_sourcesExpanded; }
    void setSourcesExpanded(bool expanded);
    QVariantMap captures() const { return m_captures; }
    QImage captureImage() const;

    const QList<RailSource>& sourceItems() const { return m_sourceItems; }
    QString sourceRevision() const;
    const ChangeRailLifecycle& lifecycle() const { return *m_lifecycle; }
    CaptureWatcher* captureWatcher() const { return m_watcher.get(); }
    // "Capture d’écran " + the capture's date and time, or "du Mac".
    static QString captureRowLabel(const QString& path);

    // The card came on screen / left it.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    // The content column's height, padding included.
    Q_INVOKABLE void contentHeightReported(double height);
    // The project menu's row `index` ("Copier le chemin", "Afficher dans le Finder").
    Q_INVOKABLE void chooseMenuItem(int index);
    // A source row: a file by the safe rule, an http(s) link in the browser.
    Q_INVOKABLE void openSource(const QString& id);
    Q_INVOKABLE void openLatestCapture();
    Q_INVOKABLE void openCapture(const QString& path);

Q_SIGNALS:
    void inputsChanged();
    void heightChanged();
    void heightAnimatedChanged();
    void sectionsChanged();
    void sourcesChanged();
    void capturesChanged();

private:
    void refreshFromModel();
    void setHeightAnimated(bool animated);
    void apply(const ModelValues& values);
    void rebuildSections();
    void rebuildSources();
    void rebuildCaptures();
    void collectLoadedSources();
    bool pageIsThisChats() const;
    void startFullSourceRead();
    void startWatchingCaptures();
    std::optional<CodeChangeSummary> snapshotSummary() const;

    QPointer<AppModel> m_model;
    QString m_threadID;
    ChangeSnapshotStore& m_store;
    QString m_databasePath; // empty: the application's store
    ModelValues m_values;
    std::unique_ptr<ChangeRailLifecycle> m_lifecycle;
    std::unique_ptr<CaptureWatcher> m_watcher;
    bool m_onScreen = false;

    std::optional<double> m_compactMaxHeight;
    double m_measured = 0;
    bool m_heightAnimated = false;

    bool m_subagentsExpanded = false;
    bool m_sourcesExpanded = false;
    QList<RailSource> m_sourceItems;
    QString m_lastSourceRevision;
    quint64 m_sourceGeneration = 0;

    QVariantMap m_schedule, m_header, m_summary, m_outputs, m_subagents, m_sources, m_captures;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
