// libFuzzer target for the block grammar of agent answers, whole and as they stream in.
//
// The input is the answer, its pieces separated by U+0001 as they arrive. After each piece, the
// streaming caches (the whole text given to `blocks`, and only the growth read by `extend`, its
// settled blocks held by the caller) give the blocks of a whole parse of the text so far. Every
// heading is of level 1 to 6 and every list item of depth 0 to 4.

#include "../src/state/chats/MessageMarkdown.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList pieces =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(QChar(1));
    StreamingMessageBlockCache whole;
    StreamingMessageBlockCache growing;
    QList<MessageBlock> held;
    QString text;
    for (const QString& piece : pieces) {
        text += piece;
        const QList<MessageBlock> expected = parseMessageBlocks(text);
        for (const MessageBlock& block : expected) {
            if (block.kind == MessageBlock::Kind::heading) FUZZ_CHECK(block.level >= 1 && block.level <= 6);
            if (block.kind == MessageBlock::Kind::listItem) FUZZ_CHECK(block.depth >= 0 && block.depth <= 4);
        }
        FUZZ_CHECK(whole.blocks(text) == expected);

        const StreamingMessageBlockCache::Tail tail = growing.extend(1, text, growing.settled());
        FUZZ_CHECK(tail.first <= held.size());
        held = held.first(tail.first) + tail.blocks;
        QList<MessageBlock> shown = held;
        if (!tail.open.isNull()) {
            FUZZ_CHECK(tail.open == QStringView(text).sliced(tail.openStart));
            shown << MessageBlock::prose(tail.open.toString());
        }
        FUZZ_CHECK(shown == expected);
    }
    return 0;
}
