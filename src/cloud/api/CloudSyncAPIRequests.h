#pragma once

// What the client's operations share behind its public face; included by its sources only.

#include "cloud/api/CloudSyncAPI.h"

#include <QPromise>

// One HTTP exchange as the request core and the direct request build it.
struct CloudSyncAPIClient::Exchange {
    QByteArray method;
    QString path; // below "v1/", already encoded
    std::optional<QString> cursor;
    // Used only without a cursor; they replace the address's own query.
    QList<QPair<QString, QString>> queryItems;
    std::optional<QString> etag;
    QList<QPair<QByteArray, QByteArray>> extraHeaders;
    std::optional<QByteArray> body;
    QByteArray contentType;
    bool authenticated = true;
    double timeout = CloudSyncAPIClient::requestTimeout;
    qint64 limit = CloudSyncAPIClient::defaultMaxResponseBytes;
    // The answer is a file's bytes: asked for without content coding and refused with one.
    bool rawBytes = false;
    // The body may reach the server at most once (see OnceBody in the client).
    bool sendOnce = false;
    // Takes a successful answer's body piece by piece instead of the reply holding it whole;
    // a failure it returns ends the exchange with that error.
    std::function<std::exception_ptr(const QByteArray&)> sink;
};

namespace CloudRequests {

template <typename T>
QFuture<T> failed(std::exception_ptr error)
{
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(std::move(error));
    promise.finish();
    return future;
}

// The future `make` returns, or a failed one when it throws before anything is sent.
template <typename T, typename Make>
QFuture<T> guarded(Make&& make)
{
    try {
        return make();
    } catch (...) {
        return failed<T>(std::current_exception());
    }
}

} // namespace CloudRequests
