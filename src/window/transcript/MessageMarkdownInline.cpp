/*
 * Turns inline Markdown into plain text plus styled runs, with a cache in front. The parser
 * indexes the backtick runs, then scans the source once, collecting plain text in a buffer and
 * giving code spans, autolinks, delimiter runs and opening brackets nodes of their own. A closing
 * bracket that makes a link or image resolves the emphasis inside it at once, and the end of the
 * scan resolves the rest. Both record spans over node indexes, so nodes are emptied but not
 * removed. A last pass over the nodes turns the spans into runs.
 */
#include "window/transcript/MessageMarkdownInline.h"

#include "app/ExternalUrlOpener.h"
#include "state/chats/MessageMarkdown.h"

#include <QHash>
#include <QRegularExpression>
#include <array>
#include <vector>

namespace {
// A destination that opens a 33rd nested parenthesis is refused, and its brackets then stay text.
constexpr int maximumParenthesisDepth = 32;

// Also the set of characters that a backslash can escape.
bool isAsciiPunctuation(char32_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// The start and end of the text count as blanks too, because the code point readers return a
// newline there.
bool isUnicodeWhitespace(char32_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || QChar::category(c) == QChar::Separator_Space;
}

// ASCII is tested first because Unicode files characters such as "$", "+" and "~" under symbols.
// Symbols beyond ASCII, such as "€", do not count.
bool isUnicodePunctuation(char32_t c)
{
    if (isAsciiPunctuation(c)) return true;
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

enum Style { strongStyle, emphasisStyle, strikeStyle, styleCount };

// One piece of output text. Delimiters, brackets and spans refer to nodes by index, so a used-up
// marker is left as an empty node, which the output skips.
struct Node {
    QString text;
    bool code = false;
    QString link;
};

// A run of "*", "_" or "~~", linked to its neighbours by index because the vector may move its
// elements. `count` falls as characters are matched; `originalCount` stays, since the rule of
// three in processEmphasis() needs the length as written.
struct Delimiter {
    int node = 0;
    char16_t character = 0;
    int count = 0;
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
    int previous = -1;
    int next = -1;
};

// An opening "[" or "![" waiting for its "]". `delimiterBottom` is the last delimiter before it,
// so closing the bracket resolves only the emphasis inside. `sequence` tells which openers came
// before a finished link.
struct Bracket {
    int node = 0;
    bool image = false;
    int delimiterBottom = -1;
    qint64 sequence = 0;
};

struct Span {
    int first = 0; // node indexes, both included
    int last = -1;
    int style = -1; // -1: a link or an image's text
    QString link;
};

class InlineParser {
public:
    explicit InlineParser(const QString& source) : s(source), n(source.size()) { indexBacktickRuns(); }

    InlineText run();

private:
    // Joins a surrogate pair into one character, so that punctuation and blanks beyond the basic
    // plane are classified correctly; a lone surrogate is returned as it is.
    char32_t codePointBefore(qsizetype i) const
    {
        if (i <= 0) return u'\n';
        const char16_t unit = s[i - 1].unicode();
        if (QChar::isLowSurrogate(unit) && i >= 2 && QChar::isHighSurrogate(s[i - 2].unicode()))
            return QChar::surrogateToUcs4(s[i - 2].unicode(), unit);
        return unit;
    }
    char32_t codePointAt(qsizetype i) const
    {
        if (i >= n) return u'\n';
        const char16_t unit = s[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode()))
            return QChar::surrogateToUcs4(unit, s[i + 1].unicode());
        return unit;
    }

    void flushText()
    {
        if (m_buffer.isEmpty()) return;
        nodes.push_back(Node{m_buffer});
        m_buffer.clear();
    }
    // The buffered text becomes a node first, which keeps the nodes in source order and makes the
    // returned index that of the new node.
    int pushNode(Node node)
    {
        flushText();
        nodes.push_back(std::move(node));
        return int(nodes.size()) - 1;
    }

    void indexBacktickRuns();
    bool parseCodeSpan(qsizetype& i);
    bool parseAutolink(qsizetype& i);
    void pushDelimiterRun(qsizetype& i);
    void closeBracket(qsizetype& i);
    std::optional<QString> parseInlineDestination(qsizetype& i) const;

    void appendDelimiter(Delimiter delimiter)
    {
        delimiter.previous = m_delimiterTail;
        delimiters.push_back(delimiter);
        const int index = int(delimiters.size()) - 1;
        if (m_delimiterTail >= 0) delimiters[size_t(m_delimiterTail)].next = index;
        m_delimiterTail = index;
    }
    // Only the neighbours change. The entry stays in the vector, so the indexes of the others
    // hold.
    void unlink(int index)
    {
        Delimiter& d = delimiters[size_t(index)];
        if (d.previous >= 0) delimiters[size_t(d.previous)].next = d.next;
        if (d.next >= 0) delimiters[size_t(d.next)].previous = d.previous;
        else m_delimiterTail = d.previous;
    }
    // Returns -1 when there is no delimiter above `bottom`; a `bottom` of -1 asks for the whole
    // list.
    int firstAbove(int bottom) const
    {
        if (bottom >= 0) return delimiters[size_t(bottom)].next;
        // The list's head: walk back from the tail is linear; keep it simple by scanning links.
        int index = m_delimiterTail;
        if (index < 0) return -1;
        while (delimiters[size_t(index)].previous >= 0) index = delimiters[size_t(index)].previous;
        return index;
    }
    void processEmphasis(int bottom);

    // A reference, so the source must outlive the parser.
    const QString& s;
    const qsizetype n;
    std::vector<Node> nodes;
    std::vector<Delimiter> delimiters;
    std::vector<Bracket> brackets;
    std::vector<Span> spans;
    QString m_buffer;
    int m_delimiterTail = -1;
    qint64 m_bracketSequence = 0;
    // Link openers before this sequence number can no longer make a link: links do not nest.
    qint64 m_linkOpenersBefore = 0;

    // Backtick runs by length, with how far each length's search has gone.
    QHash<qsizetype, std::vector<qsizetype>> m_backtickRuns;
    QHash<qsizetype, size_t> m_backtickCursor;
};

// Stores where each run starts, in rising order: "`a``b`" gives 0 and 5 for length 1, and 2 for
// length 2. A code span can then find its closer without rescanning the text.
void InlineParser::indexBacktickRuns()
{
    for (qsizetype i = 0; i < n;) {
        if (s[i] != u'`') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && s[j] == u'`') ++j;
        m_backtickRuns[j - i].push_back(i);
        i = j;
    }
}

// The closer is the next run of exactly the same length, so "``a`b``" gives "a`b". Without one the
// backticks are text. `i` moves past what was used in both cases, which is why run() can ignore
// the result.
bool InlineParser::parseCodeSpan(qsizetype& i)
{
    qsizetype j = i;
    while (j < n && s[j] == u'`') ++j;
    const qsizetype length = j - i;
    const auto runs = m_backtickRuns.constFind(length);
    std::optional<qsizetype> closer;
    if (runs != m_backtickRuns.constEnd()) {
        // The scan only moves forward, so runs already passed can be dropped for good. This keeps
        // the searches for one length linear in total, even in a text full of unmatched backticks.
        size_t& cursor = m_backtickCursor[length];
        while (cursor < runs->size() && (*runs)[cursor] < j) ++cursor;
        if (cursor < runs->size()) closer = (*runs)[cursor];
    }
    if (!closer) {
        m_buffer += s.mid(i, length);
        i = j;
        return false;
    }
    QString content = s.mid(j, *closer - j);
    // The pair goes first, or a "\r\n" would become two spaces.
    content.replace(QLatin1String("\r\n"), QLatin1String(" "));
    content.replace(u'\n', u' ');
    content.replace(u'\r', u' ');
    // One space is taken from each end so that code can start or end with a backtick: "`` `a` ``"
    // gives "`a`". Content made only of spaces is kept whole.
    if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
        content.count(u' ') != content.size())
        content = content.mid(1, content.size() - 2);
    pushNode(Node{content, true, {}});
    i = *closer + length;
    return true;
}

