// Text the app did not write itself (agent output, titles, paths, server messages) must never be
// read as rich text: Qt would draw its tags and fetch the images it names. This guard reads the QML
// sources and fails on every text bound to something other than the app's own literal words
// without an explicit format. Its rules, kept small on purpose:
//  - Text, Label, TextEdit, TextArea, and any component of the app whose root is one of them:
//    `text:` bound to a non-literal needs `textFormat:` on the item or on the component's root.
//  - Controls that draw `text` with their own label (Button, CheckBox, MenuItem, ToolTip…): a
//    non-literal `text:` needs a `contentItem:` of the app's (itself a Text checked by the first rule).
//  - Dialog and Page: a non-literal `title:` needs a `header:` of the app's.
//  - The attached `ToolTip.text:` cannot be given a format: a non-literal one is refused; the app's
//    ToolTipText and ToolTipArea show plain text.
// A literal is a string, qsTr of a string, or ZudevApp.format of a string with no arguments
// (after an optional `ZudevApp.language,` re-evaluation), joined by `+`. TextField and TextInput
// never read markup; placeholders hold the app's own words and are not checked. The transcript's
// Markdown fills a plain TextEdit's document from C++, so nothing here needs rich text.
// The same reading also checks that every drawn text binds its colour: the controls' style draws
// in a fixed black otherwise, unreadable in the dark appearance.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>

