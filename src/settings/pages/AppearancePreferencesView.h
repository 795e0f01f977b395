#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The appearance tab's state (AppearancePreferencesView.qml) over the user's settings
// "appearance", "appLanguage", "accent", "accentHex" and "fontSize": each change is written at
// once and every window follows it.
class AppearanceState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY changed)
    Q_PROPERTY(QString appLanguage READ appLanguage WRITE setAppLanguage NOTIFY changed)
    Q_PROPERTY(QString accent READ accent WRITE setAccent NOTIFY changed)
    Q_PROPERTY(QString accentHex READ accentHex NOTIFY changed)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY changed)
    Q_PROPERTY(QString fontSizeText READ fontSizeText NOTIFY changed)
    Q_PROPERTY(QString customHexDraft READ customHexDraft WRITE setCustomHexDraft NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY changed)
    // The custom row's dot: the stored colour, or the toolkit's standard blue when it does not parse.
    Q_PROPERTY(QColor customDotColor READ customDotColor NOTIFY changed)
    // {name, title, color, selected} per swatch, in order.
    Q_PROPERTY(QVariantList swatches READ swatches NOTIFY changed)
    Q_PROPERTY(QVariantList themeOptions READ themeOptions NOTIFY changed)
    Q_PROPERTY(QVariantList languageOptions READ languageOptions CONSTANT)

public:
    explicit AppearanceState(QObject* parent = nullptr);

    QString appearance() const;
    void setAppearance(const QString& appearance);
    QString appLanguage() const;
    void setAppLanguage(const QString& language);
    QString accent() const;
    void setAccent(const QString& accent);
    QString accentHex() const;
    // A stored size that is not a finite number reads as the default 14.
    double fontSize() const;
    void setFontSize(double size);
    QString fontSizeText() const;
    QString customHexDraft() const { return m_customHexDraft; }
    // Stores the draft as "#" and six upper-case digits once it parses; anything else stores nothing.
    void setCustomHexDraft(const QString& draft);
    QColor accentColor() const;
    QColor customDotColor() const;
    QVariantList swatches() const;
    QVariantList themeOptions() const;
    QVariantList languageOptions() const;
    // The tab came on screen: the draft shows the stored colour.
    Q_INVOKABLE void appeared();

    // The form "accentHex" keeps for a draft, or none when the draft does not parse.
    static std::optional<QString> normalizedHex(const QString& draft);

Q_SIGNALS:
    void changed();

private:
    void settingChanged(const QString& key);

    QString m_customHexDraft;
};