bool InlineParser::parseAutolink(qsizetype& i)
{
    // "<" scheme ":" then no blank, "<" or ">" up to ">"; or an e-mail address.
    qsizetype j = i + 1;
    qsizetype end = j;
    while (end < n && s[end] != u'>' && s[end] != u'<' && s[end].unicode() > 0x20) ++end;
    // On failure `i` is unmoved and nothing is pushed, so the caller writes the "<" as text.
    if (end >= n || s[end] != u'>') return false;
    const QStringView inner = QStringView(s).mid(j, end - j);
    bool uri = false;
    qsizetype schemeLength = 0;
    if (!inner.isEmpty() && inner[0].isLetter() && inner[0].unicode() < 0x80) {
        schemeLength = 1;
        // The count may reach 33, which is how a scheme that is too long is told from one of
        // exactly 32. A single letter is too short, so "<a:b>" is no link.
        while (schemeLength < inner.size() && schemeLength <= 32) {
            const QChar c = inner[schemeLength];
            if (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'+' || c == u'.' || c == u'-')) ++schemeLength;
            else break;
        }
        uri = schemeLength >= 2 && schemeLength <= 32 && schemeLength < inner.size() && inner[schemeLength] == u':';
    }
    QString address;
    if (uri) {
        address = inner.toString();
    } else {
        static const QRegularExpression email(QStringLiteral(
            "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
            "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$"));
        if (!email.match(inner).hasMatch()) return false;
        address = QStringLiteral("mailto:") + inner.toString();
    }
    const QUrl url(address, QUrl::TolerantMode);
    // An address that may not be opened still shows its text, just without a link. An e-mail
    // address is shown without the "mailto:" that its link carries.
    pushNode(Node{inner.toString(), false, isOpenableLink(url) ? address : QString()});
    i = end + 1;
    return true;
}

