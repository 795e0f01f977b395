#include "state/chats/MessageMarkdown.h"

#include "code/workspace/ProjectCommands.h"
#include "platform/Graphemes.h"
#include "state/chats/LocalMedia.h"

#include <algorithm>
#include <utility>

namespace {
bool isBlank(QStringView character)
{
    if (character.size() != 1) return false;
    const QChar c = character.front();
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The characters of a line with its blank-trimmed range, in character indexes.
struct LineCharacters {
    explicit LineCharacters(QStringView line) : line(line), characters(line)
    {
        last = characters.count();
        while (first < last && isBlank(characters.at(first))) ++first;
        while (last > first && isBlank(characters.at(last - 1))) --last;
    }

    QStringView trimmed() const
    {
        return line.mid(characters.start(first), characters.start(last) - characters.start(first));
    }
    bool is(qsizetype index, char16_t c) const
    {
        if (index >= characters.count()) return false;
        const QStringView character = characters.at(index);
        return character.size() == 1 && character.front() == c;
    }
    // Characters equal to `c` from `index` on.
    qsizetype run(qsizetype index, char16_t c, qsizetype end) const
    {
        qsizetype n = 0;
        while (index + n < end && is(index + n, c)) ++n;
        return n;
    }
    // Leading U+0020 characters.
    qsizetype indentation() const { return run(0, u' ', characters.count()); }
    QString from(qsizetype index) const { return line.mid(characters.start(index)).toString(); }

    QStringView line;
    Graphemes characters;
    qsizetype first = 0;
    qsizetype last = 0;
};

QString trimmedBlanks(QStringView text) { return LineCharacters(text).trimmed().toString(); }

// A bullet or numbered item, by rule: at most 8 leading spaces, a marker and one space.
std::optional<MessageBlock> listItem(const LineCharacters& line)
{
    const qsizetype k = line.indentation();
    const qsizetype count = line.characters.count();
    if (k > 8 || k == count) return std::nullopt;
    const int depth = int(k / 2);
    if ((line.is(k, u'-') || line.is(k, u'*') || line.is(k, u'+')) && line.is(k + 1, u' '))
        return MessageBlock::listItem(std::nullopt, depth, line.from(k + 2));
    qsizetype stop = k;
    while (stop < count && !line.is(stop, u'.')) ++stop;
    if (stop == count || stop == k || !line.is(stop + 1, u' ')) return std::nullopt;
    const qsizetype start = line.characters.start(k);
    const auto number = parseDecimalInteger(line.line.mid(start, line.characters.start(stop) - start));
    if (!number) return std::nullopt;
    return MessageBlock::listItem(number, depth, line.from(stop + 2));
}
} // namespace

void MessageBlockParser::flushProse()
{
    if (pending.isEmpty()) return;
    // One line is shared, not copied: a streaming paragraph is often one long line.
    // Read through a const view: a shared string read with operator[] would be copied.
    const QString text = pending.size() == 1 ? pending.constFirst() : pending.join(u'\n');
    pending.clear();
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isLineBreak(text.at(start))) ++start;
    while (end > start && isLineBreak(text.at(end - 1))) --end;
    if (start == end) return;
    blocks.append(MessageBlock::prose(start == 0 && end == text.size() ? text : text.mid(start, end - start)));
}

void MessageBlockParser::finish()
{
    if (fence) {
        blocks.append(MessageBlock::code(fence->language, pending.join(u'\n')));
        pending.clear();
        fence.reset();
    } else {
        flushProse();
    }
}

