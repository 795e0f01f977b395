#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;
class QThreadPool;

// The user's settings: one INI file ($XDG_CONFIG_HOME/Zudev/Zudev.conf) behind typed accessors.
// Keys are plain texts and may hold paths ("folderBookmark:/home/…"); they are stored encoded so
// that QSettings never reads "/" or "\" in them as groups. Safe to call from any thread;
// `changed` is emitted on the caller's thread. Values are read from memory and a change is written
// to the file on a thread of its own, at once: writing syncs the file to disk, which took the
// interface's thread up to tens of milliseconds each time a chat was selected.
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

    // Writes what is not yet in the file, on the caller's thread, and returns once it is.
    void sync();

    static QString encodeKey(const QString& key);
    static QString decodeKey(const QString& stored);

Q_SIGNALS:
    void changed(const QString& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changeValue(const QString& stored, std::optional<QVariant> value);
    void writePending();

    mutable QMutex m_mutex;
    // Every stored key, encoded, with its value: what readers see.
    QHash<QString, QVariant> m_values;
    // Changes not yet written, by key (an empty optional removes it), and whether a write is queued.
    QHash<QString, std::optional<QVariant>> m_pending;
    bool m_writeQueued = false;
    // As QSettings names it: absolute.
    const QString m_filePath;
    // The file; only the writer holds it, one write at a time.
    QMutex m_fileMutex;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<QThreadPool> m_writer;
};
