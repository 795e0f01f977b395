#pragma once

#include "code/workspace/LiveTurnMetrics.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>


// The running turn's changed files as a badge (LiveTurnChangesBadge.qml), and the card of its
// files that opens after half a second of hover and closes 0.16 s after the pointer has left
// both, so the pointer can travel from the badge to the card.
class LiveTurnChangesBadgeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant metrics READ metrics WRITE setMetrics NOTIFY metricsChanged)
    Q_PROPERTY(double availableWidth MEMBER m_availableWidth NOTIFY metricsChanged)
    Q_PROPERTY(QString appLanguage MEMBER m_appLanguage NOTIFY metricsChanged)
    Q_PROPERTY(QString fileCountText READ fileCountText NOTIFY metricsChanged)
    Q_PROPERTY(QString additionsText READ additionsText NOTIFY metricsChanged)
    Q_PROPERTY(QString deletionsText READ deletionsText NOTIFY metricsChanged)
    // Maps: path, name, binary, additionsText, deletionsText.
    Q_PROPERTY(QVariantList files READ files NOTIFY metricsChanged)
    // "… 50 autres fichiers", empty when every file is listed.
    Q_PROPERTY(QString remainderText READ remainderText NOTIFY metricsChanged)
    Q_PROPERTY(double cardWidth READ cardWidth NOTIFY metricsChanged)
    Q_PROPERTY(double cardHeight READ cardHeight NOTIFY metricsChanged)
    Q_PROPERTY(bool showsScrollIndicators READ showsScrollIndicators NOTIFY metricsChanged)
    Q_PROPERTY(bool showingDetails READ showingDetails NOTIFY hoverChanged)
    Q_PROPERTY(bool badgeHovered READ badgeHovered NOTIFY hoverChanged)

public:
    static constexpr double openDelay = 0.5;
    static constexpr double closeDelay = 0.16;

    explicit LiveTurnChangesBadgeState(QObject* parent = nullptr);
    ~LiveTurnChangesBadgeState() override;

    QVariant metrics() const { return QVariant::fromValue(m_metrics); }
    void setMetrics(const QVariant& metrics);
    void setMetrics(const LiveTurnMetrics& metrics);
    QString fileCountText() const;
    QString additionsText() const;
    QString deletionsText() const;
    QVariantList files() const;
    QString remainderText() const;
    int rows() const;
    double cardWidth() const { return cardWidth(m_availableWidth); }
    double cardHeight() const { return cardHeight(rows()); }
    bool showsScrollIndicators() const { return rows() >= 8; }
    bool showingDetails() const { return m_showingDetails; }
    bool badgeHovered() const { return m_badgeHovered; }

    static double cardWidth(double availableWidth);
    static double cardHeight(int rows);
    // The last non-empty component of the path, or the whole path when it has none.
    static QString fileName(const QString& path);

    Q_INVOKABLE void badgeHoverChanged(bool hovering);
    Q_INVOKABLE void detailHoverChanged(bool hovering);
    void scheduleDetailsHide();

Q_SIGNALS:
    void metricsChanged();
    void hoverChanged();

private:
    std::optional<QString> preference() const;
    void setShowingDetails(bool showing);

    LiveTurnMetrics m_metrics;
    double m_availableWidth = 0;
    QString m_appLanguage;
    bool m_showingDetails = false;
    bool m_badgeHovered = false;
    bool m_detailHovered = false;
    ScheduledCall m_showDetails;
    ScheduledCall m_hideDetails;
};
