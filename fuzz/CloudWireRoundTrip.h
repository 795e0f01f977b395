#pragma once

// The check both cloud targets make of a record: whatever decodes must encode back to JSON that
// decodes to an equal record (the client stores and resends what it reads).
#include "../src/cloud/api/CloudJSON.h"
#include "../src/cloud/api/CloudWireFields.h"
#include "FuzzCheck.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>

// Decodes `body` as T; when it decodes, its encoding must decode to the same record.
template <typename T>
void roundTrip(const QByteArray& body)
{
    T record;
    try {
        record = CloudWire::decode<T>(body);
    } catch (const CloudJSONError& error) {
        FUZZ_CHECK(error.kind() == CloudJSONError::Kind::decoding);
        return;
    }
    QByteArray encoded;
    try {
        encoded = CloudWire::encode(record);
    } catch (const CloudJSONError& error) {
        // A number past double's range reads as an infinity, which JSON cannot carry back.
        FUZZ_CHECK(error.kind() == CloudJSONError::Kind::encoding);
        return;
    }
    try {
        FUZZ_CHECK(CloudWire::decode<T>(encoded) == record);
    } catch (const CloudJSONError& error) {
        std::fprintf(stderr, "own encoding does not decode: %s\n%s\n", error.what(), encoded.constData());
        std::abort();
    }
}