namespace {

// A string keeps its quotes in `text`, so the string "+" can't be taken for the operator + when
// texts are compared. Punctuation is cut into single characters: `||` gives two tokens.
struct Token {
    enum Kind { Identifier, String, Template, Number, Punct } kind;
    QString text;
    int line;
    // True when a line break lies between the previous token and this one, even inside a dropped
    // comment. Import lines and script bindings without a semicolon are ended by it.
    bool newlineBefore;
};

// JavaScript and QML tokens, comments dropped; enough to follow bindings and objects.
QList<Token> tokenize(const QString& source)
{
    QList<Token> tokens;
    int line = 1;
    bool newline = true;
    const qsizetype n = source.size();
    // A slash opens a regular expression where a value is expected, and divides after a name, a
    // number, a string or a closing bracket. So `replace(/\/+$/` holds a regex, and `width / 2` a
    // division.
    const auto regexAllowed = [&] {
        if (tokens.isEmpty()) return true;
        const Token& last = tokens.last();
        if (last.kind == Token::Identifier)
            return last.text == QLatin1String("return") || last.text == QLatin1String("typeof");
        if (last.kind != Token::Punct) return false;
        return last.text != QLatin1String(")") && last.text != QLatin1String("]") && last.text != QLatin1String("}");
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = source[i];
        if (c == '\n') {
            ++line;
            newline = true;
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            while (i < n && source[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(source[i] == '*' && source[i + 1] == '/')) {
                if (source[i] == '\n') {
                    ++line;
                    newline = true;
                }
                ++i;
            }
            // Steps over the closing mark. After an unclosed comment this goes beyond n, which
            // ends the outer loop.
            i += 2;
        } else if (c == '"' || c == '\'' || c == '`') {
            // A template may span lines; its token is dated from the line where it opens, while
            // `line` goes on counting.
            const int startLine = line;
            qsizetype j = i + 1;
            while (j < n && source[j] != c) {
                // A backslash takes the next character with it, so an escaped quote doesn't end
                // the string.
                if (source[j] == '\\') ++j;
                else if (source[j] == '\n') ++line;
                ++j;
            }
            tokens.append({c == '`' ? Token::Template : Token::String, source.mid(i, j + 1 - i), startLine, newline});
            newline = false;
            i = j + 1;
        } else if (c == '/' && regexAllowed()) {
            qsizetype j = i + 1;
            // Inside a character class such as [/] a slash is an ordinary character and doesn't
            // close the regex.
            bool inClass = false;
            while (j < n && source[j] != '\n' && (inClass || source[j] != '/')) {
                if (source[j] == '\\') ++j;
                else if (source[j] == '[') inClass = true;
                else if (source[j] == ']') inClass = false;
                ++j;
            }
            ++j;
            while (j < n && source[j].isLetter()) ++j;
            // A regex is stored whole as one String token, flags included, so that quotes or
            // braces inside it can't upset the bracket counts of the parser.
            tokens.append({Token::String, source.mid(i, j - i), line, newline});
            newline = false;
            i = j;
        } else if (c.isLetter() || c == '_' || c == '$') {
            qsizetype j = i;
            while (j < n && (source[j].isLetterOrNumber() || source[j] == '_' || source[j] == '$')) ++j;
            tokens.append({Token::Identifier, source.mid(i, j - i), line, newline});
            newline = false;
            i = j;
        } else if (c.isDigit()) {
            // Letters are taken along with the digits, which keeps 0x1F in one token instead of a
            // number followed by a name.
            qsizetype j = i;
            while (j < n && (source[j].isLetterOrNumber() || source[j] == '.')) ++j;
            tokens.append({Token::Number, source.mid(i, j - i), line, newline});
            newline = false;
            i = j;
        } else {
            tokens.append({Token::Punct, QString(c), line, newline});
            newline = false;
            ++i;
        }
    }
    return tokens;
}

// The line is that of the property's name, or of its type in a declaration, and is the one that
// text findings report.
struct Binding {
    QList<Token> value; // empty for an object value
    int line = 0;
};

// Grouped and attached properties are stored under their dotted name, such as font.pixelSize or
// ToolTip.text. A property declared without a value has no entry, so finding a key here means that
// something is bound to it.
struct QmlObject {
    QString type;
    int line = 0;
    QHash<QString, Binding> bindings;
};

// The objects of one file, flat, with the type each inline component and the file's root stand for.
struct QmlFile {
    QList<QmlObject> objects;
    // Index into `objects`, like the values of `components`; it stays at -1 when the source holds
    // no object.
    int root = -1;
    QHash<QString, int> components;
};

// A recursive descent over the tokens that skips what it doesn't know instead of failing. It fills
// m_file in a single pass, so an instance serves for one parse() call. Objects are passed around
// by index, because parsing a nested one appends to the list and may move its elements.
class Parser {
public:
    explicit Parser(QList<Token> tokens) : m_tokens(std::move(tokens)) {}

    QmlFile parse()
    {
        while (!atEnd()) {
            const Token& t = peek();
            if (t.kind == Token::Identifier && (t.text == QLatin1String("import") || t.text == QLatin1String("pragma"))) {
                // The import word itself begins a line, so it must be consumed before looking for
                // the next token that does.
                next();
                while (!atEnd() && !peek().newlineBefore) next();
            } else if (t.kind == Token::Identifier && isObjectStart()) {
                m_file.root = parseObject();
            } else {
                next();
            }
        }
        return m_file;
    }

private:
    bool atEnd() const { return m_pos >= m_tokens.size(); }
    // Beyond the last token this yields an empty punctuation mark that matches no test for a
    // bracket or a name, so looking ahead needs no bounds check.
    const Token& peek(qsizetype ahead = 0) const
    {
        static const Token end{Token::Punct, QString(), 0, true};
        return m_pos + ahead < m_tokens.size() ? m_tokens[m_pos + ahead] : end;
    }
    // At the end this returns the same empty mark without advancing, so loops that call it must
    // test atEnd() themselves or they would not stop.
    Token next() { return atEnd() ? peek() : m_tokens[m_pos++]; }
    bool isPunct(qsizetype ahead, QLatin1String text) const
    {
        return peek(ahead).kind == Token::Punct && peek(ahead).text == text;
    }

    // A dotted name whose last part starts with a capital, then `{` or `on`: an object.
    bool isObjectStart() const
    {
        // Looks ahead without moving m_pos, so that the caller can still read the name.
        // `Controls.Button {` and `Behavior on x {` are accepted; `font {` is refused for its
        // small letter and is read as a group.
        qsizetype k = 0;
        QString last;
        while (peek(k).kind == Token::Identifier) {
            last = peek(k).text;
            if (!isPunct(k + 1, QLatin1String("."))) break;
            k += 2;
        }
        if (last.isEmpty() || !last[0].isUpper()) return false;
        return isPunct(k + 1, QLatin1String("{")) ||
               (peek(k + 1).kind == Token::Identifier && peek(k + 1).text == QLatin1String("on"));
    }

    // Consumes the first token whatever it is, so callers check beforehand that a name comes next.
    QString dottedName()
    {
        QString name = next().text;
        while (isPunct(0, QLatin1String(".")) && peek(1).kind == Token::Identifier) {
            next();
            name += QLatin1Char('.') + next().text;
        }
        return name;
    }

    // Expects to stand on an opening bracket and stops after its partner; on another token it
    // consumes just that one. Braces, parentheses and square brackets share one depth, and a "}"
    // inside a string doesn't count because it is part of a String token.
    void skipBalanced()
    {
        int depth = 0;
        do {
            const Token t = next();
            if (t.kind != Token::Punct) continue;
            if (t.text == QLatin1String("{") || t.text == QLatin1String("(") || t.text == QLatin1String("[")) ++depth;
            else if (t.text == QLatin1String("}") || t.text == QLatin1String(")") || t.text == QLatin1String("]")) --depth;
        } while (depth > 0 && !atEnd());
    }

    int parseObject()
    {
        QmlObject object;
        object.line = peek().line;
        object.type = dottedName();
        if (peek().kind == Token::Identifier && peek().text == QLatin1String("on")) {
            // In `Behavior on x` the target property is read and dropped, since the rules have no
            // use for it.
            next();
            dottedName();
        }
        // The object is stored before its body is read, so a parent comes before its children and
        // its bindings have a place to go.
        const int index = int(m_file.objects.size());
        m_file.objects.append(object);
        next(); // {
        parseBody(index, QString());
        return index;
    }

    // Members up to the closing brace; a group (`font { … }`) binds into the same object.
    void parseBody(int object, const QString& prefix)
    {
        while (!atEnd()) {
            const Token& t = peek();
            if (t.kind == Token::Punct) {
                next();
                // A closing brace ends this body, while stray marks such as a semicolon between
                // members are passed over.
                if (t.text == QLatin1String("}")) return;
                continue;
            }
            if (t.kind != Token::Identifier) {
                next();
                continue;
            }
            const QString word = t.text;
            if (word == QLatin1String("property") || word == QLatin1String("readonly") ||
                word == QLatin1String("required") || word == QLatin1String("default")) {
                parseProperty(object);
            } else if (word == QLatin1String("signal")) {
                // Passes the word and the signal's name. The parameter list may be absent, so it
                // is skipped only if it is there.
                next();
                next();
                if (isPunct(0, QLatin1String("("))) skipBalanced();
            } else if (word == QLatin1String("function")) {
                // After the name and parameters, a return type may stand before the brace; it is
                // passed too. The body is skipped whole, so `return { text: x }` doesn't count as
                // a binding of text.
                next();
                next();
                if (isPunct(0, QLatin1String("("))) skipBalanced();
                while (!atEnd() && !isPunct(0, QLatin1String("{"))) next();
                skipBalanced();
            } else if (word == QLatin1String("enum")) {
                next();
                next();
                skipBalanced();
            } else if (word == QLatin1String("component") && peek(1).kind == Token::Identifier &&
                       isPunct(2, QLatin1String(":"))) {
                // The three-token test above lets a property named `component` be bound as usual,
                // since a colon then follows directly. The component's root is also an ordinary
                // entry of `objects`; the name merely points to it.
                next();
                const QString name = next().text;
                next();
                m_file.components.insert(name, parseObject());
            } else if (isObjectStart()) {
                parseObject();
            } else {
                const int line = t.line;
                const QString name = dottedName();
                if (isPunct(0, QLatin1String("{"))) {
                    next();
                    // The same object index goes down with a longer prefix, so `font { pixelSize:
                    // 10 }` and `font.pixelSize: 10` end up under the same key.
                    parseBody(object, prefix + name + QLatin1Char('.'));
                } else if (isPunct(0, QLatin1String(":"))) {
                    next();
                    parseValue(object, prefix + name, line);
                }
            }
        }
    }

    // Handles both `readonly property int a: 1` and the short `required name`, which has neither
    // type nor value.
    void parseProperty(int object)
    {
        while (peek().kind == Token::Identifier &&
               (peek().text == QLatin1String("readonly") || peek().text == QLatin1String("required") ||
                peek().text == QLatin1String("default")))
            next();
        if (peek().text != QLatin1String("property")) { // `required name`
            next();
            return;
        }
        next();
        const int line = peek().line;
        dottedName(); // the type
        // Skips the argument of a type such as list<Item>, which would otherwise be read as the
        // property's name.
        if (isPunct(0, QLatin1String("<"))) {
            while (!atEnd() && !isPunct(0, QLatin1String(">"))) next();
            next();
        }
        const QString name = next().text;
        if (isPunct(0, QLatin1String(":"))) {
            next();
            parseValue(object, name, line);
        }
    }

    // Records a binding for whichever form the value takes. A nested object leaves `value` empty,
    // which is enough for `contentItem: Text { … }` to count as bound; a list leaves its opening
    // bracket. Neither passes isLiteral().
    void parseValue(int object, const QString& name, int line)
    {
        Binding binding;
        binding.line = line;
        if (isObjectStart()) {
            parseObject();
        } else if (isPunct(0, QLatin1String("["))) {
            binding.value.append(peek());
            parseList();
        } else if (isPunct(0, QLatin1String("{"))) {
            // A block in braces is kept as plain tokens, so an assignment to `text` inside a
            // handler adds no binding to the object.
            const qsizetype start = m_pos;
            skipBalanced();
            binding.value = m_tokens.mid(start, m_pos - start);
        } else {
            binding.value = expression();
        }
        // The object is looked up again by index here, after any nested objects have been
        // appended. A second binding of the same name replaces the first.
        m_file.objects[object].bindings.insert(name, binding);
    }

    // A list value: objects where an element starts as one, script otherwise.
    void parseList()
    {
        next(); // [
        int depth = 0;
        // An object may begin after the opening bracket or after a comma at depth 0. In `[{title:
        // a, text: b}]` the comma lies at depth 1, so the content stays script and its `text` is
        // not checked.
        bool elementStart = true;
        while (!atEnd()) {
            if (depth == 0 && elementStart && isObjectStart()) {
                parseObject();
                elementStart = false;
                continue;
            }
            const Token t = next();
            elementStart = false;
            if (t.kind != Token::Punct) continue;
            if (t.text == QLatin1String("[") || t.text == QLatin1String("(") || t.text == QLatin1String("{")) ++depth;
            else if (t.text == QLatin1String(")") || t.text == QLatin1String("}")) --depth;
            else if (t.text == QLatin1String("]") && depth-- == 0) return;
            else if (t.text == QLatin1String(",") && depth == 0) elementStart = true;
        }
    }

    // A script binding ends at a line break outside brackets, unless the line ends on an operator
    // or the next one starts with one; or at `;`, or at the object's closing brace.
    QList<Token> expression()
    {
        QList<Token> value;
        int depth = 0;
        while (!atEnd()) {
            const Token& t = peek();
            const bool closes = t.kind == Token::Punct && (t.text == QLatin1String(")") || t.text == QLatin1String("]") ||
                                                           t.text == QLatin1String("}"));
            // The first token is taken without these tests, which need a previous token to look
            // at; inside brackets line breaks and semicolons don't end the value either.
            if (depth == 0 && !value.isEmpty()) {
                if (t.kind == Token::Punct && t.text == QLatin1String(";")) {
                    // The semicolon is consumed, but a closing brace is left in place, as
                    // parseBody() needs it to end the object.
                    next();
                    break;
                }
                if (closes) break;
                const Token& last = value.last();
                // Take `cond`, then on the next line `? qsTr("a") : qsTr("b")`, then `color:
                // "red"`. The question mark is punctuation, so the value goes on; before `color`
                // the last token is a closing parenthesis and the next a name, so it ends.
                const bool lastContinues = last.kind == Token::Punct && last.text != QLatin1String(")") &&
                                           last.text != QLatin1String("]") && last.text != QLatin1String("}");
                const bool nextContinues = t.kind == Token::Punct;
                if (t.newlineBefore && !lastContinues && !nextContinues) break;
            }
            if (t.kind == Token::Punct) {
                if (t.text == QLatin1String("(") || t.text == QLatin1String("[") || t.text == QLatin1String("{")) ++depth;
                else if (closes) --depth;
            }
            value.append(next());
        }
        return value;
    }

    QList<Token> m_tokens;
    qsizetype m_pos = 0;
    QmlFile m_file;
};

// Reads the value as terms joined by + and accepts it when the last term ends exactly at the last
// token. For `"⟳  " + qsTr("Actualiser")` i goes 0, 1, 2, 6, and the size is 6. A condition is
// refused even if both of its branches are literal words, and so is an empty value, which stands
// for a nested object.
bool isLiteral(const QList<Token>& value)
{
    if (value.isEmpty()) return false;
    qsizetype i = 0;
    const auto is = [&](qsizetype k, QLatin1String text) { return k < value.size() && value[k].text == text; };
    // A template counts as a string as long as it inserts nothing with ${.
    const auto isString = [&](qsizetype k) {
        return k < value.size() && (value[k].kind == Token::String ||
                                    (value[k].kind == Token::Template && !value[k].text.contains(QLatin1String("${"))));
    };
    // The part before the comma makes the binding depend on the language and adds nothing to the
    // result, so the check starts after those four tokens.
    if (is(0, QLatin1String("ZudevApp")) && is(1, QLatin1String(".")) &&
        (is(2, QLatin1String("language")) || is(2, QLatin1String("appLanguage"))) && is(3, QLatin1String(",")))
        i = 4;
    while (true) {
        if (isString(i)) {
            i += 1;
        } else if (is(i, QLatin1String("qsTr")) && is(i + 1, QLatin1String("(")) && isString(i + 2) &&
                   is(i + 3, QLatin1String(")"))) {
            i += 4;
        } else if (is(i, QLatin1String("qsTr")) && is(i + 1, QLatin1String("(")) && isString(i + 2) &&
                   is(i + 3, QLatin1String(",")) && isString(i + 4) && is(i + 5, QLatin1String(")"))) {
            // The second string of qsTr tells apart the senses of a text; it must be literal as
            // well.
            i += 6; // a text in one of its senses
        } else if (is(i, QLatin1String("ZudevApp")) && is(i + 1, QLatin1String(".")) && is(i + 2, QLatin1String("format")) &&
                   is(i + 3, QLatin1String("(")) && isString(i + 4) && is(i + 5, QLatin1String(",")) &&
                   is(i + 6, QLatin1String("[")) && is(i + 7, QLatin1String("]")) && is(i + 8, QLatin1String(")"))) {
            // The square brackets must be empty: an argument could bring in foreign text, and the
            // whole value is then not literal.
            i += 9;
        } else {
            return false;
        }
        if (i == value.size()) return true;
        if (!is(i, QLatin1String("+"))) return false;
        ++i;
    }
}

const QSet<QString> formattedTexts = {"Text", "Label", "TextEdit", "TextArea"};
// These draw their text through a content item and have no textFormat of their own, so the rule
// asks for a contentItem instead.
const QSet<QString> labelledControls = {"Button",        "ToolButton",    "RoundButton",    "DelayButton",
                                        "CheckBox",      "RadioButton",   "Switch",         "MenuItem",
                                        "ItemDelegate",  "CheckDelegate", "RadioDelegate",  "SwitchDelegate",
                                        "TabButton",     "ToolTip",       "MenuBarItem",    "SwipeDelegate"};
const QSet<QString> titledPopups = {"Dialog", "Page"};
// Wider than formattedTexts: TextInput and TextField show no markup but still need a colour.
const QSet<QString> drawnTexts = {"Text", "TextEdit", "TextInput", "TextField", "TextArea", "Label"};
// The drawn texts that have a placeholder; TextInput and TextEdit have none.
const QSet<QString> editableFields = {"TextField", "TextArea"};

// The app's components by name: the file's root, or an inline component, with the file it is in.
struct Component {
    // Points into the guard's m_files and owns nothing, so it is good only as long as that entry
    // is neither replaced nor removed.
    const QmlFile* file;
    int object;
};

// Add all the sources first, then ask for findings: a type is resolved through the components of
// every added file, so a file may use one that was added after it. Both kinds of findings share
// the same walk over the objects.
class Guard {
public:
    void add(const QString& path, const QString& source)
    {
        m_files.insert(path, Parser(tokenize(source)).parse());
    }

    QStringList findings() { return collect(false); }
    QStringList colourFindings() { return collect(true); }

private:
    QStringList collect(bool colours)
    {
        // The whole component table is filled before the first check. It is one table for all
        // files, keyed by bare name, so when two components share a name the one inserted last is
        // used.
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            const QmlFile& file = it.value();
            if (file.root >= 0) m_components.insert(QFileInfo(it.key()).completeBaseName(), {&file, file.root});
            for (auto c = file.components.cbegin(); c != file.components.cend(); ++c)
                m_components.insert(c.key(), {&file, c.value()});
        }
        QStringList found;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            const QmlFile& file = it.value();
            for (int i = 0; i < file.objects.size(); ++i) {
                if (!colours) check(it.key(), file.objects[i], found);
                // A component's own root is judged where it is used.
                else if (i != file.root && !file.components.values().contains(i)) checkColour(it.key(), file.objects[i], found);
            }
        }
        found.sort();
        return found;
    }

