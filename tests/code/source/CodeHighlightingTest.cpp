/*
 * Checks how a text is split into coloured runs, given its file name and whether it is a diff, and
 * how those runs become colours. Most tests are tables of cases passed to check(), which
 * highlights the text, asks coverOf() which token lies over chosen snippets, and then verifies the
 * rules that hold for the list of runs. The file's extension selects the rules, except for a diff,
 * where the start of each line does. Script files have a token set of their own, so a comment or
 * string there carries another token than in the other languages.
 */
#include "code/source/CodeHighlighting.h"

#include <gtest/gtest.h>

namespace {

// The enum value is used as an index, so the names must stand in the order of SyntaxToken, with
// one for each value. A token inserted in the middle of the enum shifts the later names unless it
// is inserted here too.
const char* tokenName(SyntaxToken token)
{
    static const char* names[] = {"comment",    "keyword",  "literal",     "string",      "addition",
                                  "deletion",   "hunk",     "identifier",  "variable",    "call",
                                  "declaration", "codeComment", "moduleString", "secondaryLabel"};
    return names[size_t(token)];
}

// What covers the `occurrence`-th appearance of `needle`: one token name when a single token
// covers all of it, "none" when nothing does, "mixed" otherwise.
std::string coverOf(const StyledText& styled, const QString& needle, int occurrence = 0)
{
    // Starting at -1 makes the first search begin at 0, and each later one begins a single unit
    // after the previous match. For "a" in "const total = sum(a, 2)", occurrence 0 is inside
    // "total" and occurrence 1 is the argument.
    qsizetype at = -1;
    for (int i = 0; i <= occurrence; ++i) {
        at = styled.text.indexOf(needle, at + 1);
        // Distinct from "none", so a snippet mistyped in a table fails instead of passing as
        // uncoloured text.
        if (at < 0) return "missing";
    }
    const std::optional<SyntaxToken> first = styled.tokenAt(at);
    // An uncoloured unit compares as nullopt, so a snippet that is coloured in part gives "mixed"
    // whichever end the colour is at.
    for (qsizetype i = at; i < at + needle.size(); ++i)
        if (styled.tokenAt(i) != first) return "mixed";
    return first ? tokenName(*first) : "none";
}

struct Expect {
    QString needle;
    std::string cover;
    int occurrence = 0;
};

struct Case {
    const char* name;
    QString text;
    QString filename;
    bool isDiff;
    std::vector<Expect> expected;
};

void check(const Case& c)
{
    SCOPED_TRACE(c.name);
    const StyledText styled = highlightedCode(c.text, c.filename, c.isDiff);
    // Runs are offsets into the text, so highlighting must hand it back unchanged, line
    // terminators included.
    EXPECT_EQ(styled.text, c.text);
    for (const Expect& e : c.expected)
        EXPECT_EQ(coverOf(styled, e.needle, e.occurrence), e.cover) << "at «" << e.needle.toStdString() << "»";
    // Runs are sorted, disjoint, non-empty, inside the text, and same-token neighbours merged.
    for (qsizetype i = 0; i < styled.runs.size(); ++i) {
        const TokenRun& run = styled.runs[i];
        EXPECT_GT(run.length, 0);
        EXPECT_LE(run.start + run.length, c.text.size());
        if (i > 0) {
            const TokenRun& before = styled.runs[i - 1];
            // Runs may touch if their tokens differ: one ending at 3 and another starting at 3 is
            // valid, but with the same token they should have been a single run.
            EXPECT_LE(before.start + before.length, run.start);
            EXPECT_FALSE(before.start + before.length == run.start && before.token == run.token);
        }
    }
}

} // namespace

