/*
 * Opens a module at the first symbol lookup and keeps a French text for the user when the library
 * or the symbol is missing.
 */
#include "platform/OnDemandLibrary.h"

#include <QCoreApplication>

OnDemandLibrary::OnDemandLibrary(const QString& name)
    : m_name(name), m_library(QCoreApplication::applicationDirPath() + QStringLiteral("/lib/zudev/") + name)
{
}

QFunctionPointer OnDemandLibrary::resolve(const char* symbol)
{
    const QString failed = QStringLiteral("Le module « %1 » de Zudev ne se charge pas : ").arg(m_name);
    // Once the library is loaded, load() returns true without opening it again, so every lookup
    // can pass here.
    if (!m_library.load()) {
        m_error = failed + m_library.errorString();
        return nullptr;
    }
    const QFunctionPointer function = m_library.resolve(symbol);
    // Qt's own text for a missing symbol says nothing of it.
    if (!function) m_error = failed + QStringLiteral("il n’a pas de « %1 ».").arg(QLatin1String(symbol));
    return function;
}