    // The built-in type under `type`, and whether `property` is bound on the way down to it.
    QString baseType(QString type, const QString& property, bool* bound) const
    {
        // Drops a module alias, so that Controls.Button is looked up as Button.
        type = type.section(QLatin1Char('.'), -1);
        // The limit of 16 steps ends the walk if components refer to each other in a circle.
        for (int depth = 0; depth < 16 && m_components.contains(type); ++depth) {
            const Component c = m_components.value(type);
            const QmlObject& root = c.file->objects[c.object];
            // The flag is set but not cleared, so the caller starts it with what the item itself
            // binds. For PlainCaption with a textFormat on its root, the walk sets it and returns
            // Text.
            if (root.bindings.contains(property)) *bound = true;
            const QString inner = root.type.section(QLatin1Char('.'), -1);
            // A Button.qml whose root is Controls.Button has its own name again once the alias is
            // dropped; stopping here yields the built-in type, with the root's bindings already
            // looked at.
            if (inner == type) break;
            type = inner;
        }
        return type;
    }

    void check(const QString& path, const QmlObject& object, QStringList& found) const
    {
        const auto report = [&](const Binding& binding, const QString& what) {
            found.append(QStringLiteral("%1:%2: %3 %4").arg(path).arg(binding.line).arg(object.type, what));
        };
        // Returns null if the property is unbound or literal. The pointer leads into the object's
        // own bindings, which stay unchanged during the check.
        const auto nonLiteral = [&](const QString& property) -> const Binding* {
            auto it = object.bindings.constFind(property);
            return it != object.bindings.cend() && !isLiteral(it->value) ? &*it : nullptr;
        };
        const auto need = [&](const QString& property, const QString& needed, const QSet<QString>& types,
                                  const QString& what) {
            const Binding* binding = nonLiteral(property);
            if (!binding) return;
            bool bound = object.bindings.contains(needed);
            // The order matters: baseType() has to run first, as it may set `bound`, which the
            // second operand then reads.
            if (types.contains(baseType(object.type, needed, &bound)) && !bound) report(*binding, what);
        };
        need(QStringLiteral("text"), QStringLiteral("textFormat"), formattedTexts,
                 QStringLiteral("binds text without textFormat"));
        need(QStringLiteral("text"), QStringLiteral("contentItem"), labelledControls,
                 QStringLiteral("binds text to its own rich label: give it a plain contentItem"));
        need(QStringLiteral("title"), QStringLiteral("header"), titledPopups,
                 QStringLiteral("binds title to its own rich header: give it a plain header"));
        // Looks at the item alone, without resolving its type, because an attached property can
        // stand on any object.
        if (const Binding* tip = nonLiteral(QStringLiteral("ToolTip.text")))
            report(*tip, QStringLiteral("binds the attached ToolTip.text: use ToolTipText or ToolTipArea"));
    }

