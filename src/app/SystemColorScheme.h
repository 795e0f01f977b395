#pragma once

#include <QObject>
#include <optional>

class QDBusVariant;

// The desktop's colour scheme for the "system" appearance: the desktop portal's
// "color-scheme" setting when a portal answers, else the lightness of the desktop palette.
// Also whether the desktop turned animations off (its "enable-animations"; off when unknown).
class SystemColorScheme : public QObject {
    Q_OBJECT

public:
    explicit SystemColorScheme(QObject* parent = nullptr);

    bool dark() const { return m_dark; }
    bool reduceMotion() const { return m_reduceMotion; }
    // The portal's value: 1 prefers dark, 2 prefers light, anything else states no preference.
    static std::optional<bool> darkFromPortal(uint value);

Q_SIGNALS:
    void changed(bool dark);
    void reduceMotionChanged(bool reduceMotion);

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void update(std::optional<bool> portalDark);
    static bool paletteIsDark();

    bool m_dark = false;
    bool m_reduceMotion = false;
};
