/*
 * Follows two desktop settings over the session bus: the preference for dark and whether
 * animations are enabled. The constructor reads both once, then subscribes to the portal's change
 * signal, which portalSettingChanged sorts by group and key. A preference that is missing or
 * neutral falls back to the application's palette. After construction, a signal goes out only when
 * the resulting value differs from the stored one.
 */
#include "app/SystemColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// The portal wraps its answer in one or two variants.
std::optional<uint> unwrappedUInt(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    // A value that is no number gives none rather than the 0 toUInt would return.
    const uint number = value.toUInt(&ok);
    return ok ? std::optional<uint>(number) : std::nullopt;
}

std::optional<bool> unwrappedBool(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    // The type is checked first because toBool also converts other types, and turns an invalid
    // value into false, which would read as animations turned off.
    if (value.userType() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}
} // namespace

SystemColorScheme::SystemColorScheme(QObject* parent) : QObject(parent)
{
    std::optional<bool> portalDark;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface,
                                                           QStringLiteral("Read"));
        read << appearanceGroup << colorSchemeKey;
        // A short wait: a desktop without a portal must not hold the start up.
        const QDBusMessage reply = bus.call(read, QDBus::Block, 300);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            if (const auto value = unwrappedUInt(reply.arguments().first())) portalDark = darkFromPortal(*value);
        // Asked only once the first read got a proper reply, so a portal that stays silent costs
        // one wait of 300 ms, not two.
        if (reply.type() == QDBusMessage::ReplyMessage) {
            QDBusMessage animations = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface,
                                                                     QStringLiteral("Read"));
            animations << interfaceGroup << animationsKey;
            const QDBusMessage answer = bus.call(animations, QDBus::Block, 300);
            if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
                if (const auto enabled = unwrappedBool(answer.arguments().first())) m_reduceMotion = !*enabled;
        }
        // Subscribes even when the reads failed, so a later change is still heard. The slot's
        // parameter types must match the signal's arguments for the connection to be made.
        bus.connect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    }
    // Set without emitting changed: whoever creates the object reads dark() for the starting
    // value.
    m_dark = portalDark.value_or(paletteIsDark());
}

std::optional<bool> SystemColorScheme::darkFromPortal(uint value)
{
    if (value == 1) return true;
    if (value == 2) return false;
    return std::nullopt;
}

void SystemColorScheme::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group == interfaceGroup && key == animationsKey) {
        const auto enabled = unwrappedBool(value.variant());
        // A value that is not a boolean counts as animations enabled.
        const bool reduce = enabled && !*enabled;
        if (reduce == m_reduceMotion) return;
        m_reduceMotion = reduce;
        Q_EMIT reduceMotionChanged(reduce);
        return;
    }
    // The portal sends this signal for its other settings too.
    if (group != appearanceGroup || key != colorSchemeKey) return;
    const auto number = unwrappedUInt(value.variant());
    update(number ? darkFromPortal(*number) : std::nullopt);
}

void SystemColorScheme::update(std::optional<bool> portalDark)
{
    // Going from "prefers dark" to no preference asks the palette: a dark one changes nothing, a
    // light one emits changed(false).
    const bool dark = portalDark.value_or(paletteIsDark());
    if (dark == m_dark) return;
    m_dark = dark;
    Q_EMIT changed(dark);
}

bool SystemColorScheme::paletteIsDark()
{
    // The palette belongs to QGuiApplication; with a plain QCoreApplication, or none, the answer
    // is light.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    // Lightness runs from 0 to 255, so the limit is the middle: a window grey of 41 is dark, one
    // of 249 is light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
