#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The lettered badge of a few languages, chosen by the lower-cased extension.
struct FileTypeBadgeKind {
    QString label;
    QColor foreground;
    QColor background;

    bool operator==(const FileTypeBadgeKind&) const = default;
};

std::optional<FileTypeBadgeKind> fileTypeBadgeKind(const QString& path);

// What the square badge of a file shows, sized for a square of `side` pixels. The mark of a
// swift or md file wins over any lettered badge; only the plain symbol asks fileSymbol().
struct FileTypeBadgeContent {
    enum class Kind { swiftMark, markdownMark, label, symbol };

    Kind kind = Kind::symbol;
    // The label, the mark's text, or the symbol name (swiftMark and symbol).
    QString text;
    // Absent for the plain symbol, which takes the palette's secondary text colour.
    std::optional<QColor> foreground;
    std::optional<QColor> background; // label only
    double fontSize = 0;
    double cornerRadius = 0; // label only
    bool bold = false;
    bool monospaced = false;
};

FileTypeBadgeContent fileTypeBadgeContent(const QString& path, double side);

// For FileTypeBadge.qml: the content above as a map ("kind": "swift", "markdown", "label" or
// "symbol"; "text", "foreground", "background", "fontSize", "cornerRadius", "bold", "monospaced").
class FileTypeBadges : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QVariantMap content(const QString& path, double side) const;
};
