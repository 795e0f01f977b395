#pragma once

#include <QString>

// A new identifier: an upper-case UUID text without braces, as every id the app creates.
QString newIdentifier();

// True for exactly 36 characters of hex digits (either case) with hyphens at 8, 13, 18 and 23.
bool isUUIDText(QStringView text);
