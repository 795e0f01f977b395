/*
 * Builds the agent memory requests: retrieval, event writing, listing proposals and changing a
 * status. Three go through perform inside CloudRequests::guarded, so an exception while the body
 * is built becomes a failed future; the listing fills in an Exchange and calls send itself. The
 * continuations decode the reply and, for the list and the status change, unwrap the value from
 * its envelope.
 */
#include "cloud/api/CloudSyncAPI.h"

#include "cloud/api/CloudSyncAPIRequests.h"

using namespace Qt::Literals::StringLiterals;

QFuture<CloudMemoryRetrieval> CloudSyncAPIClient::retrieveMemory(const QString& query, const CloudMemoryContext& context,
                                                                 qint64 limit)
{
    return CloudRequests::guarded<CloudMemoryRetrieval>([&] {
        // The limit is clamped rather than refused: 0 is sent as 1, 100 as 32.
        const QByteArray body = CloudJSONText::write(CloudWire::ObjectWriter()
                                                         .text("query"_L1, query)
                                                         .object("context"_L1, context.toJSON())
                                                         .integer("limit"_L1, std::clamp<qint64>(limit, 1, 32))
                                                         .result());
        // Runs before an agent turn starts: a slow server must not hold the turn back.
        return perform(u"memory/retrieve"_s, "POST", body, std::nullopt, std::nullopt, true, memoryRetrievalTimeout)
            .then([](const Reply& reply) { return CloudWire::decode<CloudMemoryRetrieval>(reply.body); });
    });
}

QFuture<CloudMemoryWriteResult> CloudSyncAPIClient::appendMemoryEvent(const CloudMemoryEventRequest& event)
{
    // The event is encoded inside guarded, so an exception from the encoding also reaches the
    // caller through the future.
    return CloudRequests::guarded<CloudMemoryWriteResult>([&] {
        return perform(u"memory/events"_s, "POST", CloudWire::encode(event), std::nullopt, std::nullopt, true,
                       requestTimeout)
            .then([](const Reply& reply) { return CloudWire::decode<CloudMemoryWriteResult>(reply.body); });
    });
}

QFuture<QList<CloudProposedMemory>> CloudSyncAPIClient::proposedMemories()
{
    Exchange exchange;
    exchange.method = "GET";
    exchange.path = u"memory/memories"_s;
    // perform takes no query items, hence the hand-built Exchange. They apply because `cursor`
    // stays unset; the request asks for a limit of 50 and no further page is fetched here.
    exchange.queryItems = {{u"status"_s, u"PROPOSED"_s}, {u"limit"_s, u"50"_s}};
    exchange.timeout = requestTimeout;
    exchange.limit = m_maxResponseBytes;
    return send(std::move(exchange)).then([](const Reply& reply) {
        return CloudWire::decode<CloudProposedMemoryList>(reply.body).memories;
    });
}

QFuture<CloudProposedMemory> CloudSyncAPIClient::setMemoryStatus(const QString& id, const QString& status)
{
    return CloudRequests::guarded<CloudProposedMemory>([&] {
        // The comparison is exact, so "active" is refused, and so is "PROPOSED": a memory cannot
        // be put back among the proposals through this method.
        if (status != "ACTIVE"_L1 && status != "DISABLED"_L1) throw CloudAPIError::invalidResponse();
        const QByteArray body = CloudJSONText::write(CloudWire::ObjectWriter().text("status"_L1, status).result());
        return perform(u"memory/memories/"_s + pathComponent(id) + u"/status"_s, "PATCH", body, std::nullopt,
                       std::nullopt, true, requestTimeout)
            .then([](const Reply& reply) { return CloudWire::decode<CloudMemoryStatusResponse>(reply.body).memory; });
    });
}
