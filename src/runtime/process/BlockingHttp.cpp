#include "runtime/process/BlockingHttp.h"

#include "platform/Cancellation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <functional>
#include <memory>
#include <optional>

namespace {
// What Qt may hold for the reply before it is read: without a bound it takes in whatever the
// server sends between two signals, and `maximumBody` would bound nothing.
constexpr qint64 readBufferBytes = 256 * 1024;
} // namespace

HttpReply sendBlocking(const HttpRequest& request, std::stop_token cancel)
{
    throwIfCancelled(cancel);
    QNetworkRequest wire(request.url);
    for (const auto& [name, value] : request.headers) wire.setRawHeader(name, value);
    wire.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    wire.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    wire.setTransferTimeout(request.timeoutMs);

    // One manager per call: the calling thread owns it and nothing outlives the call.
    QNetworkAccessManager manager;
    manager.setCookieJar(nullptr);
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(wire, request.verb, request.body));
    reply->setReadBufferSize(readBufferBytes);
    // Qt forgets a buffer size set before the transfer reached its network thread. Set again on
    // the pass that follows the hand-over, it reaches that thread before any answer; set only
    // once headers came, a fast server's body could flood the thread first.
    QMetaObject::invokeMethod(
        reply.get(), [raw = reply.get()] { if (!raw->isFinished()) raw->setReadBufferSize(readBufferBytes); },
        Qt::QueuedConnection);

    HttpReply result;
    bool cancelled = false;
    QEventLoop loop;
    const auto tooLarge = [&] {
        result.bodyTooLarge = true;
        result.body.truncate(request.maximumBody + 1);
        reply->abort();
    };
    const auto take = [&] {
        if (result.bodyTooLarge) return;
        result.body += reply->readAll();
        if (request.maximumBody > 0 && result.body.size() > request.maximumBody) tooLarge();
    };
    // A declared length past the bound is refused as it comes. It is also the only size Qt lets
    // us see of a 401 or 407, whose body it keeps to itself.
    const auto judgeHeaders = [&] {
        reply->setReadBufferSize(readBufferBytes);
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!result.bodyTooLarge && request.maximumBody > 0 && declared.isValid()
            && declared.toLongLong() > request.maximumBody)
            tooLarge();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, judgeHeaders);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    {
        QNetworkReply* raw = reply.get();
        using Callback = std::function<void()>;
        std::optional<std::stop_callback<Callback>> onCancel;
        onCancel.emplace(cancel, Callback([raw, &cancelled] {
            QMetaObject::invokeMethod(raw, [raw, &cancelled] {
                cancelled = true;
                raw->abort();
            }, Qt::QueuedConnection);
        }));
        if (!reply->isFinished()) loop.exec();
        // Once the callback is gone (its destruction waits for a run in progress), an abort it
        // queued and that has not run must go too: it must not outlive the reply.
        onCancel.reset();
        QCoreApplication::removePostedEvents(raw, QEvent::MetaCall);
    }
    if (cancelled || cancel.stop_requested()) throw CancellationError();
    take();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        result.status = status.toInt();
        // A success whose body broke off (cut short, stopped by Qt's decompression guard) is
        // not that success; other statuses carry Qt's error for the status itself.
        const bool broken = reply->error() != QNetworkReply::NoError && !result.bodyTooLarge;
        if (!broken || result.status < 200 || result.status > 299) return result;
    } else if (reply->error() == QNetworkReply::NoError) {
        return result; // an answer, but not an HTTP one
    }
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        throw HttpTransportError(QStringLiteral("Le serveur n’a pas répondu à temps."));
    throw HttpTransportError(QStringLiteral("Connexion impossible : ") + reply->errorString());
}
