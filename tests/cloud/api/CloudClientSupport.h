#pragma once

#include "cloud/api/CloudSyncAPI.h"
#include "support/CloudServer.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QFuture>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <memory>

// The result of an operation of the client, once its future settled (rethrows its failure).
template <typename T>
T awaited(QFuture<T> future)
{
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000)) << "opération cloud sans fin";
    return future.result();
}

// The failure an operation ended with, or nothing when it succeeded.
template <typename T>
std::exception_ptr failureOf(QFuture<T> future)
{
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000)) << "opération cloud sans fin";
    try {
        future.waitForFinished();
        if (future.resultCount() > 0) (void)future.result();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The operation failed with exactly `expected`.
template <typename T>
void expectCloudError(QFuture<T> future, const CloudAPIError& expected)
{
    const std::exception_ptr failure = failureOf(std::move(future));
    ASSERT_TRUE(failure) << "succès au lieu de : " << expected.what();
    try {
        std::rethrow_exception(failure);
    } catch (const CloudAPIError& error) {
        EXPECT_EQ(error, expected) << error.what() << " au lieu de " << expected.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "autre erreur : " << other.what() << " au lieu de " << expected.what();
    }
}

// The failure as an `Error`, or nothing (with a test failure) when it is another one or none.
template <typename Error, typename T>
std::optional<Error> failureAs(QFuture<T> future)
{
    const std::exception_ptr failure = failureOf(std::move(future));
    if (!failure) {
        ADD_FAILURE() << "succès inattendu";
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "autre erreur : " << other.what();
    }
    return std::nullopt;
}

// A loopback server, a client for it and a signed-in account.
class CloudClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(server.start());
        client = makeClient(server.baseURL());
    }

    std::unique_ptr<CloudSyncAPIClient> makeClient(const QUrl& address, qint64 limit = CloudSyncAPIClient::defaultMaxResponseBytes)
    {
        return std::make_unique<CloudSyncAPIClient>(address, nullptr, nullptr, limit);
    }

    // Creates the test's account through the main client.
    CloudAuthSession signIn()
    {
        return awaited(client->registerAccount("ana@example.org", "mot de passe", "poste-ana", "linux"));
    }
    CloudAuthSession logIn(CloudSyncAPIClient& on)
    {
        return awaited(on.login("ana@example.org", "mot de passe", "poste-ana", "linux"));
    }

    // The JSON body of the last request the server received.
    QJsonObject lastJSONBody() { return QJsonDocument::fromJson(server.lastBody()).object(); }

    CloudServer server;
    std::unique_ptr<CloudSyncAPIClient> client;
};
