// libFuzzer target for the JSON records kept in store columns (timeline events, checkpoints,
// turn changes, queued attachments), which other builds of the application write too.
//
// The input's first byte picks the record; the rest is the stored text. Decoding either gives a
// record or throws ZudevError; a decoded record's own encoding must decode again, to an equal
// record where no date is involved (dates move between two origins in floating point).

#include "../src/model/ModelsJSON.h"
#include "../src/model/ZudevError.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void failed(const char* what, const QString& text)
{
    std::fprintf(stderr, "StoredJSONFuzz: %s\n%s\n", what, qPrintable(text));
    std::abort();
}

template <typename Record>
void roundTrip(const QString& stored, bool exact)
{
    Record record;
    try {
        record = StoredJSON::decodeText<Record>(stored);
    } catch (const ZudevError&) {
        return;
    }
    const QString encoded = StoredJSON::encodeText(record);
    try {
        const Record again = StoredJSON::decodeText<Record>(encoded);
        if (exact && !(again == record)) failed("the record changed through its own encoding", encoded);
    } catch (const ZudevError&) {
        failed("own encoding does not decode", encoded);
    }
}

void attachmentsRoundTrip(const QString& stored)
{
    QList<DraftAttachment> attachments;
    try {
        attachments = StoredJSON::decodeDraftAttachmentsText(stored);
    } catch (const ZudevError&) {
        return;
    }
    const QString encoded = StoredJSON::encodeListText(attachments);
    try {
        if (StoredJSON::decodeDraftAttachmentsText(encoded) != attachments)
            failed("the attachments changed through their own encoding", encoded);
    } catch (const ZudevError&) {
        failed("own encoding does not decode", encoded);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const QString stored = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 8) {
    case 0: roundTrip<ImageGenerationRequest>(stored, true); break;
    case 1: roundTrip<DraftAttachment>(stored, true); break;
    case 2: roundTrip<ActivityTimelineEvent>(stored, false); break;
    case 3: roundTrip<SubagentRecord>(stored, false); break;
    case 4: roundTrip<TurnFileChange>(stored, true); break;
    case 5: roundTrip<TurnCheckpoint>(stored, false); break;
    case 6: roundTrip<TurnChanges>(stored, false); break;
    case 7: attachmentsRoundTrip(stored); break;
    }
    return 0;
}
