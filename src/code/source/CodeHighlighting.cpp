/*
 * Turns plain text into coloured runs for the code and diff views. highlightedCode chooses a
 * highlighter from the diff flag or the file extension; each highlighter scans the text and paints
 * tokens onto a Canvas, where later paint replaces earlier, so the order of passes decides which
 * token wins. The Canvas then folds its marks into ascending, disjoint runs, and the binary
 * searches in StyledText depend on that order. Runs hold tokens only; RavevSyntaxPalette turns
 * them into colours for one appearance. The compiled patterns and the script word table are built
 * on first use, shared by later calls and only read from then on.
 */
#include "code/source/CodeHighlighting.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <vector>

namespace {

// The patterns are written in the ICU dialect: "(*ANY)" makes "." and "$" treat every Unicode
// line terminator as ICU does, and Unicode properties give "\b", "\d" and "\s" their Unicode
// meaning. A few loops are possessive ("*+"); with their exclusive alternatives this matches
// the same text, but a long unterminated string cannot exhaust the matcher's stack. A block
// comment left open runs to the end of the text, as a compiler reads it: tried to the end
// from every "/*" and failing there, a text of many would take time growing with its square.
// Likewise a quote after a backslash opens no string: inside a string never closed, each
// escaped quote would be read on to the end again; outside one it is no opening either.
QRegularExpression pattern(QStringView source)
{
    // PCRE2 accepts such a setting only at the very start of a pattern, so it goes in front of the
    // source here.
    QRegularExpression expression(QStringLiteral("(*ANY)") + source.toString(), QRegularExpression::UseUnicodePropertiesOption);
    // Compiles at once instead of at the first match, so the cost falls where the pattern table is
    // built.
    expression.optimize();
    return expression;
}

struct Patterns {
    QRegularExpression keyword = pattern(
        uR"(\b(import|from|as|func|function|def|class|struct|enum|protocol|extension|extends|implements|let|var|const|if|else|return|throw|throws|async|await|public|private|protected|internal|static|final|readonly|declare|guard|for|while|switch|case|default|try|catch|new|type|typeof|interface|export|package|satisfies|in|of)\b)");
    QRegularExpression literal = pattern(uR"(\b(?:nil|null|undefined|true|false|\d+(?:\.\d+)?)\b)");
    // The character class excludes only the quote and the backslash, so a string may run over line
    // ends.
    QRegularExpression string = pattern(uR"((?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+')");
    // The triple-quoted branch comes first: otherwise """ would be read as an empty string
    // followed by an opening quote.
    QRegularExpression slashComment = pattern(
        uR"(\"\"\"[\s\S]*?\"\"\"|(?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+'|(?<!\\)`(?:\\.|[^`\\])*+`|/\*[\s\S]*?(?:\*/|$)|//[^\n]*)");
    QRegularExpression hashComment = pattern(uR"(\"\"\"[\s\S]*?\"\"\"|(?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+'|#[^\n]*)");

    // C and C++, C#, Ruby and PHP: their own keywords (C's preprocessor directives among them)
    // and comment forms; literals and strings as in the general pass, plus C#'s verbatim strings.
    QRegularExpression cKeyword = pattern(
        uR"(#[ \t]*(?:include|define|undef|ifdef|ifndef|if|elif|else|endif|pragma|error|warning|line)\b|\b(?:auto|break|case|char|const|continue|default|do|double|else|enum|extern|float|for|goto|if|inline|int|long|register|restrict|return|short|signed|sizeof|static|struct|switch|typedef|union|unsigned|void|volatile|while|bool|_Bool|alignas|alignof|catch|class|concept|consteval|constexpr|constinit|const_cast|co_await|co_return|co_yield|decltype|delete|dynamic_cast|explicit|export|final|friend|mutable|namespace|new|noexcept|operator|override|private|protected|public|reinterpret_cast|requires|static_assert|static_cast|template|this|throw|try|typename|using|virtual)\b)");
    // Hexadecimal needs its own branch: in 0x1F the decimal one finds no word boundary between "0"
    // and "x" and would match nothing.
    QRegularExpression cLiteral = pattern(uR"(\b(?:nullptr|NULL|true|false|0[xX][0-9A-Fa-f]+|\d+(?:\.\d+)?)\b)");
    QRegularExpression cComment = pattern(uR"((?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+'|/\*[\s\S]*?(?:\*/|$)|//[^\n]*)");

