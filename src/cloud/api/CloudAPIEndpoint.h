#pragma once

#include <QString>
#include <QUrl>

class UserDefaults;

// The one setting that points Zudev at a cloud server, and which addresses it accepts.
namespace CloudAPIEndpoint {

inline constexpr char settingsKey[] = "zudevAPIBaseURL";

// Plain HTTP on the loopback interface, port 8787.
QUrl localDefault();

// The stored address as it is, or the default when nothing usable is stored. Never fails.
QUrl configuredURL(const UserDefaults& defaults);

// Stores what the user typed, once it passes every rule: an address with a host, no user,
// password, query or fragment (even an empty "?" or "#"), "https" to any host or "http" to a
// loopback name. Returns the address as stored, every trailing "/" removed. Throws
// CloudAPIError::insecureEndpoint and stores nothing otherwise.
QUrl save(const QString& text, UserDefaults& defaults);

// "localhost", "127.0.0.1" or "::1", in any case.
bool isLoopbackHost(const QString& host);
// "https" to any host, or "http" to a loopback host.
bool hasSecureScheme(const QUrl& address);

// The address's full text without trailing "/": the one form the client, the session file and
// anything keyed by the address use, so "http://h/" and "http://h" are one server.
QString storedText(const QUrl& address);
QUrl stored(const QUrl& address);

} // namespace CloudAPIEndpoint