void MessageBlockParser::accept(QString line)
{
    if (line.endsWith(u'\r')) line.chop(1);
    // A line that opens with a letter is paragraph text (or code inside a fence): no marker and no
    // closing fence starts with one. Reading its characters would cost its whole length, and the
    // unfinished line of a streaming answer is read again at every update.
    if (!line.isEmpty() && std::as_const(line).front().isLetter()) {
        pending.append(line);
        return;
    }
    const LineCharacters characters(line);
    const qsizetype first = characters.first;
    const qsizetype last = characters.last;

    if (fence) {
        const qsizetype run = characters.run(first, fence->marker.unicode(), last);
        if (run >= fence->length && run == last - first) {
            blocks.append(MessageBlock::code(fence->language, pending.join(u'\n')));
            pending.clear();
            fence.reset();
        } else {
            pending.append(line);
        }
        return;
    }

    if (characters.is(first, u'`') || characters.is(first, u'~')) {
        const char16_t marker = characters.trimmed().front().unicode();
        const qsizetype run = characters.run(first, marker, last);
        if (run >= 3 && characters.indentation() < 4) {
            flushProse();
            const qsizetype start = characters.characters.start(first + run);
            const QStringView rest = QStringView(line).mid(start, characters.characters.start(last) - start);
            fence = Fence{QChar(marker), run, trimmedBlanks(rest)};
        } else {
            pending.append(line);
        }
        return;
    }

    if (first == last) {
        flushProse();
        return;
    }

    if (auto media = parseLocalMediaMarkdown(line)) {
        flushProse();
        blocks.append(MessageBlock::media(media->title, media->path));
        return;
    }

    if (line == QLatin1String("---") || line == QLatin1String("***") || line == QLatin1String("___")) {
        flushProse();
        blocks.append(MessageBlock::divider());
        return;
    }

    if (characters.is(0, u'#')) {
        const qsizetype run = characters.run(0, u'#', characters.characters.count());
        if (run <= 6 && characters.is(run, u' ')) {
            flushProse();
            blocks.append(MessageBlock::heading(int(run), characters.from(run + 1)));
        } else {
            pending.append(line);
        }
        return;
    }

    if (characters.is(0, u'>') && characters.is(1, u' ')) {
        flushProse();
        blocks.append(MessageBlock::quote(characters.from(2)));
        return;
    }

    if (auto item = listItem(characters)) {
        flushProse();
        blocks.append(*item);
        return;
    }

    pending.append(line);
}

QList<MessageBlock> parseMessageBlocks(const QString& text)
{
    MessageBlockParser parser;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            parser.accept(text.mid(start));
            break;
        }
        parser.accept(text.mid(start, end - start));
        start = end + 1;
    }
    parser.finish();
    return parser.blocks;
}

std::optional<LocalMediaReference> parseLocalMediaMarkdown(const QString& line)
{
    if (!line.contains(QLatin1String("!["))) return std::nullopt;
    const LineCharacters characters(line);
    const QStringView trimmed = characters.trimmed();
    if (!trimmed.startsWith(QLatin1String("![")) || !trimmed.endsWith(u')')) return std::nullopt;
    const Graphemes graphemes(trimmed);
    // Markers count only as whole characters: a combining mark on a bracket makes it another letter.
    const qsizetype close = trimmed.size() - 1;
    if (!graphemes.isBoundary(2) || !graphemes.isBoundary(close)) return std::nullopt;
    qsizetype middle = trimmed.indexOf(QLatin1String("]("), 2);
    while (middle >= 0 && !(graphemes.isBoundary(middle) && graphemes.isBoundary(middle + 2)))
        middle = trimmed.indexOf(QLatin1String("]("), middle + 1);
    if (middle < 0 || middle + 2 > close) return std::nullopt;

    const QString title = trimmed.mid(2, middle - 2).toString();
    QString path = trimmedBlanks(trimmed.mid(middle + 2, close - middle - 2));
    if (path.size() >= 2 && path.startsWith(u'<') && path.endsWith(u'>')) path = path.mid(1, path.size() - 2);
    if (path.isEmpty()) return std::nullopt;
    if (path.contains(QLatin1String("://")) && !path.startsWith(QLatin1String("file://"))) return std::nullopt;
    if (!localMediaKindForPath(path)) return std::nullopt;
    return LocalMediaReference{title, path};
}

MessageBlockCache& MessageBlockCache::shared()
{
    static MessageBlockCache cache;
    return cache;
}

