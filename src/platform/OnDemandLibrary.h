#pragma once

#include <QLibrary>
#include <QString>

// A part of the program built as a library of its own, in lib/zudev beside the executable, and
// opened on first use: what it links (codecs, audio servers, numeric libraries) then loads with
// the feature that needs it, not with every start. It stays loaded once open.
class OnDemandLibrary {
public:
    // `name` without folder or suffix, as the build names the module.
    explicit OnDemandLibrary(const QString& name);

    // `symbol` typed as the declaration it stands for; null, with errorText() set, when the
    // module or the symbol is missing.
    template <typename Function>
    Function* function(const char* symbol)
    {
        return reinterpret_cast<Function*>(resolve(symbol));
    }

    // For the user: which module did not load and why; empty while nothing failed.
    QString errorText() const { return m_error; }

private:
    QFunctionPointer resolve(const char* symbol);

    QString m_name;
    QLibrary m_library;
    QString m_error;
};