// Puts the whole run in one node, from which processEmphasis() later cuts the matched characters.
// What is never matched stays visible as written.
void InlineParser::pushDelimiterRun(qsizetype& i)
{
    const char16_t c = s[i].unicode();
    qsizetype j = i;
    while (j < n && s[j] == c) ++j;
    // Half of the int range at most, so that adding the lengths of two runs cannot overflow.
    const int length = int(std::min<qsizetype>(j - i, std::numeric_limits<int>::max() / 2));
    // Only a pair strikes through; "~a~" and "~~~" remain text.
    if (c == u'~' && length != 2) {
        m_buffer += s.mid(i, j - i);
        i = j;
        return;
    }
    const char32_t before = codePointBefore(i);
    const char32_t after = codePointAt(j);
    // A run can open when it leans on the text after it and close when it leans on the text before
    // it. In "* a" a blank follows, so the star cannot open; in "a*b" it can do both.
    const bool leftFlanking = !isUnicodeWhitespace(after) &&
                              (!isUnicodePunctuation(after) || isUnicodeWhitespace(before) ||
                               isUnicodePunctuation(before));
    const bool rightFlanking = !isUnicodeWhitespace(before) &&
                               (!isUnicodePunctuation(before) || isUnicodeWhitespace(after) ||
                                isUnicodePunctuation(after));
    bool canOpen = leftFlanking;
    bool canClose = rightFlanking;
    // Underscores inside words stay text: in "snake_case" the run leans both ways with no
    // punctuation beside it, so it can neither open nor close.
    if (c == u'_') {
        canOpen = leftFlanking && (!rightFlanking || isUnicodePunctuation(before));
        canClose = rightFlanking && (!leftFlanking || isUnicodePunctuation(after));
    }
    const int node = pushNode(Node{s.mid(i, j - i)});
    if (canOpen || canClose) appendDelimiter(Delimiter{node, c, length, length, canOpen, canClose});
    i = j;
}

