#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// A file name is bytes, not always UTF-8. Read as text, each byte that is not part of a valid
// UTF-8 sequence becomes a lone surrogate U+DC80–U+DCFF (of its value), which fileNameBytes
// turns back into that byte: the name reaches the file and git as it was listed.
QString fileNameFromBytes(QByteArrayView bytes);
QByteArray fileNameBytes(QStringView name);

// A file name as text to show: what would change how it or its neighbours read is shown as a
// visible escape instead of acting. Line breaks and other controls ("\n", "\r", "\t",
// "\u001B"), bidirectional embeddings, overrides, isolates and marks, and other invisible
// format characters ("\u202E", "\u200B") are escaped, as is each byte that is not UTF-8
// ("\xFF"). A backslash is shown doubled ("\\"), so that an escape never reads as a name's own
// characters. Joiners, which shape a script's letters, stay. A name without any is returned as is.
QString visibleFileName(QStringView name);
