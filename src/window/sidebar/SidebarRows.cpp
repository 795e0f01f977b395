/*
 * Flattens project groups into sidebar rows and supplies the colours they are painted with.
 * SidebarRowsStore walks the groups once per change of revision or collapsed set and keeps the
 * result. Project and chat rows hold the shared group list plus positions in it, so their ids are
 * read from the groups on request.
 */
#include "window/sidebar/SidebarRows.h"

namespace {
const QString noProjectSection = QStringLiteral("Sans projet");
const QString defaultSection = QStringLiteral("Projets");
const QString root = QStringLiteral("/");
} // namespace

QString SidebarListRow::id() const
{
    if (const Section* section = asSection()) return QStringLiteral("section:") + section->id;
    if (const ProjectGroup* group = asProject()) return QStringLiteral("project:") + group->id();
    return QStringLiteral("thread:") + asThread()->id;
}

QString singleLine(QString text)
{
    // One character replaces one, so the length is unchanged and "\r\n" becomes two spaces.
    for (QChar& c : text)
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85)) c = u' ';
    return text;
}

QString sidebarSectionTitle(const ProjectGroup& group)
{
    // Tested before the settings, so a section configured for the root folder has no effect here.
    if (group.directory == root) return noProjectSection;
    if (group.configuration) return group.configuration->section;
    return defaultSection;
}

const QList<SidebarListRow>& SidebarRowsStore::rows(qint64 revision, const QSet<QString>& collapsed,
                                                    const Groups& groups)
{
    if (revision == m_revision && collapsed == m_collapsed) return m_cached;

    const QList<ProjectGroup>& source = groups();
    qsizetype capacity = source.size();
    // Counts collapsed chats but no headings: an estimate to limit reallocation, not a bound.
    for (const ProjectGroup& group : source) capacity += group.threads.size();
    QList<SidebarListRow> rows;
    rows.reserve(capacity);

    std::optional<QString> lastSection;
    for (qsizetype g = 0; g < source.size(); ++g) {
        const ProjectGroup& group = source.at(g);
        const QString key = group.id();
        QString title = sidebarSectionTitle(group);
        // Compared with the previous group only: titles A, B, A give three headings. The optional
        // lets a first group with an empty title still get one.
        if (!lastSection || *lastSection != title) {
            rows.append(SidebarListRow::section(key, title));
            lastSection = std::move(title);
        }
        rows.append(SidebarListRow::project(source, g));
        // The header row is already in, so a collapsed project loses just its chats.
        if (collapsed.contains(key)) continue;
        for (qsizetype t = 0; t < group.threads.size(); ++t) rows.append(SidebarListRow::thread(source, g, t));
    }

    m_revision = revision;
    m_collapsed = collapsed;
    m_cached = std::move(rows);
    return m_cached;
}

namespace SidebarMetrics {
QColor surface(bool dark) { return dark ? QColor(35, 35, 35) : QColor(249, 249, 249); }

QColor separator(bool dark)
{
    QColor color = dark ? QColor(255, 255, 255) : QColor(26, 28, 31);
    color.setAlphaF(dark ? 0.07f : 0.08f);
    return color;
}

QColor blend(const QColor& base, const QColor& tint, double fraction)
{
    const QColor from = base.toRgb();
    const QColor to = tint.toRgb();
    if (!from.isValid() || !to.isValid()) return base;
    // Dark surface 35 towards white 255 by 0.07 gives 35 + 220 × 0.07, about 50.
    const auto mix = [fraction](float a, float b) { return a + (b - a) * float(fraction); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), 1.0f);
}
} // namespace SidebarMetrics