// Moves `i` past the ")" only on success. The destination comes back with its escapes resolved and
// may be empty, as for "()"; a title is checked but not returned.
std::optional<QString> InlineParser::parseInlineDestination(qsizetype& i) const
{
    // At "(": optional blanks (one line break at most), destination, optional title, ")".
    qsizetype j = i + 1;
    const auto skipBlanks = [&] {
        bool sawLineBreak = false;
        // "\r" is skipped without being counted, so "\r\n" is one line break.
        while (j < n && (s[j] == u' ' || s[j] == u'\t' || s[j] == u'\n' || s[j] == u'\r')) {
            if (s[j] == u'\n') {
                if (sawLineBreak) return false;
                sawLineBreak = true;
            }
            ++j;
        }
        return true;
    };
    if (!skipBlanks()) return std::nullopt;
    QString destination;
    if (j < n && s[j] == u'<') {
        ++j;
        while (j < n && s[j] != u'>') {
            if (s[j] == u'<' || s[j] == u'\n' || s[j] == u'\r') return std::nullopt;
            if (s[j] == u'\\' && j + 1 < n && isAsciiPunctuation(s[j + 1].unicode())) ++j;
            destination += s[j++];
        }
        if (j >= n) return std::nullopt;
        ++j;
    } else {
        // Balanced parentheses belong to the destination: "(a(b)c)" gives "a(b)c". The first ")"
        // at depth 0 ends it, and one left open makes the whole destination fail.
        int depth = 0;
        while (j < n) {
            const QChar c = s[j];
            if (c.unicode() <= 0x20 || c.unicode() == 0x7F) break;
            if (c == u'\\' && j + 1 < n && isAsciiPunctuation(s[j + 1].unicode())) {
                destination += s[j + 1];
                j += 2;
                continue;
            }
            if (c == u'(') {
                if (++depth > maximumParenthesisDepth) return std::nullopt;
            } else if (c == u')') {
                if (depth == 0) break;
                --depth;
            }
            destination += c;
            ++j;
        }
        if (depth != 0) return std::nullopt;
    }
    const qsizetype beforeBlanks = j;
    if (!skipBlanks()) return std::nullopt;
    // A title needs a blank before it. In (a"b") the quotes are part of the destination.
    if (j < n && j > beforeBlanks && (s[j] == u'"' || s[j] == u'\'' || s[j] == u'(')) {
        const QChar close = s[j] == u'(' ? QChar(u')') : s[j];
        const QChar open = s[j];
        ++j;
        while (j < n && s[j] != close) {
            if (open == u'(' && s[j] == u'(') return std::nullopt;
            if (s[j] == u'\\' && j + 1 < n && isAsciiPunctuation(s[j + 1].unicode())) ++j;
            ++j;
        }
        if (j >= n) return std::nullopt;
        ++j;
        if (!skipBlanks()) return std::nullopt;
    }
    if (j >= n || s[j] != u')') return std::nullopt;
    i = j + 1;
    return destination;
}

void InlineParser::closeBracket(qsizetype& i)
{
    // At "]".
    if (brackets.empty()) {
        m_buffer += u']';
        ++i;
        return;
    }
    const Bracket opener = brackets.back();
    // An opener older than a finished link may not make one itself. In "[a [b](u) c](v)" the inner
    // link has sequence 1, so the outer opener, 0, is dropped and its brackets stay text. Images
    // are exempt.
    if (!opener.image && opener.sequence < m_linkOpenersBefore) {
        brackets.pop_back();
        m_buffer += u']';
        ++i;
        return;
    }
    // Parsing works on a copy, so that after a failure only the "]" is consumed and what follows
    // is scanned as ordinary text.
    qsizetype after = i + 1;
    std::optional<QString> destination;
    if (after < n && s[after] == u'(') destination = parseInlineDestination(after);
    if (!destination) {
        brackets.pop_back();
        m_buffer += u']';
        ++i;
        return;
    }
    // The text before the "]" must be a node by now, or the span below would end too early.
    flushText();
    brackets.pop_back();
    // Emphasis inside the brackets is settled before the link ends, so a star inside cannot pair
    // with one outside: in "*[a*](u)" both stars stay text.
    processEmphasis(opener.delimiterBottom);
    // Emptied rather than erased, because spans and delimiters hold node indexes.
    nodes[size_t(opener.node)].text.clear();
    Span span{opener.node + 1, int(nodes.size()) - 1, -1, {}};
    if (!opener.image) {
        const QUrl url(*destination, QUrl::TolerantMode);
        if (isOpenableLink(url)) span.link = *destination;
        // Set even when the address may not be opened: the brackets still formed a link. An image
        // leaves it alone, so "[![a](i)](u)" can still become a link around the image's text.
        m_linkOpenersBefore = opener.sequence;
    }
    // Empty brackets, as in "[](u)", leave no nodes to cover.
    if (span.first <= span.last) spans.push_back(span);
    i = after;
}