    QRegularExpression csKeyword = pattern(
        uR"(\b(?:abstract|as|async|await|base|bool|break|byte|case|catch|char|checked|class|const|continue|decimal|default|delegate|do|double|dynamic|else|enum|event|explicit|extern|finally|fixed|float|for|foreach|get|goto|if|implicit|in|init|int|interface|internal|is|lock|long|namespace|nameof|new|object|operator|out|override|params|partial|private|protected|public|readonly|record|ref|return|sbyte|sealed|set|short|sizeof|stackalloc|static|string|struct|switch|this|throw|try|typeof|uint|ulong|unchecked|unsafe|ushort|using|var|virtual|void|volatile|when|where|while|yield)\b)");
    QRegularExpression csLiteral = pattern(uR"(\b(?:null|true|false|0[xX][0-9A-Fa-f]+|\d+(?:\.\d+)?)\b)");
    // In a verbatim string a backslash is plain text and "" stands for a quote, so @"a\" is
    // complete. The ordinary branch would take \" as an escape and read on; the verbatim one wins
    // because its match begins one character earlier, at the "@".
    QRegularExpression csString = pattern(uR"(@\"(?:[^\"]|\"\")*+\"|(?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+')");
    // Repeats the string forms of csString so that a "//" inside either kind of string is consumed
    // with the string. A change to one pattern belongs in the other too.
    QRegularExpression csComment =
        pattern(uR"(@\"(?:[^\"]|\"\")*+\"|(?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+'|/\*[\s\S]*?(?:\*/|$)|//[^\n]*)");

    QRegularExpression rubyKeyword = pattern(
        uR"(\b(?:__FILE__|__LINE__|alias|and|begin|break|case|class|def|defined|do|else|elsif|end|ensure|for|if|in|module|next|not|or|redo|rescue|retry|return|self|super|then|undef|unless|until|when|while|yield)\b)");
    // "=begin" … "=end" lines, or "#" to the end of the line.
    QRegularExpression rubyComment = pattern(
        uR"((?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+'|(?m:^=begin\b[\s\S]*?^=end\b[^\n]*)|#[^\n]*)");

    QRegularExpression phpKeyword = pattern(
        uR"(\b(?:abstract|and|array|as|break|callable|case|catch|class|clone|const|continue|declare|default|do|echo|else|elseif|empty|enddeclare|endfor|endforeach|endif|endswitch|endwhile|enum|extends|final|finally|fn|for|foreach|function|global|goto|if|implements|include|include_once|instanceof|insteadof|interface|isset|list|match|namespace|new|or|print|private|protected|public|readonly|require|require_once|return|static|switch|throw|trait|try|unset|use|var|while|xor|yield)\b)");
    // Only the three words ignore case, so TRUE and Null match as well.
    QRegularExpression phpLiteral = pattern(uR"(\b(?:(?i:null|true|false)|0[xX][0-9A-Fa-f]+|\d+(?:\.\d+)?)\b)");
    // "#[" opens an attribute, not a comment.
    QRegularExpression phpComment =
        pattern(uR"((?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+'|/\*[\s\S]*?(?:\*/|$)|//[^\n]*|#(?!\[)[^\n]*)");

