#pragma once

#include "model/TurnModels.h"
#include "platform/Date.h"

#include <QHash>
#include <QString>
#include <QTranslator>
#include <QVariantList>
#include <optional>

// Translation of the French source texts into the interface language ("fr", "en", "zh-Hans")
// through the "Localizable" tables of the resources, the French text being the key. A missing
// `preference` means: read "appLanguage" now, "system" when it holds no text.
namespace ZudevLocalization {
// `preference`, or the "appLanguage" setting ("system" when it holds no text) when none is given.
QString preferenceOrSetting(const std::optional<QString>& preference);
// "system" takes the first of the system's preferred languages ("fr" when there is none).
QString resolvedLanguage(const QString& preference);
QString string(const QString& key, const std::optional<QString>& preference = std::nullopt);
// The key of `text` in one of its senses ("Annuler" that undoes rather than cancels), which the
// French table maps back to `text`.
QString contextualKey(const QString& text, const QString& context);
// The translation of `key` filled with `arguments` (see fill()).
QString format(const QString& key, const QVariantList& arguments,
               const std::optional<QString>& preference = std::nullopt);

QString executionDuration(qint64 seconds, const std::optional<QString>& preference = std::nullopt);
// A file's size as the system's language writes it ("1,5 Mo").
QString fileSize(qint64 bytes);
// "3 messages · 1 action"; none when both counts are zero.
std::optional<QString> activityCountSummary(const TurnActivityCounts& counts,
                                            const std::optional<QString>& preference = std::nullopt);
// `date` as the system's abbreviated date with shortened time ("18 juil. 2025, 14:05") for the
// interface language; `timeZone` (an Olson id) only for tests, the system's zone otherwise.
QString abbreviatedDateTime(Date date, const std::optional<QString>& preference = std::nullopt,
                            const QString& timeZone = QString());
// The same in the system's region format, whatever the interface language.
QString systemAbbreviatedDateTime(Date date, const QString& timeZone = QString());
// The status with its leading phrase ("Connexion OK", "Échec SSH : ", "Non connecté : ") translated.
QString connectionStatus(const QString& status, const std::optional<QString>& preference = std::nullopt);

// A table of the ".strings" form: "key" = "value"; with C escapes and comments. Malformed
// entries are skipped, never fatal.
QHash<QString, QString> parseStringsTable(const QByteArray& bytes);
// The table of `language` in the resources; empty when there is none.
const QHash<QString, QString>& table(const QString& language);

// Fills the placeholders %d, %ld, %lld, %u, %@, %n$… and %% of `translation` with `arguments`.
// A translation whose placeholders differ from those of `key` (another count, kind or order)
// is not trusted: the key itself is filled instead. Nothing is read past the arguments given:
// a placeholder without an argument stays as written.
QString fill(const QString& translation, const QString& key, const QVariantList& arguments);
} // namespace ZudevLocalization

// Routes Qt's own lookups (qsTr in the views) to the tables of one language, so the views'
// fixed labels use the same French keys.
class LocalizableTranslator : public QTranslator {
public:
    explicit LocalizableTranslator(QString language, QObject* parent = nullptr);

    QString language() const { return m_language; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

private:
    QString m_language;
};
