#include "window/transcript/LiveTurnChangesBadge.h"
#include "platform/FileNames.h"

#include "app/ZudevLocalization.h"

#include <algorithm>

LiveTurnChangesBadgeState::LiveTurnChangesBadgeState(QObject* parent) : QObject(parent) {}

LiveTurnChangesBadgeState::~LiveTurnChangesBadgeState()
{
    m_showDetails.cancel();
    m_hideDetails.cancel();
}

void LiveTurnChangesBadgeState::setMetrics(const QVariant& metrics) { setMetrics(metrics.value<LiveTurnMetrics>()); }

void LiveTurnChangesBadgeState::setMetrics(const LiveTurnMetrics& metrics)
{
    if (metrics == m_metrics) return;
    m_metrics = metrics;
    Q_EMIT metricsChanged();
}

std::optional<QString> LiveTurnChangesBadgeState::preference() const
{
    return m_appLanguage.isEmpty() ? std::nullopt : std::optional<QString>(m_appLanguage);
}

QString LiveTurnChangesBadgeState::fileCountText() const
{
    return ZudevLocalization::format(m_metrics.fileCount == 1 ? QStringLiteral("%d fichier modifié")
                                                              : QStringLiteral("%d fichiers modifiés"),
                                     {m_metrics.fileCount}, preference());
}

QString LiveTurnChangesBadgeState::additionsText() const
{
    return ZudevLocalization::format(QStringLiteral("+%lld"), {m_metrics.additions}, preference());
}

QString LiveTurnChangesBadgeState::deletionsText() const
{
    return ZudevLocalization::format(QStringLiteral("−%lld"), {m_metrics.deletions}, preference());
}

QString LiveTurnChangesBadgeState::fileName(const QString& path)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

QVariantList LiveTurnChangesBadgeState::files() const
{
    QVariantList result;
    result.reserve(m_metrics.files.size());
    for (const LiveTurnFileMetric& file : m_metrics.files) {
        const bool binary = !file.additions || !file.deletions;
        result.append(QVariantMap{
            {QStringLiteral("path"), file.path},
            {QStringLiteral("name"), visibleFileName(fileName(file.path))},
            {QStringLiteral("shownPath"), visibleFileName(file.path)},
            {QStringLiteral("binary"), binary},
            {QStringLiteral("binaryText"), ZudevLocalization::string(QStringLiteral("Binaire"), preference())},
            {QStringLiteral("additionsText"),
             binary ? QString() : ZudevLocalization::format(QStringLiteral("+%lld"), {*file.additions}, preference())},
            {QStringLiteral("deletionsText"),
             binary ? QString() : ZudevLocalization::format(QStringLiteral("−%lld"), {*file.deletions}, preference())},
        });
    }
    return result;
}

QString LiveTurnChangesBadgeState::remainderText() const
{
    const qint64 remaining = std::max<qint64>(0, m_metrics.fileCount - m_metrics.files.size());
    if (remaining == 0) return QString();
    return ZudevLocalization::format(QStringLiteral("… %lld autres fichiers"), {remaining}, preference());
}

int LiveTurnChangesBadgeState::rows() const
{
    const qint64 remaining = std::max<qint64>(0, m_metrics.fileCount - m_metrics.files.size());
    return int(m_metrics.files.size()) + (remaining > 0 ? 1 : 0);
}

double LiveTurnChangesBadgeState::cardWidth(double availableWidth)
{
    return std::min(270.0, std::max(220.0, availableWidth - 24));
}

double LiveTurnChangesBadgeState::cardHeight(int rows) { return std::min(250.0, rows * 34.0 + 14); }

void LiveTurnChangesBadgeState::setShowingDetails(bool showing)
{
    if (showing == m_showingDetails) return;
    m_showingDetails = showing;
    Q_EMIT hoverChanged();
}

void LiveTurnChangesBadgeState::badgeHoverChanged(bool hovering)
{
    if (m_badgeHovered != hovering) {
        m_badgeHovered = hovering;
        Q_EMIT hoverChanged();
    }
    m_hideDetails.cancel();
    m_hideDetails = {};
    if (hovering) {
        if (m_showingDetails || m_showDetails.isPending() || m_metrics.files.isEmpty()) return;
        m_showDetails = Clock::shared().after(openDelay, this, [this] {
            m_showDetails = {};
            if (m_badgeHovered) setShowingDetails(true);
        });
        return;
    }
    m_showDetails.cancel();
    m_showDetails = {};
    scheduleDetailsHide();
}

void LiveTurnChangesBadgeState::detailHoverChanged(bool hovering)
{
    m_detailHovered = hovering;
    m_hideDetails.cancel();
    m_hideDetails = {};
    if (!hovering) scheduleDetailsHide();
}

void LiveTurnChangesBadgeState::scheduleDetailsHide()
{
    m_hideDetails = Clock::shared().after(closeDelay, this, [this] {
        m_hideDetails = {};
        if (!m_badgeHovered && !m_detailHovered) setShowingDetails(false);
    });
}
