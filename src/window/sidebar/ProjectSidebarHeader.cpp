/*
 * Keeps an optional yes or no for one SSH alias and turns it into text and a colour. A changed
 * alias or active flag goes through restart(), which ends the running round, resets the answer to
 * unknown and calls ask(). The answer is stored and schedules a wait, which calls ask() again.
 * Callbacks carry the generation they began with, so a leftover one can be told from a current
 * one.
 */
#include "window/sidebar/ProjectSidebarHeader.h"

#include "app/rail/SidebarSSHStatus.h"

namespace {
ProjectSidebarHeaderState::Reachability& installedReachability()
{
    // Built on first use and shared by all headers; while it is empty, ask() falls back to the
    // default probe.
    static ProjectSidebarHeaderState::Reachability reachability;
    return reachability;
}
} // namespace

ProjectSidebarHeaderState::ProjectSidebarHeaderState(QObject* parent) : QObject(parent) {}

ProjectSidebarHeaderState::~ProjectSidebarHeaderState() { m_sleep.cancel(); }

void ProjectSidebarHeaderState::setReachability(Reachability reachability)
{
    installedReachability() = std::move(reachability);
}

void ProjectSidebarHeaderState::defaultReachability(const QString& alias, QObject* context,
                                                    std::function<void(bool)> done)
{
    SidebarSSHStatus::shared().connected(alias, context, std::move(done));
}

void ProjectSidebarHeaderState::setAlias(const QString& alias)
{
    if (alias == m_alias) return;
    m_alias = alias;
    Q_EMIT aliasChanged();
    restart();
}

void ProjectSidebarHeaderState::setActive(bool active)
{
    if (active == m_active) return;
    m_active = active;
    Q_EMIT activeChanged();
    restart();
}

QString ProjectSidebarHeaderState::connectionValue() const
{
    if (!m_connected) return QStringLiteral("unknown");
    return *m_connected ? QStringLiteral("connected") : QStringLiteral("unavailable");
}

QString ProjectSidebarHeaderState::statusText() const
{
    if (!m_connected) return QStringLiteral("État SSH inconnu");
    return *m_connected ? QStringLiteral("SSH connecté") : QStringLiteral("SSH indisponible");
}

QColor ProjectSidebarHeaderState::connectionColor(bool dark) const { return connectionColor(m_connected, dark); }

QColor ProjectSidebarHeaderState::connectionColor(const std::optional<bool>& connected, bool dark)
{
    if (!connected) return dark ? QColor(118, 118, 118) : QColor::fromRgbF(26 / 255.f, 28 / 255.f, 31 / 255.f, 0.5f);
    return *connected ? QColor::fromRgbF(0.26f, 0.79f, 0.51f) : QColor::fromRgbF(0.86f, 0.30f, 0.38f);
}

void ProjectSidebarHeaderState::stop()
{
    // Cancelling reaches only the wait. A question already sent can still answer, and the raised
    // number makes its callback return early.
    ++m_generation;
    m_sleep.cancel();
}

void ProjectSidebarHeaderState::restart()
{
    stop();
    // Leaving before the reset keeps the last known state while the header is inactive.
    if (!m_active || m_alias.isEmpty()) return;
    setConnected(std::nullopt);
    ask(m_generation);
}

void ProjectSidebarHeaderState::ask(quint64 generation)
{
    const Reachability& installed = installedReachability();
    auto answer = [this, generation](bool connected) {
        if (generation != m_generation) return;
        setConnected(connected);
        // The wait starts once the answer is in: a probe that takes 5 s puts 40 s between two
        // questions, and they never overlap within a round.
        m_sleep = Clock::shared().after(pollInterval, this, [this, generation] {
            if (generation == m_generation) ask(generation);
        });
    };
    if (installed) installed(m_alias, this, answer);
    else defaultReachability(m_alias, this, answer);
}

void ProjectSidebarHeaderState::setConnected(const std::optional<bool>& connected)
{
    if (connected == m_connected) return;
    m_connected = connected;
    Q_EMIT connectionChanged();
}
