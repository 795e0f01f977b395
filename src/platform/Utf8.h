#pragma once

#include <QByteArray>
#include <QStringView>

// The length of `text` in UTF-8, without encoding it.
qsizetype utf8Length(QStringView text);

// `text` in UTF-8, as toUtf8() gives it, in a buffer of its own size: toUtf8() reserves three
// bytes per unit and keeps them, so a long text encoded to be stored took three times its size.
QByteArray utf8Bytes(QStringView text);
