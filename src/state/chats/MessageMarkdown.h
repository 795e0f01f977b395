#pragma once

#include "platform/LruCache.h"
#include "platform/Utf8.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// One block of an assistant answer, cut by the answer grammar below. A long answer holds tens
// of thousands of blocks, so a block is small: what only media and code blocks carry is held
// apart, shared by the copies of a block.
struct MessageBlock {
    enum class Kind : quint8 { prose, media, heading, listItem, quote, code, divider };

    // prose, heading, list item and quote text; the code of a code block.
    QString text;
    // list item: absent for a bullet
    std::optional<qint64> number;
    Kind kind = Kind::prose;
    // heading: 1 to 6
    qint8 level = 0;
    // list item: 0 to 4
    qint8 depth = 0;

    // media
    const QString& title() const { return m_details ? m_details->title : empty(); }
    const QString& path() const { return m_details ? m_details->path : empty(); }
    // code: the fence's info text, possibly empty
    const QString& language() const { return m_details ? m_details->language : empty(); }

    static MessageBlock prose(const QString& text) { return make(Kind::prose, text); }
    static MessageBlock media(const QString& title, const QString& path)
    {
        MessageBlock block = make(Kind::media);
        block.m_details = std::make_shared<const Details>(Details{title, path, QString()});
        return block;
    }
    static MessageBlock heading(int level, const QString& text)
    {
        MessageBlock block = make(Kind::heading, text);
        block.level = qint8(level);
        return block;
    }
    static MessageBlock listItem(std::optional<qint64> number, int depth, const QString& text)
    {
        MessageBlock block = make(Kind::listItem, text);
        block.number = number;
        block.depth = qint8(depth);
        return block;
    }
    static MessageBlock quote(const QString& text) { return make(Kind::quote, text); }
    static MessageBlock code(const QString& language, const QString& text)
    {
        MessageBlock block = make(Kind::code, text);
        if (!language.isEmpty()) block.m_details = std::make_shared<const Details>(Details{QString(), QString(), language});
        return block;
    }
    static MessageBlock divider() { return make(Kind::divider); }

    bool operator==(const MessageBlock& other) const
    {
        return kind == other.kind && level == other.level && depth == other.depth && number == other.number &&
               text == other.text && title() == other.title() && path() == other.path() &&
               language() == other.language();
    }

private:
    struct Details {
        QString title;
        QString path;
        QString language;
    };

    static const QString& empty()
    {
        static const QString none;
        return none;
    }
    static MessageBlock make(Kind kind, const QString& text = QString())
    {
        MessageBlock block;
        block.kind = kind;
        block.text = text;
        return block;
    }

    std::shared_ptr<const Details> m_details;
};
Q_DECLARE_TYPEINFO(MessageBlock, Q_RELOCATABLE_TYPE);

// The line grammar of answers: paragraphs, local media lines, headings, list items, quotes,
// fenced code and dividers, one line at a time. Lengths and runs count user-perceived
// characters. A carriage return that ends a line is dropped as the line is accepted.
struct MessageBlockParser {
    struct Fence {
        QChar marker; // ` or ~
        qsizetype length = 0;
        QString language;

        bool operator==(const Fence&) const = default;
    };

    QList<MessageBlock> blocks;
    // The current paragraph's lines, or the code lines inside a fence.
    QStringList pending;
    std::optional<Fence> fence;

    void accept(QString line);
    void flushProse();
    // End of text: an open fence becomes a code block running to the end.
    void finish();
};

QList<MessageBlock> parseMessageBlocks(const QString& text);

struct LocalMediaReference {
    QString title;
    QString path;

    bool operator==(const LocalMediaReference&) const = default;
};
// A line holding only a Markdown image whose destination is a local image or video.
std::optional<LocalMediaReference> parseLocalMediaMarkdown(const QString& line);

// The blocks of finished answers, parsed once per distinct text while their entry lasts.
class MessageBlockCache {
public:
    static constexpr qsizetype largestCachedText = 131072; // UTF-8 bytes

    static MessageBlockCache& shared();
    QList<MessageBlock> blocks(const QString& text);
    LruCache<QString, QList<MessageBlock>>& values() { return m_values; }

private:
    MessageBlockCache() = default;
    LruCache<QString, QList<MessageBlock>> m_values{16'777'216, 128};
};

// The blocks of one answer that grows by appending: only what was added since the previous
// call is parsed, plus the paragraph (or open fence) still being written. A text that does not
// extend the held one starts over. Main thread only.
class StreamingMessageBlockCache {
public:
    // The blocks from `first` on; the blocks before it are those of an earlier call. When the
    // text ends in a paragraph of one line still being written, that paragraph is not among
    // the blocks but is `open`: a view of the text (valid as long as the text it was read
    // from) starting at `openStart`, so a paragraph of any length is not copied at every call.
    struct Tail {
        qsizetype first = 0;
        QList<MessageBlock> blocks;
        QStringView open;
        qsizetype openStart = -1;
    };

    StreamingMessageBlockCache() = default;
    // The cache of texts given whole to `blocks`.
    static StreamingMessageBlockCache& shared();
    // The blocks of the whole text, compared with the held one to find what was added.
    QList<MessageBlock> blocks(const QString& text);
    // For a caller that holds its growing text: `key` names a text that only grows at its end,
    // and `text` is all of it so far. Only what was added since the previous call for the key
    // is read, with the unfinished last line; a shorter text or another key starts over. The
    // text is not kept or copied, but for the unfinished block: a live answer is held once.
    // The blocks before `since` are taken as known (a count of settled blocks returned earlier
    // for the same key) and not returned.
    Tail extend(quint64 key, QStringView text, qsizetype since);
    // Forgets the held text; the turn engine calls it when a turn ends.
    void clear();
    // The text of the previous `blocks` call.
    const QString& content() const { return m_content; }
    // The units read of the text: of `content` or of the last text given to `extend`.
    qsizetype length() const { return m_length; }
    quint64 key() const { return m_key; }
    // Blocks that no later text changes: a caller may pass it as `since` for the same key.
    qsizetype settled() const { return m_forgotten + m_parser.blocks.size(); }

private:
    // Parses the lines of `text` completed from `oldSize` on.
    void acceptLines(QStringView text, qsizetype oldSize);
    // The settled blocks from `since` on, then those of the unfinished part of `text`; with
    // `open`, a one-line paragraph at the end is left out of them and given as a view.
    QList<MessageBlock> tail(QStringView text, qsizetype since, QStringView* open = nullptr) const;

    QString m_content;
    qsizetype m_length = 0;
    // The key of a text read through extend; 0 for a whole text given to blocks.
    quint64 m_key = 0;
    MessageBlockParser m_parser;
    // Settled blocks of extend's text that its caller already holds, dropped from the parser:
    // a live answer's blocks are held once, by the caller.
    qsizetype m_forgotten = 0;
    // Where the unfinished last line starts in the text.
    qsizetype m_lineStart = 0;
};