    void checkColour(const QString& path, const QmlObject& object, QStringList& found) const
    {
        // Exempts an item whose `visible` is the single word false. One bound to an expression may
        // show at some point and is checked like the rest.
        const auto visible = object.bindings.constFind(QStringLiteral("visible"));
        if (visible != object.bindings.cend() && visible->value.size() == 1 && visible->value[0].text == QLatin1String("false"))
            return;
        bool bound = object.bindings.contains(QStringLiteral("color"));
        const QString base = baseType(object.type, QStringLiteral("color"), &bound);
        if (drawnTexts.contains(base) && !bound)
            found.append(QStringLiteral("%1:%2: %3 has no color").arg(path).arg(object.line).arg(object.type));
        // The style's placeholder shade hardly shows on the dark window.
        bool placeholder = object.bindings.contains(QStringLiteral("placeholderText"));
        // Called for its effect on the flag; the type is already known from the colour lookup
        // above.
        baseType(object.type, QStringLiteral("placeholderText"), &placeholder);
        bool placeholderColoured = object.bindings.contains(QStringLiteral("placeholderTextColor"));
        baseType(object.type, QStringLiteral("placeholderTextColor"), &placeholderColoured);
        // A placeholder and its colour may come from different places: the text from the
        // component's root and the shade from the item, or the reverse.
        if (editableFields.contains(base) && placeholder && !placeholderColoured)
            found.append(QStringLiteral("%1:%2: %3 has no placeholderTextColor").arg(path).arg(object.line).arg(object.type));
    }

