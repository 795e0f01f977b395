/*
 * Checks the inline Markdown parser against md4c and against fixed expectations. Both parsers
 * yield an InlineText, the visible text plus runs that mark formatted stretches by start and
 * length, so results compare directly and describe() prints them when they differ. Further tests
 * pass parsed links on to the opener, feed the parser very long or malformed input, and check
 * which texts the shared cache keeps. The link handler and the cache are shared state, which the
 * tests using them reset themselves.
 */
#include "app/ExternalUrlOpener.h"
#include "window/transcript/MessageMarkdownInline.h"

#include <gtest/gtest.h>
#include <md4c.h>

namespace {
// Used in failure messages only. A bold "a" prints as "a" in quotes followed by [a:S]; the letters
// S, E, D and C can add up, and a link follows an arrow.
std::string describe(const InlineText& text)
{
    std::ostringstream out;
    out << '"' << text.text.toStdString() << '"';
    for (const InlineRun& run : text.runs) {
        out << " [" << text.text.mid(run.start, run.length).toStdString() << ':';
        if (run.strong) out << 'S';
        if (run.emphasis) out << 'E';
        if (run.strikethrough) out << 'D';
        if (run.code) out << 'C';
        if (!run.link.isEmpty()) out << " ->" << run.link.toStdString();
        out << ']';
    }
    return out.str();
}

// md4c's reading of one paragraph, in the same form, links filtered by the same rule.
class Md4cReading {
public:
    // md4c takes plain function pointers, so the lambdas capture nothing and reach the reading
    // through the user pointer given to md_parse. Each returns 0, since any other value would stop
    // the parse.
    static InlineText of(const QString& markdown)
    {
        Md4cReading reading;
        // Kept in a variable because md_parse works on its bytes, which must live until the call
        // returns.
        const QByteArray utf8 = markdown.toUtf8();
        MD_PARSER parser{};
        // Raw HTML is turned off so that tags come through as ordinary text, and strikethrough is
        // an extension that has to be asked for.
        parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
        // Blocks leave no trace in the result, as each source is meant to be a single paragraph;
        // the callbacks are still set because md4c calls them without a null check.
        parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
        parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
        parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
            static_cast<Md4cReading*>(self)->enter(type, detail);
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
            static_cast<Md4cReading*>(self)->leave(type);
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
            static_cast<Md4cReading*>(self)->add(type, QString::fromUtf8(text, qsizetype(size)));
            return 0;
        };
        md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &reading);
        return reading.m_result;
    }

private:
    // Counters rather than flags, because spans of one kind can nest: in "*(*foo*)*" the inner end
    // must not switch off the outer emphasis.
    void enter(MD_SPANTYPE type, void* detail)
    {
        switch (type) {
        case MD_SPAN_EM:
            ++m_emphasis;
            break;
        case MD_SPAN_STRONG:
            ++m_strong;
            break;
        case MD_SPAN_DEL:
            ++m_strike;
            break;
        case MD_SPAN_CODE:
            ++m_code;
            break;
        case MD_SPAN_A: {
            const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
            const QString href = QString::fromUtf8(a->href.text, qsizetype(a->href.size));
            // A refused link still pushes an entry, an empty one, so that the matching leave()
            // removes its own entry and not that of another link.
            m_links.append(isOpenableLink(QUrl(href, QUrl::TolerantMode)) ? href : QString());
            break;
        }
        default:
            break;
        }
    }
    void leave(MD_SPANTYPE type)
    {
        switch (type) {
        case MD_SPAN_EM:
            --m_emphasis;
            break;
        case MD_SPAN_STRONG:
            --m_strong;
            break;
        case MD_SPAN_DEL:
            --m_strike;
            break;
        case MD_SPAN_CODE:
            --m_code;
            break;
        case MD_SPAN_A:
            m_links.removeLast();
            break;
        default:
            break;
        }
    }
    void add(MD_TEXTTYPE type, QString text)
    {
        // Both kinds of line break become a plain newline, whatever text md4c passes along with
        // them.
        if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) text = QStringLiteral("\n");
        // The start is taken before the text is appended, so it is the offset of the new piece.
        // With several links open, the innermost one counts.
        InlineRun run{m_result.text.size(), text.size(), m_strong > 0, m_emphasis > 0, m_strike > 0, m_code > 0,
                      m_links.isEmpty() ? QString() : m_links.last()};
        m_result.text += text;
        // Unformatted text is kept in the text but gets no run.
        if (!run.strong && !run.emphasis && !run.strikethrough && !run.code && run.link.isEmpty()) return;
        if (!m_result.runs.isEmpty()) {
            InlineRun& last = m_result.runs.last();
            // md4c may deliver one stretch in several pieces. A piece that starts where the last
            // run ends and has the same format extends it: start 0, length 2 followed by a piece
            // at 2 of length 3 gives one run of length 5.
            if (last.start + last.length == run.start && last.strong == run.strong &&
                last.emphasis == run.emphasis && last.strikethrough == run.strikethrough && last.code == run.code &&
                last.link == run.link) {
                last.length += run.length;
                return;
            }
        }
        m_result.runs.append(run);
    }

    InlineText m_result;
    int m_emphasis = 0, m_strong = 0, m_strike = 0, m_code = 0;
    QStringList m_links;
};

