#pragma once

#include <QList>
#include <QMap>
#include <QString>

// The French texts of the program's views, read from the sources under src/: those handed to the
// translation tables, and those the views' states build without them.
namespace InterfaceTexts {
// Each text handed to a lookup as a literal, with the file it was found in: qsTr (with its
// context), ZudevApp.format, a state's translated() or localized() in QML, and the literals
// bound to a property that the same view (or the component that declares it) looks up; in C++
// the keys of ZudevLocalization's lookups, tr, QCoreApplication::translate, QT_TR_NOOP and the
// states' own translated(), localized() and format(), a key chosen by a condition included, and
// the texts handed to a setter whose value the state translates as it hands it on.
QMap<QString, QString> lookedUp();

struct Composed {
    QString file;
    int line = 0;
    QString text;
};
// The French literals that a state the views read (a class registered with QML, in its files)
// joins to other values with +, += or arg() outside any lookup, and hands on: such a text stays
// French in every language. Failures and status lines, messages of the services, are left out.
QList<Composed> composedWithoutLookup();

// A quoted text of a source file, its C and JavaScript escapes undone.
QString unquoted(const QString& body);
} // namespace InterfaceTexts