QList<MessageBlock> MessageBlockCache::blocks(const QString& text)
{
    // Each UTF-16 unit is at least one UTF-8 byte: a long text is not measured.
    if (text.size() > largestCachedText) return parseMessageBlocks(text);
    const qsizetype length = utf8Length(text);
    if (length > largestCachedText) return parseMessageBlocks(text);
    if (auto cached = m_values.value(text)) return *cached;
    QList<MessageBlock> blocks = parseMessageBlocks(text);
    m_values.insert(text, blocks, std::max<qint64>(1, 3 * length));
    return blocks;
}

StreamingMessageBlockCache& StreamingMessageBlockCache::shared()
{
    static StreamingMessageBlockCache cache;
    return cache;
}

void StreamingMessageBlockCache::clear()
{
    m_content.clear();
    m_length = 0;
    m_key = 0;
    m_lineStart = 0;
    m_forgotten = 0;
    m_parser = MessageBlockParser();
}

void StreamingMessageBlockCache::acceptLines(QStringView text, qsizetype oldSize)
{
    // No character spans a line feed, so a cut inside a character can only fall in the
    // unfinished line, which is read again whole at every call.
    qsizetype end = text.indexOf(u'\n', oldSize);
    while (end >= 0) {
        m_parser.accept(text.mid(m_lineStart, end - m_lineStart).toString());
        m_lineStart = end + 1;
        end = text.indexOf(u'\n', m_lineStart);
    }
    m_length = text.size();
}

QList<MessageBlock> StreamingMessageBlockCache::tail(QStringView text, qsizetype since, QStringView* open) const
{
    // A parser of the unfinished part alone: the settled blocks are not copied with it.
    MessageBlockParser rest;
    const QStringView line = text.mid(m_lineStart);
    // A line that opens with a letter, with no paragraph or fence before it, is a paragraph
    // of its own text (when no break character ends it, which the paragraph would drop).
    if (open && m_parser.pending.isEmpty() && !m_parser.fence && !line.isEmpty() && line.front().isLetter() &&
        !isLineBreak(line.back()))
        *open = line;
    else {
        rest.pending = m_parser.pending;
        rest.fence = m_parser.fence;
        rest.accept(line.toString());
        rest.finish();
    }
    since = std::clamp<qsizetype>(since - m_forgotten, 0, m_parser.blocks.size());
    if (since == 0 && m_parser.blocks.isEmpty()) return rest.blocks;
    QList<MessageBlock> result;
    result.reserve(m_parser.blocks.size() - since + rest.blocks.size());
    result.append(m_parser.blocks.mid(since));
    result.append(rest.blocks);
    return result;
}

QList<MessageBlock> StreamingMessageBlockCache::blocks(const QString& text)
{
    // Compared in UTF-16 units (see acceptLines).
    if (m_key != 0 || !text.startsWith(m_content)) clear();
    const qsizetype oldSize = m_content.size();
    m_content = text;
    acceptLines(m_content, oldSize);
    return tail(m_content, 0);
}

StreamingMessageBlockCache::Tail StreamingMessageBlockCache::extend(quint64 key, QStringView text, qsizetype since)
{
    if (key != m_key || text.size() < m_length) {
        clear();
        m_key = key;
        since = 0;
    } else if (since < m_forgotten) {
        // The caller no longer holds blocks that were dropped: they are read again.
        clear();
        m_key = key;
    }
    acceptLines(text, m_length);
    since = std::clamp<qsizetype>(since, 0, settled());
    Tail result;
    result.first = since;
    result.blocks = tail(text, since, &result.open);
    if (!result.open.isNull()) result.openStart = m_lineStart;
    // What the caller now holds is not kept twice.
    m_parser.blocks.remove(0, since - m_forgotten);
    if (m_parser.blocks.capacity() > 4 * (m_parser.blocks.size() + 16)) m_parser.blocks.squeeze();
    m_forgotten = since;
    return result;
}