// Each source goes through both parsers and the results must be equal in text, runs and links. No
// expected values are written down, so a new case needs only its source.
TEST(InlineMarkdown, AgreesWithAnIndependentReading)
{
    const char* const cases[] = {
        "*a*",
        "**a**",
        "***a***",
        "_a_",
        "__a__",
        "a*b*c",
        "a_b_c",
        "snake_case_name et __init__",
        "*a **b** c*",
        "**a *b* c**",
        "*a*b*",
        "**a*",
        "*a**",
        "*foo bar *",
        "**foo**bar",
        "__foo__bar",
        "*(*foo*)*",
        "_(_foo_)_",
        "*foo**bar**baz*",
        "**foo \"*bar*\" foo**",
        "*foo**bar*",
        "foo***bar***baz",
        "~~barré~~ et ~~non",
        "a ~~b *c*~~ d",
        "`code`",
        "`` a`b ``",
        "` a `",
        "`*pas*` et *oui*",
        "``pas fermé",
        "\\*pas\\* \\_non\\_ \\`ni\\`",
        "[lien](https://example.org)",
        "[lien *mis en valeur*](https://example.org/chemin)",
        "[t](https://example.org \"titre\")",
        "[t](http://example.org/(a))",
        "[a [b](https://b.org)](https://a.org)",
        "*[a*](https://x.org)",
        "`[pas un lien](https://x.org)`",
        "[pas de destination]",
        "[t](javascript:alert(1))",
        "[t](file:///etc/passwd)",
        "[t](relatif.html)",
        "<https://example.org/a?b=c>",
        "<ftp://example.org>",
        "un <mot> entre crochets",
        "*un* **deux** ~~trois~~ `quatre` [cinq](https://cinq.org)",
    };
    for (const char* source : cases) {
        const QString text = QString::fromUtf8(source);
        const InlineText ours = parseInlineMarkdown(text);
        const InlineText theirs = Md4cReading::of(text);
        EXPECT_EQ(ours, theirs) << source << "\n ours:   " << describe(ours) << "\n theirs: " << describe(theirs);
    }
}

TEST(InlineMarkdown, WhitespaceAndLineBreaksStayAndUnsafeLinksAreInert)
{
    // The run fields are start, length, strong, emphasis, strikethrough, code and link. Lengths
    // count UTF-16 units, not bytes: "écrire" is 6, and "a", newline, "b" is 3.
    const struct {
        const char* name;
        QString source;
        InlineText expected;
    } cases[] = {
        {"line breaks and spaces", "  a  \n b\n", InlineText::plain("  a  \n b\n")},
        {"emphasis across lines", "*a\nb*", {"a\nb", {InlineRun{0, 3, false, true, false, false, {}}}}},
        {"javascript link", "[clic](javascript:alert(1))", InlineText::plain("clic")},
        {"data link", "[clic](data:text/html,x)", InlineText::plain("clic")},
        {"javascript autolink", "<javascript:alert(1)>", InlineText::plain("javascript:alert(1)")},
        {"mixed-case scheme", "[x](JavaScript:alert(1))", InlineText::plain("x")},
        {"e-mail autolink", "<a@b.org>", {"a@b.org", {InlineRun{0, 7, false, false, false, false, "mailto:a@b.org"}}}},
        {"mailto link", "[écrire](mailto:a@b.org)",
         {"écrire", {InlineRun{0, 6, false, false, false, false, "mailto:a@b.org"}}}},
        {"html stays text", "<b>gras</b> <script>x</script>", InlineText::plain("<b>gras</b> <script>x</script>")},
        {"image shows its text", "![texte](https://x.org/a.png)", InlineText::plain("texte")},
        {"backslash before a letter stays", "a\\b", InlineText::plain("a\\b")},
        {"single tildes stay", "~a~", InlineText::plain("~a~")},
        {"stars around blanks", "* a *", InlineText::plain("* a *")},
    };
    for (const auto& c : cases) {
        const InlineText result = parseInlineMarkdown(c.source);
        EXPECT_EQ(result, c.expected) << c.name << ": " << describe(result);
    }
}

