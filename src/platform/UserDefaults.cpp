#include "platform/UserDefaults.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QEvent>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QThreadPool>
#include <cmath>
#include <cstdlib>

namespace {
QMutex sharedMutex;
UserDefaults* sharedInstance = nullptr;
} // namespace

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent), m_filePath(QFileInfo(filePath).absoluteFilePath()),
      m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)), m_writer(std::make_unique<QThreadPool>())
{
    m_writer->setMaxThreadCount(1);
    // QSettings would also write by itself from the event loop of the thread that made it.
    m_settings->installEventFilter(this);
    for (const QString& stored : m_settings->allKeys()) m_values.insert(stored, m_settings->value(stored));
}

UserDefaults::~UserDefaults()
{
    m_writer->waitForDone();
    writePending();
}

UserDefaults& UserDefaults::shared()
{
    QMutexLocker lock(&sharedMutex);
    if (!sharedInstance) {
        const QString folder = configurationDirectory();
        createPrivateDirectory(folder);
        sharedInstance = new UserDefaults(folder + QStringLiteral("/Zudev.conf"));
        // The shared instance is never destroyed: what it has not written yet goes out at exit.
        static const bool flushedAtExit = [] {
            std::atexit([] {
                QMutexLocker lock(&sharedMutex);
                if (sharedInstance) sharedInstance->sync();
            });
            return true;
        }();
        Q_UNUSED(flushedAtExit);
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
    return m_filePath;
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
    return m_values.contains(encodeKey(key));
}

QVariant UserDefaults::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(encodeKey(key));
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
    changeValue(encodeKey(key), value);
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString& key)
{
    changeValue(encodeKey(key), std::nullopt);
    Q_EMIT changed(key);
}

bool UserDefaults::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_settings.get() && event->type() == QEvent::UpdateRequest) return true;
    return QObject::eventFilter(watched, event);
}

void UserDefaults::changeValue(const QString& stored, std::optional<QVariant> value)
{
    QMutexLocker lock(&m_mutex);
    if (value) m_values.insert(stored, *value);
    else m_values.remove(stored);
    m_pending.insert(stored, std::move(value));
    if (m_writeQueued) return;
    m_writeQueued = true;
    m_writer->start([this] { writePending(); });
}

// Changes that come while the file is being written wait for the next write, which the writer
// takes right after: a change is never queued behind one that is already on its way.
void UserDefaults::writePending()
{
    QMutexLocker file(&m_fileMutex);
    QHash<QString, std::optional<QVariant>> pending;
    {
        QMutexLocker lock(&m_mutex);
        pending.swap(m_pending);
        m_writeQueued = false;
    }
    if (pending.isEmpty()) return;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (it.value()) m_settings->setValue(it.key(), *it.value());
        else m_settings->remove(it.key());
    }
    m_settings->sync();
}

QStringList UserDefaults::keys(const QString& prefix) const
{
    QStringList result;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
            QString key = decodeKey(it.key());
            if (key.startsWith(prefix)) result.append(std::move(key));
        }
    }
    result.sort();
    return result;
}

void UserDefaults::sync()
{
    writePending();
}