    // Ordered by path and holding the parsed files that m_components points into.
    QMap<QString, QmlFile> m_files;
    QHash<QString, Component> m_components;
};

QStringList findingsIn(const QString& source)
{
    Guard guard;
    guard.add(QStringLiteral("Sample.qml"), source);
    return guard.findings();
}

QStringList colourFindingsIn(const QString& source)
{
    Guard guard;
    guard.add(QStringLiteral("Sample.qml"), source);
    return guard.colourFindings();
}

// Every QML source of the app, named from the repository's root.
void addAppSources(Guard& guard)
{
    // The macro must expand to a string literal, as it is joined to "/src" at compile time.
    const QString root = QStringLiteral(ZUDEV_SOURCE_DIR "/src");
    QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        // A fatal assertion leaves just this function, so the callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        guard.add(QDir(QStringLiteral(ZUDEV_SOURCE_DIR)).relativeFilePath(file.fileName()), QString::fromUtf8(file.readAll()));
        ++count;
    }
    // Without this, a wrong directory would give no files, hence no findings, and the tests over
    // the app's sources would pass without having read anything.
    ASSERT_GT(count, 50) << "the QML sources were not found under " << qPrintable(root);
}

TEST(QmlTextFormatGuard, FlagsNonLiteralTextsWithoutAFormat)
{
    const struct {
        const char* name;
        const char* source;
        QStringList expected;
    } cases[] = {
        {"literal words pass", R"(Item {
            Text { text: qsTr("Annuler") }
            Text { text: qsTr("Annuler", "défaire") }
            Label { text: "⟳  " + qsTr("Actualiser") }
            Text { text: ZudevApp.language, ZudevApp.format("Réessayer", []) }
            Button { text: qsTr("OK") }
            Item { ToolTip.text: qsTr("Copier") }
        })",
         {}},
        {"bound texts need a format", R"(Item {
            Text { text: row.title }
            Label {
                width: 3
                text: cond
                      ? qsTr("a") : qsTr("b")
                color: "red"
            }
            TextEdit { text: ZudevApp.format("%@ · %@", [a, b]) }
        })",
         {"Sample.qml:2: Text binds text without textFormat", "Sample.qml:5: Label binds text without textFormat",
          "Sample.qml:9: TextEdit binds text without textFormat"}},
        {"an explicit format passes, in any order", R"(Item {
            Text { textFormat: Text.PlainText; text: row.title }
            TextArea { text: model.text
                       textFormat: TextEdit.PlainText }
        })",
         {}},
        {"controls need their own content item", R"(Item {
            Button { text: model.name }
            CheckBox { text: model.name; contentItem: Text { text: parent.text; textFormat: Text.PlainText } }
            Dialog { title: model.name }
            Item { ToolTip.text: model.path }
        })",
         {"Sample.qml:2: Button binds text to its own rich label: give it a plain contentItem",
          "Sample.qml:4: Dialog binds title to its own rich header: give it a plain header",
          "Sample.qml:5: Item binds the attached ToolTip.text: use ToolTipText or ToolTipArea"}},
        {"inline components inherit the rule, and their root's format", R"(Item {
            component Caption: Text { font.pixelSize: 10 }
            component PlainCaption: Text { textFormat: Text.PlainText }
            Caption { text: row.detail }
            PlainCaption { text: row.detail }
        })",
         {"Sample.qml:4: Caption binds text without textFormat"}},
        {"handlers, functions, lists and regexes are skipped", R"(Item {
            function f(x) { return { text: x } }
            onClicked: { var t = "}"; text = t }
            states: [ State { name: "a" }, State { name: "b" } ]
            property var items: [{title: row.title, text: row.text}]
            Text { text: modelData.replace(/\/+$/, "").split("/").pop() || "/" }
            Text { text: "a}"; textFormat: Text.PlainText }
        })",
         {"Sample.qml:6: Text binds text without textFormat"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findingsIn(QString::fromUtf8(c.source)), c.expected) << c.name;
}