// Goes through the closers from left to right and pairs each with the nearest opener of its kind
// before it. A run can match more than once: "***a***" first gives strong with two characters from
// each side, then emphasis with the last one. Delimiters at or before `bottom` are untouched and
// wait for a later call.
void InlineParser::processEmphasis(int bottom)
{
    // Per delimiter kind, closer length modulo 3 and whether the closer can open: the lowest
    // opener still worth looking at, so that each search starts where the last one failed.
    int openersBottom[3][3][2];
    for (auto& byKind : openersBottom)
        for (auto& byLength : byKind)
            for (int& value : byLength) value = bottom;
    const auto kindIndex = [](char16_t c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; };

    int current = firstAbove(bottom);
    while (current >= 0) {
        Delimiter& closer = delimiters[size_t(current)];
        if (!closer.canClose) {
            current = closer.next;
            continue;
        }
        int& lowest = openersBottom[kindIndex(closer.character)][closer.originalCount % 3][closer.canOpen ? 1 : 0];
        int found = -1;
        for (int o = closer.previous; o >= 0 && o != bottom && o != lowest; o = delimiters[size_t(o)].previous) {
            const Delimiter& opener = delimiters[size_t(o)];
            if (opener.character != closer.character || !opener.canOpen) continue;
            // The rule of three: if either run could both open and close, lengths that add up to a
            // multiple of 3 do not match unless both are multiples themselves. In "*a**b*" the
            // middle run (1 + 2 = 3) therefore closes nothing, and the outer stars emphasise
            // "a**b".
            if (closer.character != u'~' && (opener.canClose || closer.canOpen) &&
                (opener.originalCount + closer.originalCount) % 3 == 0 &&
                !(opener.originalCount % 3 == 0 && closer.originalCount % 3 == 0))
                continue;
            found = o;
            break;
        }
        if (found < 0) {
            lowest = closer.previous;
            const int next = closer.next;
            // A closer without a partner stays listed if it can open, since a later run may still
            // close it.
            if (!closer.canOpen) unlink(current);
            current = next;
            continue;
        }
        Delimiter& opener = delimiters[size_t(found)];
        const int used = closer.character == u'~' ? 2 : (opener.count >= 2 && closer.count >= 2 ? 2 : 1);
        const int style = closer.character == u'~' ? strikeStyle : used == 2 ? strongStyle : emphasisStyle;
        opener.count -= used;
        closer.count -= used;
        // The characters nearest the text go first, which leaves the outer ones for an enclosing
        // span or as text: "**a*" becomes "*a" with the "a" emphasised.
        nodes[size_t(opener.node)].text.chop(used);
        nodes[size_t(closer.node)].text.remove(0, used);
        if (opener.node + 1 <= closer.node - 1) spans.push_back(Span{opener.node + 1, closer.node - 1, style, {}});
        // Delimiters between the two can no longer match anything.
        opener.next = current;
        closer.previous = found;
        if (opener.count == 0) unlink(found);
        // A closer with characters left stays current and looks for another opener in the next
        // round.
        if (closer.count == 0) {
            const int next = closer.next;
            unlink(current);
            current = next;
        }
    }
    // What remains above the bottom is plain text.
    if (bottom >= 0) {
        delimiters[size_t(bottom)].next = -1;
        m_delimiterTail = bottom;
    } else {
        m_delimiterTail = -1;
    }
}

