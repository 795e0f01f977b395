#pragma once

#include "model/Models.h"
#include "platform/Date.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

// Which messages open a calendar day of the transcript, in the given time zone.
namespace TranscriptDateSections {
QSet<QString> startingMessageIDs(const QList<ChatMessage>& messages, const QTimeZone& zone);
} // namespace TranscriptDateSections

namespace TranscriptDateDivider {
// The date formatting locale for an interface-language preference: the system's own locale for
// "system" (whatever language it is), else "fr", "en" or "zh_Hans".
QString localeIdentifier(const QString& preference, const QString& systemLocale);
// Relative medium date ("today", "yesterday", or the date) with the short time, as the locale
// writes them.
QString label(Date date, const QString& preference, const QString& systemLocale, const QTimeZone& zone);
// Whether the formatter of that locale and zone is open already (main thread).
bool formatterIsOpen(const QString& locale, const QTimeZone& zone);
} // namespace TranscriptDateDivider

// The divider's label for QML, following "appLanguage", the system locale and time zone.
class TranscriptDateFormatter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // `secondsSince1970` as the label of a day's first message.
    Q_INVOKABLE QString label(double secondsSince1970) const;
};