// A link shown is one a click opens: the opener reads it as the parser did.
TEST(InlineMarkdown, LinksShownOpen)
{
    QStringList opened;
    // The handler stands in for the system's opener: it records the encoded address and reports
    // success, so nothing is really opened.
    ExternalUrlOpener::setHandler([&](const QUrl& url) {
        opened << url.toString(QUrl::FullyEncoded);
        return true;
    });
    const struct {
        const char* source;
        const char* opened;
    } cases[] = {
        {"[l](https://example.org/chemin)", "https://example.org/chemin"},
        {"[l](http://g/\")", "http://g/%22"},
        {"[l](https://x.org/{a}|b)", "https://x.org/%7Ba%7D%7Cb"},
        {"<https://x.org/a^b>", "https://x.org/a%5Eb"},
        {"[l](mailto:a@b.org)", "mailto:a@b.org"},
    };
    for (const auto& c : cases) {
        const InlineText result = parseInlineMarkdown(QString::fromUtf8(c.source));
        // Exactly one run is needed before its link can be read; a link refused by the parser
        // would leave none.
        ASSERT_EQ(result.runs.size(), 1) << c.source;
        // Emptied for each case, so the comparison below also proves that the handler was called
        // exactly once.
        opened.clear();
        EXPECT_TRUE(LinkOpener().open(result.runs.first().link)) << c.source;
        EXPECT_EQ(opened, QStringList{QString::fromUtf8(c.opened)}) << c.source;
    }
    // The handler refers to a local list, so it must be removed before the test returns.
    ExternalUrlOpener::setHandler({});
}

// No exact result is expected for these inputs. The parser has to return, must not produce more
// text than it was given, and must not make a link out of any of them.
TEST(InlineMarkdown, HostileTextEndsAsText)
{
    const QString openers = QString(10000, u'[');
    const QString stars = QString(10000, u'*');
    QString alternating;
    // Gives "_b*a_b*a" and so on, 100,000 characters in which the two kinds of delimiter keep
    // interleaving.
    for (int i = 0; i < 50000; ++i) alternating += i % 2 ? QStringLiteral("*a") : QStringLiteral("_b");
    QString brackets;
    for (int i = 0; i < 50000; ++i) brackets += QStringLiteral("[a](");
    QString backticks;
    // Run lengths cycle from 1 to 40: i = 39 gives 40 backticks and i = 40 gives 1. Neighbouring
    // runs therefore always differ in length.
    for (int i = 1; i < 2000; ++i) backticks += QString(i % 40 + 1, u'`') + u'x';
    const struct {
        const char* name;
        QString source;
    } cases[] = {
        {"ten thousand [", openers + QStringLiteral("x") + QString(10000, u']')},
        {"ten thousand *", stars + QStringLiteral("x")},
        {"alternating delimiters", alternating},
        {"unclosed destinations", brackets},
        {"backtick runs of every length", backticks},
        {"NUL and lone surrogates", QStringLiteral("a\u0000*b*") + QChar(0xD800)},
        {"a megabyte", QString(1 << 20, u'a')},
    };
    for (const auto& c : cases) {
        const InlineText result = parseInlineMarkdown(c.source);
        EXPECT_LE(result.text.size(), c.source.size()) << c.name;
        for (const InlineRun& run : result.runs) EXPECT_TRUE(run.link.isEmpty()) << c.name;
    }
}

TEST(MessageInlineCache, LargeTextsStayRaw)
{
    MessageInlineCache& cache = MessageInlineCache::shared();
    // The cache is shared by the whole process, so entries left by other code would upset the
    // counts below.
    cache.values().clear();
    EXPECT_EQ(cache.text(QStringLiteral("*a*")).runs.size(), 1);
    EXPECT_EQ(cache.values().count(), 1);
    EXPECT_EQ(cache.values().totalCost(), 12);
    // 9 characters plus 8192 make 8201. The bold word at the start would give a run if the text
    // were parsed, so a plain result shows that it was not.
    const QString large = QStringLiteral("**gras** ") + QString(8192, u'x');
    EXPECT_EQ(cache.text(large), InlineText::plain(large));
    // Still the single entry from "*a*": the large text was returned without being stored.
    EXPECT_EQ(cache.values().count(), 1);
}
} // namespace
