#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;

// The user's settings: one INI file ($XDG_CONFIG_HOME/Zudev/Zudev.conf) behind typed accessors.
// Keys are plain texts and may hold paths ("folderBookmark:/home/…"); they are stored encoded so
// that QSettings never reads "/" or "\" in them as groups. Safe to call from any thread;
// `changed` is emitted on the caller's thread.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    // The process-wide instance, created on first use at the current configuration folder.
    static UserDefaults& shared();
    // Drops the process-wide instance (after syncing it); the next shared() opens the file anew.
    static void resetShared();

    QString filePath() const;

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    QStringList stringList(const QString& key) const;
    bool boolean(const QString& key, bool fallback = false) const;
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    double real(const QString& key, double fallback = 0) const;
    QByteArray data(const QString& key) const;

    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Every key that starts with `prefix`, decoded, in ascending order.
    QStringList keys(const QString& prefix = QString()) const;

    void sync();

    static QString encodeKey(const QString& key);
    static QString decodeKey(const QString& stored);

Q_SIGNALS:
    void changed(const QString& key);

private:
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
