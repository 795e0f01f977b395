#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The look every window shares: text colours that follow the appearance, the change-count and
// send-button colours of a colour scheme, the accent colour and the four animation curves.
namespace ZudevPalette {
QColor textPrimary(bool dark);
QColor textSecondary(bool dark);
QColor textTertiary(bool dark);
QColor changeCountAddition(bool dark);
QColor changeCountDeletion(bool dark);
QColor composerSendForeground(bool dark);
} // namespace ZudevPalette

// "#339CFF", "339cff", " ##339CFF#\n"… → the colour; anything but six hexadecimal digits (an
// optional sign allowed, as the integer parse takes it) after trimming blanks, then "#", → none.
std::optional<QColor> colorFromHex(const QString& text);
// The setting "accent" ("blue", "orange", "purple", "green", "custom") with "accentHex".
QColor resolvedAccentColor(const QString& name, const QString& customHex);
inline const QColor defaultAccentColor = QColor::fromRgb(51, 156, 255);

// A cubic Bézier timing curve from (0, 0) to (1, 1) with its duration.
struct MotionCurve {
    double c0x = 0, c0y = 0, c1x = 1, c1y = 1;
    double seconds = 0;

    // For QML: "duration" in milliseconds and "bezierCurve" in the form Easing.BezierSpline
    // takes (both control points, then the end point).
    QVariantMap toQml() const;
    bool operator==(const MotionCurve&) const = default;
};

namespace ZudevMotion {
MotionCurve moderate();
MotionCurve basic();
MotionCurve enter();
MotionCurve panel();
} // namespace ZudevMotion

// The palette for QML: `ZudevPalette.textPrimary` follows the resolved appearance of ZudevApp.
class PaletteBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ZudevPalette)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY changed)
    // The neutral overlay of hover fills, dividers and borders, used at small opacities.
    Q_PROPERTY(QColor ink READ ink NOTIFY changed)

public:
    explicit PaletteBridge(QObject* parent = nullptr);

    bool dark() const;
    QColor textPrimary() const { return ZudevPalette::textPrimary(dark()); }
    QColor textSecondary() const { return ZudevPalette::textSecondary(dark()); }
    QColor textTertiary() const { return ZudevPalette::textTertiary(dark()); }
    QColor ink() const;

    Q_INVOKABLE QColor changeCountAddition(bool dark) const { return ZudevPalette::changeCountAddition(dark); }
    Q_INVOKABLE QColor changeCountDeletion(bool dark) const { return ZudevPalette::changeCountDeletion(dark); }
    Q_INVOKABLE QColor composerSendForeground(bool dark) const { return ZudevPalette::composerSendForeground(dark); }
    Q_INVOKABLE QColor accentColor(const QString& name, const QString& customHex) const
    {
        return resolvedAccentColor(name, customHex);
    }
    // The neutral overlay at `opacity`.
    Q_INVOKABLE QColor overlay(double opacity) const;

Q_SIGNALS:
    void changed();
};

class MotionBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ZudevMotion)
    QML_SINGLETON
    Q_PROPERTY(QVariantMap moderate READ moderate CONSTANT)
    Q_PROPERTY(QVariantMap basic READ basic CONSTANT)
    Q_PROPERTY(QVariantMap enter READ enter CONSTANT)
    Q_PROPERTY(QVariantMap panel READ panel CONSTANT)

public:
    using QObject::QObject;
    QVariantMap moderate() const { return ZudevMotion::moderate().toQml(); }
    QVariantMap basic() const { return ZudevMotion::basic().toQml(); }
    QVariantMap enter() const { return ZudevMotion::enter().toQml(); }
    QVariantMap panel() const { return ZudevMotion::panel().toQml(); }
};
