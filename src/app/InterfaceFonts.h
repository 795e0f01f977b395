#pragma once

#include <QStringList>

// The faces behind the generic families ("sans-serif", "serif", "monospace") that every text of
// the interface is drawn with. The font configuration orders them by the system's language: in
// a Chinese locale a CJK face comes first and draws the punctuation of Latin text too, full width
// (an apostrophe U+2019 followed by a gap). Here every locale gets the face the configuration
// gives Latin text first, then the CJK face of the locale (Simplified Chinese where the locale
// has none, for the Chinese interface): Latin text keeps its punctuation and Chinese still shows.
namespace InterfaceFonts {
// The faces `generic` starts with, in that order: the Latin face, then the CJK face when another.
QStringList orderedFamilies(const QByteArray& generic);
// Puts that order into the font configuration, for every generic family, once: before the first
// text is laid out, since faces found once are kept.
void orderGenericFamilies();
} // namespace InterfaceFonts
