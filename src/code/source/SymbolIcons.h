#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The one table from the symbol names the views use ("checkmark", "chevron.down"…) to glyphs
// of the Material Icons font. An unknown name draws the fallback glyph, never nothing.
namespace SymbolIcons {
extern const QString fontFamily;
inline constexpr char32_t fallbackCodePoint = 0xef4a; // "circle"

bool hasGlyph(const QString& symbolName);
char32_t codePoint(const QString& symbolName);
QString glyph(const QString& symbolName);
QStringList symbolNames();
} // namespace SymbolIcons

class SymbolIconsBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SymbolIcons)
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    using QObject::QObject;
    Q_INVOKABLE QString glyph(const QString& symbolName) const;
    QString fontFamily() const;
};
