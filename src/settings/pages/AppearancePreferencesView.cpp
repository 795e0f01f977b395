/*
 * Reads and writes the appearance settings in the shared store and derives from them what the tab
 * shows. The plain setters only write; the store's change notice comes back through
 * settingChanged(), which emits changed(). The hex draft is the one value kept in the object: text
 * being typed stays there as it is, and its normalised form goes to the store once it parses.
 */
#include "settings/pages/AppearancePreferencesView.h"

#include "app/ZudevLocalization.h"
#include "platform/UserDefaults.h"
#include "settings/pages/Appearance.h"

#include <QLocale>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace {
UserDefaults& defaults() { return UserDefaults::shared(); }

QString storedText(const QString& key, const QString& fallback)
{
    return defaults().string(key).value_or(fallback);
}

// A number stored under `key`, or `fallback` when it is missing, not a number or not finite.
double storedNumber(const QString& key, double fallback)
{
    const QVariant value = defaults().value(key);
    bool ok = false;
    const double number = value.isValid() ? value.toDouble(&ok) : 0;
    return ok && std::isfinite(number) ? number : fallback;
}

// The names are the values stored under "accent" and must match those resolvedAccentColor() tests;
// "blue" has no case there and gets the default colour. The order here is the order shown.
const struct {
    const char* name;
    const char* title;
} swatchTable[] = {{"blue", "Bleu"}, {"orange", "Orange"}, {"purple", "Violet"}, {"green", "Vert"}, {"custom", "Libre"}};
} // namespace

AppearanceState::AppearanceState(QObject* parent) : QObject(parent)
{
    connect(&defaults(), &UserDefaults::changed, this, &AppearanceState::settingChanged);
    m_customHexDraft = accentHex();
}

QString AppearanceState::appearance() const { return storedText(QStringLiteral("appearance"), QStringLiteral("system")); }
void AppearanceState::setAppearance(const QString& appearance) { defaults().set(QStringLiteral("appearance"), appearance); }
QString AppearanceState::appLanguage() const { return storedText(QStringLiteral("appLanguage"), QStringLiteral("system")); }
void AppearanceState::setAppLanguage(const QString& language) { defaults().set(QStringLiteral("appLanguage"), language); }
QString AppearanceState::accent() const { return storedText(QStringLiteral("accent"), QStringLiteral("blue")); }
void AppearanceState::setAccent(const QString& accent) { defaults().set(QStringLiteral("accent"), accent); }
QString AppearanceState::accentHex() const { return storedText(QStringLiteral("accentHex"), QStringLiteral("#339CFF")); }
double AppearanceState::fontSize() const { return storedNumber(QStringLiteral("fontSize"), 14); }
// Whole sizes from 12 to 20 are stored: 14.5 becomes 15 and 25 becomes 20.
void AppearanceState::setFontSize(double size) { defaults().set(QStringLiteral("fontSize"), std::clamp(std::round(size), 12.0, 20.0)); }

QString AppearanceState::fontSizeText() const
{
    // The format takes an integer, so a fractional size put in the store by other means is cut:
    // 14.7 reads "14 pt".
    return ZudevLocalization::format(QStringLiteral("%lld pt"), {qint64(std::trunc(fontSize()))});
}

std::optional<QString> AppearanceState::normalizedHex(const QString& draft)
{
    // Parsing comes first, so what follows only reshapes a text already known to be a colour: "
    // 339cff " becomes "#339CFF".
    if (!colorFromHex(draft)) return std::nullopt;
    // Trimmed first: blanks kept after the added "#" would no longer parse.
    QString hex = draft.trimmed().toUpper();
    if (!hex.startsWith(u'#')) hex.prepend(u'#');
    return hex;
}

void AppearanceState::setCustomHexDraft(const QString& draft)
{
    if (draft == m_customHexDraft) return;
    m_customHexDraft = draft;
    Q_EMIT changed();
    // An unfinished draft leaves the last valid colour in the store. After a write, the change
    // notice makes settingChanged() put the stored form in the draft, so a typed "339cff" turns
    // into "#339CFF".
    if (const std::optional<QString> hex = normalizedHex(draft)) defaults().set(QStringLiteral("accentHex"), *hex);
}

QColor AppearanceState::accentColor() const { return resolvedAccentColor(accent(), accentHex()); }

// Parses the text directly because resolvedAccentColor() would fall back to the default accent
// instead of the standard blue.
QColor AppearanceState::customDotColor() const { return colorFromHex(accentHex()).value_or(QColor(Qt::blue)); }

QVariantList AppearanceState::swatches() const
{
    QVariantList list;
    const QString current = accent();
    // Each row resolves its own name, and the stored hex counts only for "custom". A stored accent
    // outside the table selects no row, though accentColor() still gives the default.
    for (const auto& swatch : swatchTable) {
        const QString name = QString::fromLatin1(swatch.name);
        list.append(QVariantMap{{QStringLiteral("name"), name},
                                {QStringLiteral("title"), ZudevLocalization::string(QString::fromUtf8(swatch.title))},
                                {QStringLiteral("color"), resolvedAccentColor(name, accentHex())},
                                {QStringLiteral("selected"), name == current}});
    }
    return list;
}

QVariantList AppearanceState::themeOptions() const
{
    // The titles are handed on untranslated, unlike those of the swatches.
    return {QVariantMap{{QStringLiteral("value"), QStringLiteral("system")}, {QStringLiteral("title"), QStringLiteral("Système")}},
            QVariantMap{{QStringLiteral("value"), QStringLiteral("light")}, {QStringLiteral("title"), QStringLiteral("Clair")}},
            QVariantMap{{QStringLiteral("value"), QStringLiteral("dark")}, {QStringLiteral("title"), QStringLiteral("Sombre")}}};
}

QVariantList AppearanceState::languageOptions() const
{
    return {QVariantMap{{QStringLiteral("value"), QStringLiteral("system")}, {QStringLiteral("title"), QStringLiteral("Automatique")}},
            QVariantMap{{QStringLiteral("value"), QStringLiteral("fr")}, {QStringLiteral("title"), QStringLiteral("Français")}},
            QVariantMap{{QStringLiteral("value"), QStringLiteral("en")}, {QStringLiteral("title"), QStringLiteral("English")}},
            QVariantMap{{QStringLiteral("value"), QStringLiteral("zh-Hans")}, {QStringLiteral("title"), QStringLiteral("简体中文")}}};
}

void AppearanceState::appeared()
{
    const QString hex = accentHex();
    // Drops a draft that never parsed: "33" left in the field gives way to the stored "#339CFF".
    if (hex == m_customHexDraft) return;
    m_customHexDraft = hex;
    Q_EMIT changed();
}

void AppearanceState::settingChanged(const QString& key)
{
    static const QStringList keys = {QStringLiteral("appearance"), QStringLiteral("appLanguage"), QStringLiteral("accent"),
                                     QStringLiteral("accentHex"), QStringLiteral("fontSize")};
    if (!keys.contains(key)) return;
    // The draft is brought in line before the signal, so bindings that run on changed() read the
    // new text. The comparison also leaves an equal draft alone.
    if (key == QLatin1String("accentHex") && m_customHexDraft != accentHex()) m_customHexDraft = accentHex();
    Q_EMIT changed();
}
