/*
 * Maps the agent-memory records to and from JSON objects, field by field. Reading pulls named
 * values out of an ObjectReader straight into a braced struct; writing chains the same names
 * through an ObjectWriter, whose result() yields the object. Container records hand their nested
 * entries to the entry type's own fromJSON, so an entry's shape is described in one place. The
 * functions share no state and can be called in any order. The two reply wrappers at the end can
 * only be read.
 */
#include "cloud/api/CloudMemoryWireTypes.h"

using namespace Qt::Literals::StringLiterals;
using CloudWire::ObjectReader;
using CloudWire::ObjectWriter;

CloudMemoryContext CloudMemoryContext::fromJSON(const ObjectReader& reader)
{
    // The values fill the struct by position, not by name. All three fields have the same type, so
    // reordering them here or in the struct still compiles but swaps the ids.
    return {reader.optionalText("workspaceId"_L1), reader.optionalText("projectId"_L1),
            reader.optionalText("sessionId"_L1)};
}

QJsonObject CloudMemoryContext::toJSON() const
{
    return ObjectWriter()
        .text("workspaceId"_L1, workspaceId)
        .text("projectId"_L1, projectId)
        .text("sessionId"_L1, sessionId)
        .result();
}

CloudMemoryItem CloudMemoryItem::fromJSON(const ObjectReader& reader)
{
    // Follows the declaration order of CloudMemoryItem, which differs from CloudProposedMemory's:
    // the third value is the kind here but the scope id there, so these lists cannot be copied
    // from one another.
    return {reader.text("id"_L1),
            reader.text("key"_L1),
            reader.text("kind"_L1),
            reader.text("scope"_L1),
            reader.optionalText("scopeId"_L1),
            reader.text("content"_L1),
            reader.optionalText("sourceEventId"_L1),
            reader.number("confidence"_L1),
            reader.date("updatedAt"_L1),
            reader.number("score"_L1)};
}

QJsonObject CloudMemoryItem::toJSON() const
{
    // The keys must stay spelled as in fromJSON, or a written item no longer reads back equal
    // under the defaulted comparison.
    return ObjectWriter()
        .text("id"_L1, id)
        .text("key"_L1, key)
        .text("kind"_L1, kind)
        .text("scope"_L1, scope)
        .text("scopeId"_L1, scopeId)
        .text("content"_L1, content)
        .text("sourceEventId"_L1, sourceEventId)
        .number("confidence"_L1, confidence)
        .date("updatedAt"_L1, updatedAt)
        .number("score"_L1, score)
        .result();
}

CloudMemoryRetrieval CloudMemoryRetrieval::fromJSON(const ObjectReader& reader)
{
    // The key "memories" also appears in the write result and the proposed list, with other entry
    // shapes; the function passed here decides which one is parsed.
    return {reader.list("memories"_L1, &CloudMemoryItem::fromJSON), reader.text("contextBlock"_L1)};
}

QJsonObject CloudMemoryRetrieval::toJSON() const
{
    return ObjectWriter().list("memories"_L1, memories).text("contextBlock"_L1, contextBlock).result();
}

CloudMemoryEventRequest CloudMemoryEventRequest::fromJSON(const ObjectReader& reader)
{
    // happenedAt and candidates are optional in the struct, so a turn without candidates stays
    // distinct from one with an empty list. Candidates are kept as free-form CloudJSON, with no
    // field of theirs checked here.
    return {reader.text("provider"_L1),
            reader.optionalText("providerSessionId"_L1),
            reader.text("sourceEventId"_L1),
            reader.text("kind"_L1),
            reader.text("scope"_L1),
            reader.optionalText("scopeId"_L1),
            reader.text("body"_L1),
            reader.optionalText("userMessage"_L1),
            reader.optionalText("assistantMessage"_L1),
            reader.optionalDate("happenedAt"_L1),
            reader.optionalJSONList("candidates"_L1)};
}

QJsonObject CloudMemoryEventRequest::toJSON() const
{
    return ObjectWriter()
        .text("provider"_L1, provider)
        .text("providerSessionId"_L1, providerSessionId)
        .text("sourceEventId"_L1, sourceEventId)
        .text("kind"_L1, kind)
        .text("scope"_L1, scope)
        .text("scopeId"_L1, scopeId)
        .text("body"_L1, body)
        .text("userMessage"_L1, userMessage)
        .text("assistantMessage"_L1, assistantMessage)
        .date("happenedAt"_L1, happenedAt)
        .jsonList("candidates"_L1, candidates)
        .result();
}

CloudMemoryWriteResult::MemoryResult CloudMemoryWriteResult::MemoryResult::fromJSON(const ObjectReader& reader)
{
    // version is read as an integer into a qint64, unlike the scores, which are doubles. unchanged
    // keeps three states, so a missing flag can be told from false.
    return {reader.text("id"_L1), reader.integer("version"_L1), reader.text("status"_L1),
            reader.optionalBoolean("unchanged"_L1)};
}

QJsonObject CloudMemoryWriteResult::MemoryResult::toJSON() const
{
    return ObjectWriter()
        .text("id"_L1, id)
        .integer("version"_L1, version)
        .text("status"_L1, status)
        .boolean("unchanged"_L1, unchanged)
        .result();
}

CloudMemoryWriteResult CloudMemoryWriteResult::fromJSON(const ObjectReader& reader)
{
    return {reader.text("eventId"_L1), reader.list("memories"_L1, &MemoryResult::fromJSON)};
}

QJsonObject CloudMemoryWriteResult::toJSON() const
{
    return ObjectWriter().text("eventId"_L1, eventId).list("memories"_L1, memories).result();
}

CloudProposedMemory CloudProposedMemory::fromJSON(const ObjectReader& reader)
{
    return {reader.text("id"_L1),
            reader.text("scope"_L1),
            reader.optionalText("scopeId"_L1),
            reader.text("kind"_L1),
            reader.text("content"_L1),
            reader.number("confidence"_L1),
            reader.text("status"_L1),
            reader.optionalText("sourceEventId"_L1),
            reader.date("updatedAt"_L1)};
}

QJsonObject CloudProposedMemory::toJSON() const
{
    // confidence goes in as a plain double; CloudJSONText::write throws on a non-finite one when
    // it turns such an object into text.
    return ObjectWriter()
        .text("id"_L1, id)
        .text("scope"_L1, scope)
        .text("scopeId"_L1, scopeId)
        .text("kind"_L1, kind)
        .text("content"_L1, content)
        .number("confidence"_L1, confidence)
        .text("status"_L1, status)
        .text("sourceEventId"_L1, sourceEventId)
        .date("updatedAt"_L1, updatedAt)
        .result();
}

CloudProposedMemoryList CloudProposedMemoryList::fromJSON(const ObjectReader& reader)
{
    return {reader.list("memories"_L1, &CloudProposedMemory::fromJSON)};
}

CloudMemoryStatusResponse CloudMemoryStatusResponse::fromJSON(const ObjectReader& reader)
{
    // The reply nests its record under "memory", so a reader for that inner object goes to the
    // parser the list uses too; a change to that parser affects both replies.
    return {CloudProposedMemory::fromJSON(reader.object("memory"_L1))};
}
