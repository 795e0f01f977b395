#pragma once

#include "platform/LruCache.h"

#include <QList>
#include <QString>
#include <QUrl>

// One formatted stretch of an inline text. Ranges are UTF-16 offsets into InlineText::text.
struct InlineRun {
    qsizetype start = 0;
    qsizetype length = 0;
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    bool code = false;
    // Only addresses that may be opened (http, https, mailto); empty otherwise.
    QString link;

    bool operator==(const InlineRun&) const = default;
};

// The text to show, markers removed, with its formatted runs in order. Unformatted text has
// no run.
struct InlineText {
    QString text;
    QList<InlineRun> runs;

    static InlineText plain(const QString& text) { return {text, {}}; }
    bool operator==(const InlineText&) const = default;
};

// Inline Markdown of one block: code spans, emphasis and strong emphasis with "*" and "_"
// (CommonMark's flanking rules), "~~" strikethrough, inline links "[text](address)",
// autolinks "<address>" and backslash escapes. Spaces and line breaks stay as written; nothing
// else is interpreted. Links to anything but http, https and mailto stay plain text. Linear in
// the text's length, whatever it holds.
InlineText parseInlineMarkdown(const QString& text);

// Inline conversions of finished texts, once per distinct text while their entry lasts.
class MessageInlineCache {
public:
    static constexpr qsizetype largestConvertedText = 8192; // UTF-8 bytes

    static MessageInlineCache& shared();
    // Texts over the limit are shown as they are, unconverted and not stored.
    InlineText text(const QString& text);
    LruCache<QString, InlineText>& values() { return m_values; }

private:
    MessageInlineCache() = default;
    // One entry per paragraph: 256 entries held about ten answers, and scrolling back over fifty
    // converted most of them again. The cost limit is what bounds the memory.
    LruCache<QString, InlineText> m_values{8'388'608, 2048};
};