    // Group 1 is the bare name; the brackets and the slash around it stay unpainted.
    QRegularExpression tagName = pattern(uR"(<\s*/?\s*([A-Za-z][A-Za-z0-9:._-]*))");
    QRegularExpression attributeName = pattern(uR"(\b([A-Za-z_:][A-Za-z0-9_.:-]*)\s*=)");
    // Markup has no backslash escapes, so a value ends at the next quote of its own kind.
    QRegularExpression quotedValue = pattern(uR"(\"[^\"]*\"|'[^']*')");
    QRegularExpression markupComment = pattern(uR"(<!--[\s\S]*?-->|<!DOCTYPE[^>]*>|<\?[\s\S]*?\?>)");

    // One alternation for every token, so a single scan meets them in text order. Comments and
    // strings consume their contents whole, which keeps words inside them from matching. Names are
    // bounded by explicit lookarounds because "$" is no word character to "\b", yet $el must match
    // as one name.
    QRegularExpression script = pattern(
        uR"(/\*[\s\S]*?(?:\*/|$)|//[^\n]*|(?<!\\)\"(?:\\.|[^\"\\])*+\"|(?<!\\)'(?:\\.|[^'\\])*+'|(?<!\\)`(?:\\.|[^`\\])*+`|(?<![A-Za-z0-9_$])[A-Za-z_$][A-Za-z0-9_$]*(?![A-Za-z0-9_$])|\b\d+(?:\.\d+)?\b)");
};

const Patterns& patterns()
{
    // C++ initialises a local static once even if several threads arrive together, so concurrent
    // callers share one finished table.
    static const Patterns compiled;
    return compiled;
}

// Calls visit for each match in text order. Matches do not overlap, because the search resumes
// where the previous match ended; the comment patterns rely on this to step over strings.
template <typename Visit>
void forEachMatch(const QRegularExpression& expression, const QString& text, Visit&& visit)
{
    // A pattern that failed to compile makes its pass do nothing; the other passes still run.
    if (!expression.isValid()) return;
    QRegularExpressionMatchIterator matches = expression.globalMatch(text);
    while (matches.hasNext()) visit(matches.next());
}

// One mark per UTF-16 unit (0 = uncoloured, else the token + 1), so a later pass simply paints
// over an earlier one; folded into runs at the end.
class Canvas {
public:
    // The size is fixed here, so offsets painted later must come from the same text.
    explicit Canvas(qsizetype length) : m_marks(size_t(length), 0) {}

    // Callers must keep start + length within the text: only a negative start and an empty length
    // are turned away, and the fill below does not check the end.
    void paint(qsizetype start, qsizetype length, SyntaxToken token)
    {
        if (start < 0 || length <= 0) return;
        // Shifted by one because the first token, comment, has the value 0, which as a mark means
        // uncoloured. The highest token is 13, so the mark fits a byte.
        std::fill_n(m_marks.begin() + start, length, quint8(quint8(token) + 1));
    }
    void paintMatch(const QRegularExpressionMatch& match, int group, SyntaxToken token)
    {
        // A group that took no part in the match reports -1.
        if (match.capturedStart(group) < 0) return;
        paint(match.capturedStart(group), match.capturedLength(group), token);
    }