TEST(CodeHighlighting, UncolouredTexts)
{
    // The texts after the first hold words that some languages colour, so it is the file name that
    // leaves them plain. In "dir/.swift" the dot opens the name and gives no extension.
    const Case cases[] = {
        {"empty text", "", "a.swift", false, {}},
        {"no file name", "let x = 1", QString(), false, {}},
        {"no extension", "RUN true", "Dockerfile", false, {}},
        {"unknown extension", "return true", "notes.txt", false, {}},
        {"hidden file's dot is no extension", "let x", "dir/.swift", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked directly rather than through check(), which with an empty list of expectations
        // would accept runs anywhere.
        EXPECT_TRUE(highlightedCode(c.text, c.filename, c.isDiff).runs.isEmpty());
    }
}

TEST(CodeHighlighting, DiffLines)
{
    // The Swift file name has no effect on a diff. The prefixes "---" and "+++" take precedence
    // over a single sign, so "---- dashes" and "+++plus" stay plain, whereas "-old" and "+new" are
    // coloured. In the second text "\r" is looked up as occurrence 1, because occurrence 0 belongs
    // to the "\r\n" pair.
    const Case cases[] = {
        {"line kinds",
         "diff --git a/x b/x\nindex 12..34\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@ fn\n ctx\n-old\n+new\n"
         "---- dashes\n+++plus\n\\ No newline at end of file",
         "ignored.swift",
         true,
         {{"diff --git a/x b/x", "secondaryLabel"},
          {"index 12..34", "secondaryLabel"},
          {"--- a/x", "none"},
          {"+++ b/x", "none"},
          {"@@ -1,2 +1,2 @@ fn", "hunk"},
          {" ctx", "none"},
          {"-old", "deletion"},
          {"+new", "addition"},
          {"---- dashes", "none"},
          {"+++plus", "none"},
          {"\\ No newline at end of file", "none"}}},
        {"every line terminator ends a line, and stays uncoloured",
         QStringLiteral("+a\r\n-b\u2028+c\u0085@@ d\r-e\u2029+f\n"),
         QString(),
         true,
         {{"+a", "addition"},
          {"\r\n", "none"},
          {"-b", "deletion"},
          {QStringLiteral("\u2028"), "none"},
          {"+c", "addition"},
          {QStringLiteral("\u0085"), "none"},
          {"@@ d", "hunk"},
          {"\r", "none", 1},
          {"-e", "deletion"},
          {QStringLiteral("\u2029"), "none"},
          {"+f", "addition"}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(CodeHighlighting, GeneralLanguages)
{
    // Occurrence numbers skip matches inside other things: the first "return" of the Swift text is
    // in its comment, and the first "class" of the Kotlin text follows "é", which counts as a
    // letter and so leaves no word boundary. In the C# verbatim string a backslash does not
    // escape, so the quote right after "dir\" closes it. In the shell text the backslash cannot
    // take U+2028 with it, so the double quote never closes there and 'ok' is still found.
    const Case cases[] = {
        {"slashes in a string start no comment",
         "let url = \"http://x\" // see \"doc\" return\nreturn nil",
         "a.swift",
         false,
         {{"let", "keyword"},
          {"\"http://x\"", "string"},
          {"// see \"doc\" return", "comment"},
          {"return", "keyword", 1},
          {"nil", "literal"}}},
        {"keyword inside a string", "x = \"return\"", "a.go", false, {{"\"return\"", "string"}}},
        {"an unterminated block comment runs to the end", "x /* open\nif 3", "a.c", false,
         {{"x", "none"}, {"/* open\nif 3", "comment"}}},
        {"block comments and numbers", "/* if\n 3 */ for 12.5", "a.rs", false,
         {{"/* if\n 3 */", "comment"}, {"for", "keyword"}, {"12.5", "literal"}}},
        {"upper-case extension", "let x", "A.SWIFT", false, {{"let", "keyword"}}},
        {"json has no comment pass", "{\"in\": true, \"n\": 12.5, \"z\": null} // x", "a.json", false,
         {{"\"in\"", "string"}, {"true", "literal"}, {"12.5", "literal"}, {"null", "literal"}, {"// x", "none"}}},
        {"hash comments in python", "s = \"#no\" + '#no' # yes 'q'\nif True: pass", "a.py", false,
         {{"\"#no\"", "string"}, {"'#no'", "string"}, {"# yes 'q'", "comment"}, {"if", "keyword"}}},
        {"yaml keys are plain words", "key: \"v\" # c", "a.yml", false, {{"key", "none"}, {"\"v\"", "string"}, {"# c", "comment"}}},
        {"a word boundary is a Unicode one", QStringLiteral("éclass x_if class"), "a.kt", false,
         {{"class", "none"}, {"if", "none"}, {"class", "keyword", 1}}},
        {"a Unicode digit is a number", QStringLiteral("x = ٣٤"), "a.java", false, {{QStringLiteral("٣٤"), "literal"}}},
        {"an escape does not take a line terminator",
         QStringLiteral("\"a\\\u2028b\" 'ok'"), "a.sh", false, {{"\"a", "none"}, {"'ok'", "string"}}},
        {"c: directives, types, slash comments; '#' starts none",
         "#include \"x.h\"\nstatic int n = 0x1F; /* if */ char c = '#'; // url \"a\"\nreturn NULL;", "main.c", false,
         {{"#include", "keyword"}, {"\"x.h\"", "string"}, {"static", "keyword"}, {"int", "keyword"},
          {"0x1F", "literal"}, {"/* if */", "comment"}, {"'#'", "string"}, {"// url \"a\"", "comment"},
          {"NULL", "literal"}}},
        {"c++ headers and sources", "template <typename T> class A { virtual ~A() = default; }; // x\nauto p = nullptr;",
         "a.hpp", false,
         {{"template", "keyword"}, {"typename", "keyword"}, {"virtual", "keyword"}, {"default", "keyword"},
          {"// x", "comment"}, {"nullptr", "literal"}}},
        {"cc and h are c++ and c", "namespace n { int f(); } // c", "a.cc", false,
         {{"namespace", "keyword"}, {"int", "keyword"}, {"// c", "comment"}}},
        {"upper-case C++ extension", "const char* s = \"//\";", "Main.CPP", false,
         {{"const", "keyword"}, {"char", "keyword"}, {"\"//\"", "string"}}},
        {"c#: verbatim strings keep their backslashes", "using System; var p = @\"C:\\dir\\\"; // note\nforeach (x in y) {}",
         "a.cs", false,
         {{"using", "keyword"}, {"var", "keyword"}, {"@\"C:\\dir\\\"", "string"}, {"// note", "comment"},
          {"foreach", "keyword"}}},
        {"ruby: hash and =begin comments, interpolation stays in its string",
         "def f\n  puts \"#{x} #1\" # yes\nend\n=begin\nif notes\n=end\nnil", "a.rb", false,
         {{"def", "keyword"}, {"\"#{x} #1\"", "string"}, {"# yes", "comment"}, {"end", "keyword"},
          {"=begin\nif notes\n=end", "comment"}, {"nil", "literal"}}},
        {"php: three comment forms, an attribute is no comment",
         "<?php\n#[Attr]\nfunction f() { echo 'a#b'; return NULL; } # one\n// two\n/* three */", "a.php", false,
         {{"#[Attr]", "none"}, {"function", "keyword"}, {"echo", "keyword"}, {"'a#b'", "string"},
          {"NULL", "literal"}, {"# one", "comment"}, {"// two", "comment"}, {"/* three */", "comment"}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(CodeHighlighting, Markup)
{
    // Text between elements is a string in a property list alone, which is why "Name" is plain in
    // the XML case. In "<key>a>b</key>" the value starts after the first ">" and so includes the
    // second. "open" has no "<" on its line and stays plain, while a lone "\r" does not end a line
    // here, unlike in a diff.
    const Case cases[] = {
        {"property-list values", "<key>Name</key>\n<string>a b</string>", "Info.plist", false,
         {{"key", "keyword"}, {"Name", "string"}, {"key", "keyword", 1}, {"a b", "string"}}},
        {"the same element in xml", "<key>Name</key>", "a.xml", false, {{"key", "keyword"}, {"Name", "none"}}},
        {"a value runs from the first \">\" to the next \"<\" of its line", "<key>a>b</key>\n>open\n<s>\r</s>", "a.plist",
         false, {{"a>b", "string"}, {"open", "none"}, {"\r", "string"}}},
        {"attributes, values, comments and declarations",
         "<!DOCTYPE html>\n<a href = 'x' data-id=\"1\">body</a><!-- <b c=\"d\"> -->\n<?xml v?>", "a.html", false,
         {{"<!DOCTYPE html>", "comment"},
          {"a", "keyword"},
          {"href", "literal"},
          {"'x'", "string"},
          {"data-id", "literal"},
          {"\"1\"", "string"},
          {"body", "none"},
          {"<!-- <b c=\"d\"> -->", "comment"},
          {"<?xml v?>", "comment"}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(CodeHighlighting, Script)
{
    // A name takes its token from its neighbours: after const, let or var it is a variable, before
    // "(" a call, otherwise an identifier. Being declared wins over being called, so "go" in "var
    // go(1)" is a variable. "new" carries the declaration token yet declares nothing, which leaves
    // "Foo" a call. White space may stand between a name and its parenthesis, even a line break,
    // but a comment after "let" breaks the link to the name.
    const Case cases[] = {
        {"declaration, variable, call, identifier and literal", "const total = sum(a, 2)", "a.ts", false,
         {{"const", "declaration"}, {"total", "variable"}, {"sum", "call"}, {"a", "identifier", 1}, {"2", "literal"}}},
        {"new and a called class", "new Foo()", "a.js", false, {{"new", "declaration"}, {"Foo", "call"}}},
        {"a call across a line break", "foo \n (1)", "a.jsx", false, {{"foo", "call"}}},
        {"a declared name followed by a parenthesis", "var go(1)", "a.ts", false, {{"go", "variable"}}},
        {"a comment between declaration and name cancels it", "let /* c */ x", "a.ts", false,
         {{"/* c */", "codeComment"}, {"x", "identifier"}}},
        {"keywords, literal words and strings",
         "import { $el } from 'm'; if (NaN) return `t${x}` // end", "App.TSX", false,
         {{"import", "keyword"},
          {"$el", "identifier"},
          {"from", "keyword"},
          {"'m'", "moduleString"},
          {"if", "keyword"},
          {"NaN", "literal"},
          {"return", "keyword"},
          {"`t${x}`", "moduleString"},
          {"// end", "codeComment"}}},
        {"an unterminated block comment runs to the end", "a /* open\nstill 3", "a.ts", false,
         {{"a", "identifier"}, {"/* open\nstill 3", "codeComment"}}},
        {"names inside words are not split", "x1y _z", "a.ts", false, {{"x1y", "identifier"}, {"_z", "identifier"}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(CodeHighlighting, LongUnterminatedStringKeepsLaterMatches)
{
    // One 200,000-character line: a quote that never closes must not stop the matching.
    const QString text = u'"' + QString(200'000, u'a') + QStringLiteral(" 'ok' return");
    // The same text goes through the general rules and the script rules, since the two must each
    // give up on the open quote and carry on behind it.
    check({"swift", text, "a.swift", false, {{"'ok'", "string"}, {"return", "keyword"}}});
    check({"script", text, "a.ts", false, {{"'ok'", "moduleString"}, {"return", "keyword"}}});
}

TEST(CodeHighlighting, LongTextsOfUnclosedOpenings)
{
    // 200,000 characters of openings that never close: none is read on to the end of the text
    // once for each of them.
    const struct {
        const char* name;
        QString unit;
        QString filename;
        QString tail;
        std::vector<Expect> expected;
    } cases[] = {
        {"a line of \">\" never followed by \"<\"", ">a ", "a.plist", "\n<k>v</k>", {{"a", "none"}, {"v", "string"}}},
        {"block comments between strings: the first runs to the end", " /*\"if *", "a.c", "\nint x;",
         {{"/*\"if *", "comment"}, {"int x;", "comment"}}},
        {"escaped quotes, each read on as a string that never closes", "a\\\" ", "a.cs", "\n's' int",
         {{"a", "none"}, {"'s'", "string"}, {"int", "keyword"}}},
    };
    for (const auto& c : cases) {
        QString text;
        while (text.size() < 200'000) text += c.unit;
        check({c.name, text + c.tail, c.filename, false, c.expected});
    }
}

TEST(CodeHighlighting, StyledTextSlices)
{
    const StyledText styled = highlightedCode("let x = \"é😀\" // c", "a.swift");
    const StyledText middle = styled.mid(4, 8); // "x = \"é😀\"" minus its last unit
    EXPECT_EQ(middle.text, styled.text.mid(4, 8));
    // The string covers units 8 to 12 of the full text, the emoji taking two of them. The slice
    // takes units 4 to 11, so the run moves to 8 - 4 = 4 and loses its closing quote, going from
    // length 5 to 4.
    EXPECT_EQ(middle.runs, (QList<TokenRun>{{4, 4, SyntaxToken::string}}));
    EXPECT_EQ(styled.mid(0, 0).runs, QList<TokenRun>{});
    // A start beyond the end gives an empty text instead of failing.
    EXPECT_EQ(styled.mid(100, 5).text, QString());
}

TEST(CodeHighlighting, PathExtensions)
{
    // The last path component decides, after a trailing slash is dropped: "a.d/" gives "d", but
    // "dir.d/file" gives nothing. A dot that opens the name does not count, though a later one
    // does, so ".bashrc" has no extension and "x/.y.z" has "z".
    const std::pair<const char*, const char*> cases[] = {
        {"a.swift", "swift"}, {"dir.d/file", ""}, {"a.d/", "d"}, {"Dockerfile", ""}, {".bashrc", ""},
        {"archive.tar.gz", "gz"}, {"snippet.", ""}, {"", ""}, {"x/.y.z", "z"},
    };
    for (const auto& [path, extension] : cases) EXPECT_EQ(pathExtension(path), extension) << path;
}

TEST(CodeHighlighting, PaletteFollowsTheAppearance)
{
    EXPECT_EQ(RavevSyntaxPalette::color(SyntaxToken::keyword, false), QColor(0xAB, 0x4F, 0x7A));
    EXPECT_EQ(RavevSyntaxPalette::color(SyntaxToken::keyword, true), QColor(0xF8, 0xA6, 0xC8));
    // Identifier and variable share a colour in one appearance and differ in the other, so equal
    // colours do not mean equal tokens.
    EXPECT_EQ(RavevSyntaxPalette::color(SyntaxToken::identifier, false),
              RavevSyntaxPalette::color(SyntaxToken::variable, false));
    EXPECT_NE(RavevSyntaxPalette::color(SyntaxToken::identifier, true),
              RavevSyntaxPalette::color(SyntaxToken::variable, true));
    EXPECT_EQ(RavevSyntaxPalette::color(SyntaxToken::moduleString, true), QColor(0xC5, 0x94, 0x7C));

    const StyledText styled = highlightedCode("+a\n-b", QString(), true);
    const QList<QTextLayout::FormatRange> ranges = RavevSyntaxPalette::formatRanges(styled, true);
    // The newline at offset 2 has no token and yields no range, so the deletion is the second
    // range and starts at 3, covering "-b".
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[1].start, 3);
    EXPECT_EQ(ranges[1].length, 2);
    EXPECT_EQ(ranges[1].format.foreground().color(), QColor(0xFF, 0x67, 0x64));
}
