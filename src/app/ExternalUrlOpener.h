#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

// Hands addresses and files to the desktop (its browser, mail program or default application).
// Tests put a recorder in its place.
namespace ExternalUrlOpener {
bool open(const QUrl& url);
// Nothing restores the desktop's own opener.
void setHandler(std::function<bool(const QUrl&)> handler);
} // namespace ExternalUrlOpener

// The addresses a click may open: http and https with a host, mailto with an address.
bool isOpenableLink(const QUrl& url);

// Links clicked in answers: only http, https and mailto addresses leave the application.
class LinkOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE bool open(const QString& link) const;
};