    // Joins equal neighbouring marks into the longest possible runs and drops the zeros. Marks 0 2
    // 2 0 1 give a keyword run at 1 of length 2 and a comment run at 4 of length 1. Two touching
    // matches of one token therefore become a single run.
    QList<TokenRun> runs() const
    {
        QList<TokenRun> runs;
        const qsizetype size = qsizetype(m_marks.size());
        for (qsizetype i = 0; i < size;) {
            const quint8 mark = m_marks[size_t(i)];
            qsizetype end = i + 1;
            while (end < size && m_marks[size_t(end)] == mark) ++end;
            // Undoes the shift made in paint.
            if (mark != 0) runs.append(TokenRun{qint32(i), qint32(end - i), SyntaxToken(mark - 1)});
            i = end;
        }
        return runs;
    }

private:
    std::vector<quint8> m_marks;
};

bool isLineTerminator(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Each line (without its terminator) coloured by how it begins.
void highlightDiff(const QString& text, Canvas& canvas)
{
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        while (end < size && !isLineTerminator(text[end].unicode())) ++end;
        const QStringView line = QStringView(text).sliced(start, end - start);
        std::optional<SyntaxToken> token;
        // Lines starting with "+++" or "---", as the file header lines do, stay uncoloured, hence
        // the second test in this branch and the next.
        if (line.startsWith(u'+') && !line.startsWith(u"+++")) token = SyntaxToken::addition;
        else if (line.startsWith(u'-') && !line.startsWith(u"---")) token = SyntaxToken::deletion;
        else if (line.startsWith(u"@@")) token = SyntaxToken::hunk;
        else if (line.startsWith(u"diff --git") || line.startsWith(u"index ")) token = SyntaxToken::secondaryLabel;
        if (token) canvas.paint(start, line.size(), *token);
        // Steps onto the "\n" of a "\r\n" pair so that both count as one line end.
        if (end < size && text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n') ++end;
        start = end + 1;
    }
}

// A property list's values: the text between a ">" and the next "<" on its line. Read in one
// pass: a pattern tried after every ">" would read a long line without "<" once per ">".
void paintMarkupValues(const QString& text, Canvas& canvas)
{
    // In <a>b</a> the first ">" is at 2 and the next "<" at 4, so the one unit at 3 is painted.
    // The search goes on from 4, finds the ">" at 7, meets no "<" after it and paints nothing.
    for (qsizetype from = 0;;) {
        const qsizetype open = text.indexOf(u'>', from);
        if (open < 0) return;
        qsizetype end = open + 1;
        while (end < text.size() && text[end] != u'<' && text[end] != u'\n') ++end;
        // A ">" before `end` ends its value there too: none of them starts another.
        if (end < text.size() && text[end] == u'<') canvas.paint(open + 1, end - open - 1, SyntaxToken::string);
        // The end lies at least one past the ">", so the loop moves forward on each turn and reads
        // each unit a bounded number of times.
        from = end;
    }
}

// The passes run from weakest to strongest claim, so their order must be kept.
void highlightMarkup(const QString& text, Canvas& canvas, bool plistValues)
{
    const Patterns& p = patterns();
    // Runs first so that the tag, quote and comment passes can paint over whatever it covered.
    if (plistValues) paintMarkupValues(text, canvas);
    forEachMatch(p.tagName, text, [&](const auto& m) { canvas.paintMatch(m, 1, SyntaxToken::keyword); });
    forEachMatch(p.attributeName, text, [&](const auto& m) { canvas.paintMatch(m, 1, SyntaxToken::literal); });
    // Must follow the attribute pass: in a="b=c" that pass also takes the inner b for an attribute
    // name, and this one covers it again.
    forEachMatch(p.quotedValue, text, [&](const auto& m) { canvas.paintMatch(m, 0, SyntaxToken::string); });
    // Last, because tags and quoted text inside a comment were painted by the passes above.
    forEachMatch(p.markupComment, text, [&](const auto& m) { canvas.paintMatch(m, 0, SyntaxToken::comment); });
}

enum class ScriptWord : quint8 { keyword, declaration, literal };

const QHash<QStringView, ScriptWord>& scriptWords()
{
    // The keys are views of string literals, which live as long as the program, so the table owns
    // no text and lookups need no copy.
    static const QHash<QStringView, ScriptWord> words = [] {
        QHash<QStringView, ScriptWord> table;
        for (QStringView word : {u"import", u"from", u"export", u"type", u"interface", u"extends", u"implements", u"as",
                                 u"await", u"return", u"if", u"else", u"throw", u"async", u"function", u"class",
                                 u"declare", u"readonly", u"public", u"private", u"protected", u"static", u"satisfies",
                                 u"of", u"in"})
            table.insert(word, ScriptWord::keyword);
        // These six share a colour, but only const, let and var announce a new name;
        // highlightTypeScript tells them apart.
        for (QStringView word : {u"const", u"let", u"var", u"new", u"this", u"super"})
            table.insert(word, ScriptWord::declaration);
        for (QStringView word : {u"true", u"false", u"null", u"undefined", u"NaN", u"Infinity"})
            table.insert(word, ScriptWord::literal);
        return table;
    }();
    return words;
}

// Colours the text in one scan, with a flag carried from token to token. In const total = sum(2),
// const is a declaration, total a variable, sum a call because "(" follows, and 2 a literal.
void highlightTypeScript(const QString& text, Canvas& canvas)
{
    const QHash<QStringView, ScriptWord>& words = scriptWords();
    // Set by const, let or var and cleared by the next token. Punctuation is not matched and so
    // does not clear it: in const {a, b}, a becomes a variable and b a plain identifier.
    bool declaredNameNext = false;
    forEachMatch(patterns().script, text, [&](const QRegularExpressionMatch& match) {
        const QStringView token = match.capturedView(0);
        const qsizetype start = match.capturedStart(0);
        auto paint = [&](SyntaxToken colour) { canvas.paint(start, token.size(), colour); };
        // Safe to take: each branch of the script pattern consumes at least one character, so the
        // token is not empty.
        const QChar first = token.front();
        if (token.startsWith(u"//") || token.startsWith(u"/*")) {
            paint(SyntaxToken::codeComment);
            declaredNameNext = false;
        } else if (first == u'"' || first == u'\'' || first == u'`') {
            // A template literal is painted as one string, its ${...} parts included.
            paint(SyntaxToken::moduleString);
            declaredNameNext = false;
        } else if (const auto word = words.constFind(token); word != words.constEnd()) {
            switch (*word) {
            case ScriptWord::keyword: paint(SyntaxToken::keyword); declaredNameNext = false; break;
            case ScriptWord::declaration:
                paint(SyntaxToken::declaration);
                declaredNameNext = token == u"const" || token == u"let" || token == u"var";
                break;
            case ScriptWord::literal: paint(SyntaxToken::literal); declaredNameNext = false; break;
            }
        } else if (first.isNumber()) {
            paint(SyntaxToken::literal);
            declaredNameNext = false;
        } else if (declaredNameNext) {
            // Tested before the call check, so a newly declared name is a variable even when "("
            // follows it.
            paint(SyntaxToken::variable);
            declaredNameNext = false;
        } else {
            // White space, line breaks included, may stand between a name and its "(". Words such
            // as if never get here, since the table lookup above has taken them.
            qsizetype next = start + token.size();
            while (next < text.size() && text[next].isSpace()) ++next;
            paint(next < text.size() && text[next] == u'(' ? SyntaxToken::call : SyntaxToken::identifier);
        }
    });
}

// Compares exactly, case included; highlightedCode lowers the extension beforehand.
bool isOneOf(const QString& extension, std::initializer_list<QStringView> list)
{
    return std::any_of(list.begin(), list.end(), [&](QStringView item) { return extension == item; });
}

// The passes of one general language: keywords, literals, strings, then comments. The comment
// pattern also matches strings, so comment markers inside a string are passed over with it.
struct GeneralPasses {
    // These point into the static pattern table, so a GeneralPasses can be copied and kept freely.
    const QRegularExpression* keyword;
    const QRegularExpression* literal;
    const QRegularExpression* string;
    const QRegularExpression* comment; // none: no comment pass
};

// The general passes of an extension, or none when it names no general language.
std::optional<GeneralPasses> generalPasses(const QString& extension)
{
    const Patterns& p = patterns();
    if (isOneOf(extension, {u"swift", u"go", u"rs", u"java", u"kt"}))
        return GeneralPasses{&p.keyword, &p.literal, &p.string, &p.slashComment};
    if (isOneOf(extension, {u"py", u"sh", u"bash", u"yaml", u"yml"}))
        return GeneralPasses{&p.keyword, &p.literal, &p.string, &p.hashComment};
    if (extension == u"json") return GeneralPasses{&p.keyword, &p.literal, &p.string, nullptr};
    if (isOneOf(extension, {u"c", u"h", u"cc", u"cpp", u"hpp"}))
        return GeneralPasses{&p.cKeyword, &p.cLiteral, &p.string, &p.cComment};
    if (extension == u"cs") return GeneralPasses{&p.csKeyword, &p.csLiteral, &p.csString, &p.csComment};
    if (extension == u"rb") return GeneralPasses{&p.rubyKeyword, &p.literal, &p.string, &p.rubyComment};
    if (extension == u"php") return GeneralPasses{&p.phpKeyword, &p.phpLiteral, &p.string, &p.phpComment};
    return std::nullopt;
}

// Each pass paints over the ones before it. In x = "if 1" // for, the first two passes colour if,
// 1 and for; the string pass then covers "if 1" and the comment pass covers // for.
void highlightGeneral(const QString& text, Canvas& canvas, const GeneralPasses& passes)
{
    forEachMatch(*passes.keyword, text, [&](const auto& m) { canvas.paintMatch(m, 0, SyntaxToken::keyword); });
    forEachMatch(*passes.literal, text, [&](const auto& m) { canvas.paintMatch(m, 0, SyntaxToken::literal); });
    forEachMatch(*passes.string, text, [&](const auto& m) { canvas.paintMatch(m, 0, SyntaxToken::string); });
    if (!passes.comment) return;
    forEachMatch(*passes.comment, text, [&](const QRegularExpressionMatch& m) {
        const QStringView match = m.capturedView(0);
        // The pattern also returns strings, which must keep the colours they have, so the match's
        // opening decides. A C directive is not caught by the "#" test, because cComment has no
        // branch that starts with "#".
        if (match.startsWith(u"//") || match.startsWith(u"/*") || match.startsWith(u'#') || match.startsWith(u"=begin"))
            canvas.paintMatch(m, 0, SyntaxToken::comment);
    });
}

// Splits 0xRRGGBB into an opaque colour: 0xAB4F7A gives 171, 79, 122.
QColor packed(quint32 value)
{
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

} // namespace

StyledText StyledText::mid(qsizetype start, qsizetype length) const
{
    return StyledText{text.mid(start, length), runsIn(start, length)};
}

// With runs at 2 of length 4 and at 8 of length 3, runsIn(4, 6) covers offsets 4 to 10 and returns
// runs at 0 and at 4, each of length 2. Offsets in the result count from start, not from the
// beginning of the text.
QList<TokenRun> StyledText::runsIn(qsizetype start, qsizetype length) const
{
    // The start is clamped first because the limit on the length depends on it; after both, start
    // + length cannot pass the end of the text.
    start = std::clamp<qsizetype>(start, 0, text.size());
    length = std::clamp<qsizetype>(length, 0, text.size() - start);
    QList<TokenRun> part;
    const qsizetype end = start + length;
    // The first run that ends after `start`.
    auto run = std::upper_bound(runs.cbegin(), runs.cend(), start,
                                [](qsizetype offset, const TokenRun& r) { return offset < r.start + r.length; });
    for (; run != runs.cend() && run->start < end; ++run) {
        const qsizetype from = std::max<qsizetype>(run->start, start);
        const qsizetype to = std::min<qsizetype>(run->start + run->length, end);
        // With a length of 0 inside a run, both bounds equal start; the test keeps that empty
        // piece out, as runs must never be empty.
        if (to > from) part.append(TokenRun{qint32(from - start), qint32(to - from), run->token});
    }
    return part;
}

std::optional<SyntaxToken> StyledText::tokenAt(qsizetype offset) const
{
    auto run = std::upper_bound(runs.cbegin(), runs.cend(), offset,
                                [](qsizetype at, const TokenRun& r) { return at < r.start + r.length; });
    // The search finds the first run ending after the offset, which may also begin after it, and
    // then the offset lies in a gap. For a run at 2 of length 4, offsets 2 to 5 are inside, 1 is
    // in the gap before it and 6 is already past it.
    if (run == runs.cend() || run->start > offset) return std::nullopt;
    return run->token;
}

QString pathExtension(const QString& path)
{
    QStringView name(path);
    while (name.size() > 1 && name.endsWith(u'/')) name.chop(1);
    // Without a slash lastIndexOf gives -1, and adding 1 keeps the whole name.
    name = name.sliced(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return QString(); // none, or a hidden file's leading dot
    // Only the last dot counts: "b.tar.gz" gives "gz", and a name ending in a dot gives an empty
    // extension.
    return name.sliced(dot + 1).toString();
}

StyledText highlightedCode(const QString& text, const QString& filename, bool isDiff)
{
    if (text.isEmpty()) return StyledText{text, {}};
    Canvas canvas(text.size());
    // A diff is coloured by its line markers alone; the filename plays no part.
    if (isDiff) {
        highlightDiff(text, canvas);
    } else {
        const QString extension = pathExtension(filename).toLower();
        if (isOneOf(extension, {u"plist", u"xml", u"html", u"svg", u"xib", u"storyboard"})) {
            // Only property lists get their element text coloured as values; the other markup
            // types leave it plain.
            highlightMarkup(text, canvas, extension == u"plist");
        } else if (isOneOf(extension, {u"js", u"jsx", u"ts", u"tsx"})) {
            highlightTypeScript(text, canvas);
        } else if (const std::optional<GeneralPasses> passes = generalPasses(extension)) {
            highlightGeneral(text, canvas, *passes);
        } else {
            return StyledText{text, {}};
        }
    }
    return StyledText{text, canvas.runs()};
}

QColor RavevSyntaxPalette::color(SyntaxToken token, bool dark)
{
    struct Pair {
        quint32 light, dark;
    };
    // Indexed by the token's value, so the rows must stay in the order of SyntaxToken, and a new
    // token needs its row at the same position.
    static constexpr Pair values[] = {
        {0x4F4F4F, 0xB9B9B9}, // comment
        {0xAB4F7A, 0xF8A6C8}, // keyword
        {0xAC4F23, 0xF1A275}, // literal
        {0x3A843F, 0x83D197}, // string
        {0x00A240, 0x40C977}, // addition
        {0xE02E2A, 0xFF6764}, // deletion
        {0x0285FF, 0x339CFF}, // hunk
        {0x176B8A, 0xAADAFA}, // identifier
        {0x176B8A, 0x6FBFF9}, // variable
        {0x795B15, 0xDCDCAF}, // call
        {0x165FA3, 0x679AD1}, // declaration
        {0x608A48, 0x74985D}, // codeComment
        {0x9B5D33, 0xC5947C}, // moduleString
    };
    // Must be handled before the lookup: its value is 13, and the table's rows end at 12. The
    // colour is translucent black or white, so it blends with the background behind it.
    if (token == SyntaxToken::secondaryLabel)
        return dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0, 0, 0, 0.5f);
    const Pair& pair = values[size_t(token)];
    return packed(dark ? pair.dark : pair.light);
}

// Gives one range per run, in the same order. The ranges hold finished colours, so a change of
// appearance means building them again, while the StyledText stays as it is.
QList<QTextLayout::FormatRange> RavevSyntaxPalette::formatRanges(const StyledText& styled, bool dark)
{
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(styled.runs.size());
    for (const TokenRun& run : styled.runs) {
        QTextLayout::FormatRange range;
        range.start = run.start;
        range.length = run.length;
        range.format.setForeground(color(run.token, dark));
        ranges.append(range);
    }
    return ranges;
}