TEST(QmlTextFormatGuard, EveryBoundTextOfTheAppHasAnExplicitFormat)
{
    Guard guard;
    ASSERT_NO_FATAL_FAILURE(addAppSources(guard));
    const QStringList found = guard.findings();
    EXPECT_TRUE(found.isEmpty()) << found.size() << " texts could be read as rich text:\n"
                                 << qPrintable(found.join(QLatin1Char('\n')));
}

// Colour findings name the line of the item, as there is no binding to point to. Field and Bare
// differ in their root's colour alone, so of the two uses without a colour of their own, Bare's is
// the one reported.
TEST(QmlTextFormatGuard, FlagsDrawnTextsWithoutAColour)
{
    const struct {
        const char* name;
        const char* source;
        QStringList expected;
    } cases[] = {
        {"the style's fixed black is refused", R"(Item {
            Text { text: qsTr("a") }
            TextArea { font.pixelSize: 14 }
            TextField { font.pixelSize: 12 }
            Label { text: qsTr("c") }
        })",
         {"Sample.qml:2: Text has no color", "Sample.qml:3: TextArea has no color", "Sample.qml:4: TextField has no color",
          "Sample.qml:5: Label has no color"}},
        {"a bound colour, or one on the component's root, passes", R"(Item {
            component Field: TextField { color: ZudevPalette.textPrimary }
            component Bare: TextField { font.pixelSize: 12 }
            Text { text: qsTr("a"); color: ZudevPalette.textSecondary }
            Field { font.pixelSize: 12 }
            Bare { font.pixelSize: 13 }
            Bare { color: "white" }
        })",
         {"Sample.qml:6: Bare has no color"}},
        {"a placeholder needs its own shade, on the item or the component's root", R"(Item {
            component Field: TextField { color: "white"; placeholderText: hint; placeholderTextColor: "grey"; property string hint }
            TextField { color: "white"; placeholderText: qsTr("a") }
            TextArea { color: "white"; placeholderText: qsTr("b"); placeholderTextColor: "grey" }
            Field { hint: qsTr("c") }
        })",
         {"Sample.qml:3: TextField has no placeholderTextColor"}},
        {"a hidden measuring text draws nothing", R"(Item {
            Text { id: measure; visible: false; text: qsTr("a") }
        })",
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colourFindingsIn(QString::fromUtf8(c.source)), c.expected) << c.name;
}

TEST(QmlTextFormatGuard, EveryDrawnTextOfTheAppFollowsTheAppearance)
{
    Guard guard;
    ASSERT_NO_FATAL_FAILURE(addAppSources(guard));
    // Roots of components are left out of this list, so a component that binds no colour shows up
    // at its uses instead.
    const QStringList found = guard.colourFindings();
    EXPECT_TRUE(found.isEmpty()) << found.size() << " texts are drawn in the style's black whatever the appearance:\n"
                                 << qPrintable(found.join(QLatin1Char('\n')));
}

} // namespace
