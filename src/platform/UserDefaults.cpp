#include "platform/UserDefaults.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QMutexLocker>
#include <QSettings>
#include <cmath>

namespace {
QMutex sharedMutex;
UserDefaults* sharedInstance = nullptr;
} // namespace

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

UserDefaults::~UserDefaults()
{
    m_settings->sync();
}

UserDefaults& UserDefaults::shared()
{
    QMutexLocker lock(&sharedMutex);
    if (!sharedInstance) {
        const QString folder = configurationDirectory();
        createPrivateDirectory(folder);
        sharedInstance = new UserDefaults(folder + QStringLiteral("/Zudev.conf"));
    }
    return *sharedInstance;
}

void UserDefaults::resetShared()
{
    QMutexLocker lock(&sharedMutex);
    delete sharedInstance;
    sharedInstance = nullptr;
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

// "%" , "/" and "\" are escaped as %25, %2F and %5C; everything else is left to QSettings,
// whose INI writer escapes the rest of the text itself.
QString UserDefaults::encodeKey(const QString& key)
{
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        switch (c.unicode()) {
        case u'%': out += QStringLiteral("%25"); break;
        case u'/': out += QStringLiteral("%2F"); break;
        case u'\\': out += QStringLiteral("%5C"); break;
        default: out += c;
        }
    }
    return out;
}

QString UserDefaults::decodeKey(const QString& stored)
{
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i] == u'%' && i + 2 < stored.size()) {
            const QStringView code = QStringView(stored).mid(i + 1, 2);
            if (code == u"25") { out += u'%'; i += 2; continue; }
            if (code.compare(u"2F", Qt::CaseInsensitive) == 0) { out += u'/'; i += 2; continue; }
            if (code.compare(u"5C", Qt::CaseInsensitive) == 0) { out += u'\\'; i += 2; continue; }
        }
        out += stored[i];
    }
    return out;
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(encodeKey(key));
}

QVariant UserDefaults::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->value(encodeKey(key));
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

QStringList UserDefaults::stringList(const QString& key) const
{
    return value(key).toStringList();
}

bool UserDefaults::boolean(const QString& key, bool fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid()) return fallback;
    // The INI file stores every value as text: "true"/"false" and numbers both occur.
    const QString text = v.toString().trimmed().toLower();
    if (text == u"true" || text == u"yes") return true;
    if (text == u"false" || text == u"no" || text.isEmpty()) return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? number != 0 : fallback;
}

qint64 UserDefaults::integer(const QString& key, qint64 fallback) const
{
    const QVariant v = value(key);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok) return n;
    // A fraction is cut; NaN, an infinity or a number beyond 64 bits is no integer at all.
    const double d = v.toDouble(&ok);
    return ok ? wholeNumber(std::trunc(d)).value_or(fallback) : fallback;
}

double UserDefaults::real(const QString& key, double fallback) const
{
    bool ok = false;
    const double d = value(key).toDouble(&ok);
    return ok ? d : fallback;
}

QByteArray UserDefaults::data(const QString& key) const
{
    return value(key).toByteArray();
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->setValue(encodeKey(key), value);
        m_settings->sync();
    }
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString& key)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->remove(encodeKey(key));
        m_settings->sync();
    }
    Q_EMIT changed(key);
}

QStringList UserDefaults::keys(const QString& prefix) const
{
    QStringList result;
    {
        QMutexLocker lock(&m_mutex);
        for (const QString& stored : m_settings->allKeys()) {
            QString key = decodeKey(stored);
            if (key.startsWith(prefix)) result.append(std::move(key));
        }
    }
    result.sort();
    return result;
}

void UserDefaults::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}
