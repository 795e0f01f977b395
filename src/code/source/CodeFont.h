#pragma once

#include <QFont>
#include <QFontDatabase>

// The monospaced font the source and diff views draw code in, 13 pixels.
inline QFont codeViewFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    return font;
}
