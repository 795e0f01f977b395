#pragma once

#include <QString>

// The symbol name that stands for a file, from its name or path: a few well-known file names
// first, then the lower-cased extension; "doc" for anything else.
QString fileSymbol(const QString& nameOrPath);
