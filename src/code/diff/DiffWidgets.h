#pragma once

#include "code/diff/DiffPresentation.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The rules and colours of the small diff widgets: the line gutter, the comment editor, the
// omission bar and the hunk bar. Kinds are DiffDisplayLine kind names ("addition"…).
namespace DiffWidgetRules {
DiffDisplayLine::Kind kindFromName(const QString& name);
QColor gutterAccent(DiffDisplayLine::Kind kind, bool dark, const QColor& tertiary);
QColor gutterBackground(DiffDisplayLine::Kind kind, bool dark, const QColor& primary);
// The "+" shows on a numbered line while it is hovered or its editor is open.
bool showsCommentButton(bool hasNumber, bool hovered, bool editing);
// The number hides while the "+" could show.
double numberOpacity(bool hovered, bool editing);
// "Ajouter" needs a remark that is not only blanks and line breaks.
bool canAddComment(const QString& text);
// The omission bar's label key; none (an empty strip) below 1.
QString omissionKey(qint64 count);
} // namespace DiffWidgetRules

class DiffWidgets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QColor gutterAccent(const QString& kind, bool dark, const QColor& tertiary) const
    {
        return DiffWidgetRules::gutterAccent(DiffWidgetRules::kindFromName(kind), dark, tertiary);
    }
    Q_INVOKABLE QColor gutterBackground(const QString& kind, bool dark, const QColor& primary) const
    {
        return DiffWidgetRules::gutterBackground(DiffWidgetRules::kindFromName(kind), dark, primary);
    }
    Q_INVOKABLE QColor rowBackground(const QString& kind, bool dark) const
    {
        return diffRowBackground(DiffWidgetRules::kindFromName(kind), dark);
    }
    Q_INVOKABLE bool showsCommentButton(bool hasNumber, bool hovered, bool editing) const
    {
        return DiffWidgetRules::showsCommentButton(hasNumber, hovered, editing);
    }
    Q_INVOKABLE double numberOpacity(bool hovered, bool editing) const
    {
        return DiffWidgetRules::numberOpacity(hovered, editing);
    }
    Q_INVOKABLE bool canAddComment(const QString& text) const { return DiffWidgetRules::canAddComment(text); }
    Q_INVOKABLE QString omissionKey(qint64 count) const { return DiffWidgetRules::omissionKey(count); }
    // The "accent" and "accentHex" settings, which ZudevPalette.accentColor resolves.
    Q_INVOKABLE QString accentName() const;
    Q_INVOKABLE QString accentHex() const;
};
