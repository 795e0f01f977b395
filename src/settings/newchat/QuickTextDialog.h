#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The rules of QuickTextDialog.qml, the in-window one-line text dialog.
namespace QuickTextDialog {
// The text to save: trimmed of white space and line breaks, none when nothing is left.
std::optional<QString> savedText(const QString& text);
// The card: the offered width less 32, between 280 and 440.
double cardWidth(double offeredWidth);
} // namespace QuickTextDialog

class QuickTextDialogRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // "" when there is nothing to save.
    Q_INVOKABLE QString savedText(const QString& text) const { return QuickTextDialog::savedText(text).value_or(QString()); }
    Q_INVOKABLE double cardWidth(double offeredWidth) const { return QuickTextDialog::cardWidth(offeredWidth); }
};