InlineText InlineParser::run()
{
    for (qsizetype i = 0; i < n;) {
        const QChar c = s[i];
        switch (c.unicode()) {
        case u'\\':
            // An escaped line break loses its backslash and stays a newline. Before other
            // characters, or at the end of the text, the backslash itself is kept.
            if (i + 1 < n && (isAsciiPunctuation(s[i + 1].unicode()) || s[i + 1] == u'\n')) {
                m_buffer += s[i + 1];
                i += 2;
            } else {
                m_buffer += c;
                ++i;
            }
            break;
        case u'`':
            parseCodeSpan(i);
            break;
        case u'<':
            if (!parseAutolink(i)) {
                m_buffer += c;
                ++i;
            }
            break;
        case u'*':
        case u'_':
        case u'~':
            pushDelimiterRun(i);
            break;
        case u'!':
            if (i + 1 < n && s[i + 1] == u'[') {
                // The marker's text sits in the node from the start, so an opener that never
                // closes reads as it was written.
                const int node = pushNode(Node{QStringLiteral("![")});
                brackets.push_back(Bracket{node, true, m_delimiterTail, m_bracketSequence++});
                i += 2;
            } else {
                m_buffer += c;
                ++i;
            }
            break;
        case u'[': {
            const int node = pushNode(Node{QStringLiteral("[")});
            brackets.push_back(Bracket{node, false, m_delimiterTail, m_bracketSequence++});
            ++i;
            break;
        }
        case u']':
            closeBracket(i);
            break;
        default: {
            // Copy the plain stretch up to the next special character in one go.
            qsizetype j = i + 1;
            while (j < n) {
                const char16_t u = s[j].unicode();
                if (u == u'\\' || u == u'`' || u == u'<' || u == u'*' || u == u'_' || u == u'~' || u == u'!' ||
                    u == u'[' || u == u']')
                    break;
                ++j;
            }
            m_buffer += QStringView(s).mid(i, j - i);
            i = j;
        }
        }
    }
    flushText();
    // With no bottom this settles the delimiters that closed links and images left over.
    processEmphasis(-1);

    // Per node: how many spans of each style cover it, and its link.
    const int count = int(nodes.size());
    // Each span adds 1 at its first node and takes 1 away after its last, hence the extra entry. A
    // strong span over nodes 1 to 3 puts +1 at 1 and -1 at 4, and the running sum is 1 on exactly
    // those nodes. Sums, unlike flags, also survive a style nested in itself.
    std::vector<std::array<int, styleCount>> depth(size_t(count) + 1, std::array<int, styleCount>{});
    std::vector<const QString*> links(size_t(count), nullptr);
    for (const Span& span : spans) {
        if (span.style >= 0) {
            ++depth[size_t(span.first)][size_t(span.style)];
            --depth[size_t(span.last) + 1][size_t(span.style)];
        } else if (!span.link.isEmpty()) {
            // Links never nest: an inner link wins, so the outer brackets stayed text.
            for (int k = span.first; k <= span.last; ++k)
                if (!links[size_t(k)]) links[size_t(k)] = &span.link;
        }
    }
    InlineText result;
    std::array<int, styleCount> active{};
    for (int k = 0; k < count; ++k) {
        // Done before empty nodes are skipped, because a span may begin or end on one and its step
        // must still count.
        for (int style = 0; style < styleCount; ++style) active[size_t(style)] += depth[size_t(k)][size_t(style)];
        const Node& node = nodes[size_t(k)];
        if (node.text.isEmpty()) continue;
        InlineRun run;
        run.start = result.text.size();
        run.length = node.text.size();
        run.strong = active[strongStyle] > 0;
        run.emphasis = active[emphasisStyle] > 0;
        run.strikethrough = active[strikeStyle] > 0;
        run.code = node.code;
        // An autolink's own address wins over that of a link around it.
        run.link = !node.link.isEmpty() ? node.link : links[size_t(k)] ? *links[size_t(k)] : QString();
        result.text += node.text;
        if (!run.strong && !run.emphasis && !run.strikethrough && !run.code && run.link.isEmpty()) continue;
        // Joins neighbours that look the same: "**a_b**" comes from three nodes but gives one
        // strong run of length 3.
        if (!result.runs.isEmpty()) {
            InlineRun& last = result.runs.last();
            if (last.start + last.length == run.start && last.strong == run.strong && last.emphasis == run.emphasis &&
                last.strikethrough == run.strikethrough && last.code == run.code && last.link == run.link) {
                last.length += run.length;
                continue;
            }
        }
        result.runs.append(run);
    }
    return result;
}
} // namespace

InlineText parseInlineMarkdown(const QString& text)
{
    return InlineParser(text).run();
}

MessageInlineCache& MessageInlineCache::shared()
{
    static MessageInlineCache cache;
    return cache;
}

InlineText MessageInlineCache::text(const QString& text)
{
    const qsizetype length = utf8Length(text);
    // Text above the limit is returned as written, neither parsed nor cached.
    if (length > largestConvertedText) return InlineText::plain(text);
    if (auto cached = m_values.value(text)) return *cached;
    InlineText converted = parseInlineMarkdown(text);
    // The whole text is the key, and the cost follows its length, with a minimum of 1 for empty
    // text.
    m_values.insert(text, converted, std::max<qint64>(1, 4 * length));
    return converted;
}
