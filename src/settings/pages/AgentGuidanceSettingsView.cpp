/*
 * Keeps one number, the guidance level, in the shared user settings: reads go straight to the
 * store, writes are rounded and clamped first, and the store's change notice, not the setter,
 * emits changed().
 */
#include "settings/pages/AgentGuidanceSettingsView.h"

#include "platform/UserDefaults.h"

#include <QLocale>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace {
UserDefaults& defaults() { return UserDefaults::shared(); }
} // namespace

AgentGuidanceState::AgentGuidanceState(QObject* parent) : QObject(parent)
{
    connect(&defaults(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("projectGuidanceLevel")) Q_EMIT changed();
    });
}

double AgentGuidanceState::level() const
{
    const QVariant value = defaults().value(QStringLiteral("projectGuidanceLevel"));
    bool ok = false;
    // ok stays false when nothing is stored and when the value is no number, so both give 0.5,
    // while a stored 0 is kept.
    const double level = value.isValid() ? value.toDouble(&ok) : 0;
    return ok && std::isfinite(level) ? level : 0.5;
}

void AgentGuidanceState::setLevel(double level)
{
    if (!std::isfinite(level)) return;
    // The slider hands 0.15000000000000002 for its third step; the stored level is the step itself.
    defaults().set(QStringLiteral("projectGuidanceLevel"), std::clamp(std::round(level * 20) / 20, 0.0, 1.0));
}

QString AgentGuidanceState::valueText(double level)
{
    return QLocale::system().toString(level, 'f', 2);
}
