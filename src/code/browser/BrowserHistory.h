#pragma once

#include "platform/Date.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

class UserDefaults;

// A page that finished loading. A loopback page keeps the alias of the machine that served it.
struct BrowserVisit {
    QString url;
    QString title;
    Date visitedAt;
    std::optional<QString> sshAlias;

    QString id() const;
    bool operator==(const BrowserVisit&) const = default;
};

// The last twelve pages, newest first, kept in the user defaults as the UTF-8 bytes of a JSON array.
// Main thread only.
class BrowserHistory : public QObject {
    Q_OBJECT

public:
    static constexpr int capacity = 12;

    BrowserHistory(UserDefaults& defaults, QString key, QObject* parent = nullptr);

    // Over the user's defaults, key "browserRecentPages".
    static BrowserHistory& shared();
    // Drops the shared history, which holds the shared defaults: whoever replaces those (tests)
    // replaces it too.
    static void resetShared();

    const QList<BrowserVisit>& visits() const { return m_visits; }
    void record(const QString& url, const QString& title, const std::optional<QString>& sshAlias);
    // The visits this machine may offer: loopback pages only for their own machine.
    QList<BrowserVisit> suggestions(const std::optional<QString>& sshAlias) const;

    static bool isLoopbackHost(const QString& host);

    // The stored form. Reading keeps the first `capacity` visits, and nothing when any element
    // is not a visit.
    static QList<BrowserVisit> decodeVisits(const QByteArray& stored);
    static QByteArray encodeVisits(const QList<BrowserVisit>& visits);

Q_SIGNALS:
    void visitsChanged();

private:
    UserDefaults& m_defaults;
    QString m_key;
    QList<BrowserVisit> m_visits;
};

namespace BrowserAddressResolver {
// What the address field's text loads: an http(s) address, a web search for the text, or nothing.
std::optional<QUrl> resolve(const QString& text);
} // namespace BrowserAddressResolver
