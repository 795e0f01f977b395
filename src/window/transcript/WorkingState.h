#pragma once

#include "model/TurnModels.h"
#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class RuntimeDisplay;

// The live row of a running turn (WorkingStateView.qml): its running line, which of the three
// activity forms shows, and the streamed text that the timeline does not already hold. Asks the
// host to keep the bottom in view at most once per 0.2 s, measured on the monotonic clock.
class WorkingState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* display READ display WRITE setDisplay NOTIFY displayChanged)
    Q_PROPERTY(QString appLanguage READ appLanguage WRITE setAppLanguage NOTIFY appLanguageChanged)
    // Redrawn by the 1 s tick alone.
    Q_PROPERTY(QString runningLine READ runningLine NOTIFY runningLineChanged)
    // "final" (the "Activité" label), "timeline" or "status".
    Q_PROPERTY(QString activityMode READ activityMode NOTIFY contentChanged)
    Q_PROPERTY(QString status READ status NOTIFY contentChanged)
    Q_PROPERTY(QString activityLabel READ activityLabel NOTIFY appLanguageChanged)
    Q_PROPERTY(QString remainder READ remainder NOTIFY contentChanged)
    // Whether there is a remainder, without making it (it is as long as the answer).
    Q_PROPERTY(bool hasRemainder READ hasRemainder NOTIFY contentChanged)
    // Changes only with a new timeline revision or another display.
    Q_PROPERTY(QVariant timelineEvents READ timelineEvents NOTIFY timelineChanged)

public:
    static constexpr double scrollInterval = 0.2;

    explicit WorkingState(QObject* parent = nullptr);
    ~WorkingState() override;

    QObject* display() const;
    void setDisplay(QObject* display);
    QString appLanguage() const { return m_appLanguage; }
    void setAppLanguage(const QString& language);
    QString runningLine() const { return m_runningLine; }
    QString activityMode() const;
    QString status() const;
    QString activityLabel() const;
    QString remainder() const;
    bool hasRemainder() const;
    // The remainder read in place, so the live body takes what arrived without holding (and
    // so making the display copy) the whole text: the key stays the same while the remainder
    // only grows at its end.
    quint64 remainderKey() const;
    qsizetype remainderLength() const;
    // The remainder as a view of the display's text, valid until the display changes: a reader
    // that only looks at what arrived neither copies nor shares the whole.
    QStringView remainderView() const;
    QVariant timelineEvents() const;

    // "En cours depuis 1 min 5 s · 1 message · 3 actions" at `now`.
    static QString runningLine(Date startedAt, Date now, const TurnActivityCounts& counts,
                               const std::optional<QString>& preference);
    // The streamed text without the timeline's message text when it begins with it.
    static QString streamedTextNotAlreadyInTimeline(const QString& text, const QString& timelineMessageText);

    // The throttled request for a bottom scroll.
    Q_INVOKABLE void requestScroll();

Q_SIGNALS:
    void displayChanged();
    void appLanguageChanged();
    void runningLineChanged();
    void contentChanged();
    void timelineChanged();
    // The host keeps the transcript's bottom in view.
    void update();

private:
    struct Watched {
        quint64 lineage = 0;
        qsizetype length = 0;
        QString status;
        qsizetype eventCount = 0;
        qint64 revision = 0;
        bool hasFinalResponse = false;

        bool operator==(const Watched&) const = default;
    };

    void displayPublished();
    void tick();
    Watched watched() const;
    std::optional<QString> preference() const;
    // Where the remainder starts in the shown text.
    qsizetype remainderStart() const;

    QPointer<RuntimeDisplay> m_display;
    QMetaObject::Connection m_connection;
    QString m_appLanguage;
    QString m_runningLine;
    Watched m_last;
    // remainderStart for a text lineage and timeline revision: once the text is as long as the
    // timeline's message text, growing it keeps the answer, so it is compared once.
    struct KnownStart {
        quint64 lineage = 0;
        qint64 revision = -1;
        qsizetype start = 0;
    };
    mutable std::optional<KnownStart> m_knownStart;
    qint64 m_revision = -1;
    double m_lastScrollAt = -1e300;
    ScheduledCall m_pendingScroll;
    ScheduledCall m_tick;
};
