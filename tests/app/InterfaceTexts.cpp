#include "app/InterfaceTexts.h"

#include "app/ZudevLocalization.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace InterfaceTexts {
QString unquoted(const QString& body)
{
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] != u'\\' || i + 1 >= body.size()) {
            text += body[i];
        } else if (body[i + 1] == u'u' && i + 5 < body.size()) {
            text += QChar(char16_t(body.mid(i + 2, 4).toUInt(nullptr, 16)));
            i += 5;
        } else {
            const QChar c = body[++i];
            text += c == u'n' ? QChar(u'\n') : c;
        }
    }
    return text;
}

namespace {
struct Source {
    QString name; // under the source folder: "src/…"
    QString text;
    QString mask;
};

// `text` with its comments blanked and the bodies of its quoted texts replaced by 'x', every
// character in place: brackets and operators then read as code, never as a text's content.
QString masked(const QString& text)
{
    QString mask = text;
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto fill = [&](qsizetype from, qsizetype to, QChar with) {
        for (qsizetype k = from; k < std::min(to, n); ++k)
            if (text[k] != u'\n') mask[k] = with;
    };
    while (i < n) {
        const QStringView rest = QStringView(text).mid(i);
        if (rest.startsWith(u"//")) {
            const qsizetype end = text.indexOf(u'\n', i);
            fill(i, end < 0 ? n : end, u' ');
            i = end < 0 ? n : end;
        } else if (rest.startsWith(u"/*")) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            fill(i, end < 0 ? n : end + 2, u' ');
            i = end < 0 ? n : end + 2;
        } else if (text[i] == u'"' && i > 0 && text[i - 1] == u'R') {
            // R"delimiter(…)delimiter"
            const qsizetype open = text.indexOf(u'(', i);
            if (open < 0) break;
            const QString close = u')' + text.mid(i + 1, open - i - 1) + u'"';
            const qsizetype end = text.indexOf(close, open);
            const qsizetype quote = end < 0 ? n : end + close.size() - 1;
            fill(i + 1, quote, u'x');
            i = quote + 1;
        } else if (text[i] == u'"' || (text[i] == u'\'' && (i == 0 || !text[i - 1].isLetterOrNumber()))) {
            // A digit separator (1'000) is no quote.
            const QChar quote = text[i];
            qsizetype k = i + 1;
            while (k < n && text[k] != quote && text[k] != u'\n') k += text[k] == u'\\' ? 2 : 1;
            fill(i + 1, k, u'x');
            i = k + 1;
        } else {
            ++i;
        }
    }
    return mask;
}

QList<Source> sources(const QStringList& patterns)
{
    QList<Source> found;
    const QDir root(QStringLiteral(ZUDEV_SOURCE_DIR));
    QDirIterator files(QStringLiteral(ZUDEV_SOURCE_DIR "/src"), patterns, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        Source source{root.relativeFilePath(path), QString::fromUtf8(file.readAll()), {}};
        source.mask = masked(source.text);
        found.append(source);
    }
    return found;
}

// A text without a letter but its placeholders ("+%lld", "%1/%2") reads the same in every language.
const QRegularExpression& placeholder()
{
    static const QRegularExpression expression(QStringLiteral(R"re(%(\d+\$)?l*[dui@]|%\d)re"));
    return expression;
}

bool needsTranslation(const QString& text)
{
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    return QString(text).remove(placeholder()).contains(letter);
}

// Words rather than an identifier, a path or a command: two letters beside a blank, or a French
// accent, apostrophe or quotation mark.
bool readsAsFrench(const QString& text)
{
    static const QRegularExpression words(QStringLiteral(R"re(\p{L}{2}\s|\s\p{L}{2}|[À-ÿ’«»])re"));
    return QString(text).remove(placeholder()).contains(words);
}

bool opens(QChar c) { return c == u'(' || c == u'[' || c == u'{'; }
bool closes(QChar c) { return c == u')' || c == u']' || c == u'}'; }

// The bracket that opens the level of `position`, or -1 at the top.
qsizetype opening(const QString& mask, qsizetype position)
{
    int depth = 0;
    for (qsizetype k = position - 1; k >= 0; --k) {
        if (closes(mask[k])) ++depth;
        else if (opens(mask[k]) && depth-- == 0) return k;
    }
    return -1;
}

qsizetype closing(const QString& mask, qsizetype open)
{
    int depth = 0;
    for (qsizetype k = open + 1; k < mask.size(); ++k) {
        if (opens(mask[k])) ++depth;
        else if (closes(mask[k]) && depth-- == 0) return k;
    }
    return mask.size();
}

// How often `wanted` stands at the level just inside `open`, before `position`.
int countAtItsLevel(const QString& mask, qsizetype open, qsizetype position, QChar wanted)
{
    int depth = 0;
    int count = 0;
    for (qsizetype k = open + 1; k < position; ++k) {
        if (opens(mask[k])) ++depth;
        else if (closes(mask[k])) --depth;
        else if (depth == 0 && mask[k] == wanted) ++count;
    }
    return count;
}

int argumentIndex(const QString& mask, qsizetype open, qsizetype position)
{
    return countAtItsLevel(mask, open, position, u',');
}

// The function a parenthesis calls ("ZudevLocalization::format", "tr", "setErrorText"), or
// nothing for a grouping one.
QString callee(const QString& mask, qsizetype open)
{
    static const QRegularExpression name(QStringLiteral(R"re(([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)\s*$)re"));
    static const QSet<QString> keywords{QStringLiteral("return"), QStringLiteral("if"), QStringLiteral("while"),
                                        QStringLiteral("for"), QStringLiteral("switch"), QStringLiteral("case")};
    const QRegularExpressionMatch match = name.match(QStringView(mask).mid(std::max<qsizetype>(0, open - 80), std::min<qsizetype>(open, 80)));
    return match.hasMatch() && !keywords.contains(match.captured(1)) ? match.captured(1) : QString();
}

bool isLookup(const QString& callee)
{
    static const QSet<QString> lookups{
        QStringLiteral("ZudevLocalization::string"), QStringLiteral("ZudevLocalization::format"), QStringLiteral("tr"),
        QStringLiteral("QT_TR_NOOP"), QStringLiteral("translate"), QStringLiteral("QCoreApplication::translate"),
        // The states' own lookups.
        QStringLiteral("translated"), QStringLiteral("localized"), QStringLiteral("format")};
    return lookups.contains(callee);
}

bool isTranslate(const QString& callee) { return callee.endsWith(QLatin1String("translate")); }

// A literal with the call that only makes it a string (QStringLiteral, u"…"_s).
struct Literal {
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
};

QList<Literal> literals(const Source& source)
{
    static const QRegularExpression quoted(QStringLiteral(R"re((?<![\w"])(?:u8|u|L)?"((?:[^"\\\n]|\\.)*)"(?:_s|_L1)?)re"));
    static const QSet<QString> wrappers{QStringLiteral("QStringLiteral"), QStringLiteral("QLatin1String"),
                                        QStringLiteral("QLatin1StringView"), QStringLiteral("QStringView"),
                                        QStringLiteral("QString"), QStringLiteral("QString::fromUtf8"),
                                        QStringLiteral("QString::fromLatin1")};
    QList<Literal> found;
    for (const QRegularExpressionMatch& match : quoted.globalMatch(source.text)) {
        const qsizetype quote = source.text.indexOf(u'"', match.capturedStart());
        if (source.mask[quote] != u'"') continue; // inside a comment or another text
        Literal literal{match.capturedStart(), match.capturedEnd(), unquoted(match.captured(1))};
        // QStringLiteral("…") reads as its literal, when the literal is all it holds.
        for (;;) {
            const qsizetype open = opening(source.mask, literal.start);
            if (open < 0 || source.mask[open] != u'(') break;
            const QString wrapper = callee(source.mask, open);
            if (!wrappers.contains(wrapper)) break;
            const qsizetype close = closing(source.mask, open);
            if (!QStringView(source.mask).mid(open + 1, literal.start - open - 1).trimmed().isEmpty()
                || !QStringView(source.mask).mid(literal.end, close - literal.end).trimmed().isEmpty())
                break;
            qsizetype nameEnd = open;
            while (nameEnd > 0 && source.mask[nameEnd - 1].isSpace()) --nameEnd;
            literal.start = nameEnd - wrapper.size();
            literal.end = close + 1;
        }
        found.append(literal);
    }
    return found;
}

// The enclosing parentheses that call a function, innermost first, with their openings.
QList<std::pair<qsizetype, QString>> calls(const QString& mask, qsizetype position)
{
    QList<std::pair<qsizetype, QString>> found;
    for (qsizetype open = opening(mask, position); open >= 0; open = opening(mask, open))
        if (mask[open] == u'(') found.append({open, callee(mask, open)});
    return found;
}

// The key a lookup reads when `literal` is it: its first argument (translate's second), through
// grouping parentheses and conditions. `setters` write a value that the view translates when it
// shows it (the cloud page's status line): their first argument is a key too.
bool isLookupKey(const QString& mask, const Literal& literal, const QSet<QString>& setters)
{
    for (const auto& [open, name] : calls(mask, literal.start)) {
        if (name.isEmpty()) continue;
        if (setters.contains(name)) return argumentIndex(mask, open, literal.start) == 0;
        return isLookup(name) && argumentIndex(mask, open, literal.start) == (isTranslate(name) ? 1 : 0);
    }
    return false;
}

// The setters of the values a state translates as it hands them on ("translated(*m_status)"
// makes setStatus one), by the folder of the state's files.
QMap<QString, QSet<QString>> translatedSetters(const QList<Source>& cpp)
{
    static const QRegularExpression translatedMember(
        QStringLiteral(R"re((?:translated|localized|ZudevLocalization::string)\(\s*\*?m_(\w+)\s*\))re"));
    QMap<QString, QSet<QString>> setters;
    for (const Source& source : cpp)
        for (const QRegularExpressionMatch& match : translatedMember.globalMatch(source.mask)) {
            const QString member = match.captured(1);
            setters[QFileInfo(source.name).path()].insert(QStringLiteral("set") + member.front().toUpper() + member.mid(1));
        }
    return setters;
}

bool joinsBefore(const QString& mask, qsizetype position)
{
    const QStringView before = QStringView(mask).left(position).trimmed();
    return before.endsWith(u"+=") || (before.endsWith(u'+') && !before.endsWith(u"++"));
}

bool joinsAfter(const QString& mask, qsizetype position)
{
    const QStringView after = QStringView(mask).mid(position).trimmed();
    return after.startsWith(u".arg(") || (after.startsWith(u'+') && !after.startsWith(u"++") && !after.startsWith(u"+="));
}

// Joined to other values: beside a + or +=, filled by arg(), or one branch of a condition in
// parentheses that is.
bool isJoined(const QString& mask, const Literal& literal)
{
    if (joinsBefore(mask, literal.start) || joinsAfter(mask, literal.end)) return true;
    const qsizetype open = opening(mask, literal.start);
    if (open < 0 || mask[open] != u'(' || !callee(mask, open).isEmpty()) return false;
    const qsizetype close = closing(mask, open);
    return countAtItsLevel(mask, open, close, u'?') > 0 && (joinsBefore(mask, open) || joinsAfter(mask, close + 1));
}

// Handed to a failure or a status line, which carry the services' messages as they come.
bool isServiceMessage(const Source& source, const Literal& literal)
{
    static const QRegularExpression message(QStringLiteral("error|failure|status"), QRegularExpression::CaseInsensitiveOption);
    for (const auto& call : calls(source.mask, literal.start))
        if (call.second.contains(message)) return true;
    // What the statement assigns to, and the function it is in.
    qsizetype statement = literal.start;
    while (statement > 0 && !QStringLiteral(";{}").contains(source.mask[statement - 1])) --statement;
    static const QRegularExpression assigned(QStringLiteral(R"re((\w+)\s*\+?=[^=])re"));
    const QRegularExpressionMatch target = assigned.match(QStringView(source.mask).mid(statement, literal.start - statement));
    if (target.hasMatch() && target.captured(1).contains(message)) return true;
    static const QRegularExpression definition(QStringLiteral(R"re(^[A-Za-z_][^\n;]*?(\w+)\s*\()re"),
                                               QRegularExpression::MultilineOption);
    QString function;
    for (const QRegularExpressionMatch& match : definition.globalMatch(QStringView(source.mask).left(literal.start)))
        function = match.captured(1);
    return function.contains(message);
}

// The files of the classes that QML reads: a header that registers one, and its other files
// ("ManageView.h" for "ManageViewArchived.cpp").
QSet<QString> viewStateStems(const QList<Source>& cpp)
{
    static const QRegularExpression registered(QStringLiteral(R"re(\bQML_(?:NAMED_)?ELEMENT\b|\bQML_SINGLETON\b)re"));
    QSet<QString> stems;
    for (const Source& source : cpp)
        if (source.name.endsWith(QLatin1String(".h")) && source.mask.contains(registered))
            stems.insert(source.name.chopped(2));
    return stems;
}

bool isViewStateFile(const QSet<QString>& stems, const QString& name)
{
    const QString stem = name.section(u'.', 0, 0);
    for (const QString& state : stems)
        if (stem == state || (stem.startsWith(state) && stem.size() > state.size() && stem[state.size()].isUpper()))
            return true;
    return false;
}

void addQmlTexts(const QList<Source>& qml, QMap<QString, QString>& texts)
{
    static const QString quoted = QStringLiteral(R"re(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'))re");
    static const QRegularExpression call(QStringLiteral(R"re((?:qsTr|ZudevApp\.format)\()re") + quoted +
                                         QStringLiteral(R"re((?:\s*,\s*"((?:[^"\\]|\\.)*)")?)re"));
    static const QRegularExpression stateLookup(QStringLiteral(R"re(\.(?:translated|localized)\(([^)\n]*)\))re"));
    static const QRegularExpression anyLiteral(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    // A lookup of a property's value: qsTr(section.title), cloud.translated(title).
    static const QRegularExpression propertyLookup(
        QStringLiteral(R"re((?:qsTr|\.translated|\.localized|ZudevApp\.format)\(\s*(?:[\w]+\.)*(\w+)\s*[,)])re"));
    const auto add = [&](const QString& text, const QString& file) {
        if (needsTranslation(text)) texts.insert(text, file);
    };
    const auto bindings = [](const QString& property, QStringView body) {
        QStringList values;
        const QRegularExpression binding(QStringLiteral(R"re((?:^|\n|;)[ \t]*%1:\s*"((?:[^"\\\n]|\\.)*)"[ \t]*(?=;|\n|$))re")
                                             .arg(property));
        for (const QRegularExpressionMatch& match : binding.globalMatch(body)) values.append(unquoted(match.captured(1)));
        return values;
    };

    // The components whose own property they look up (SettingsHeading's title).
    QMap<QString, QSet<QString>> lookedUpProperties;
    for (const Source& source : qml) {
        QSet<QString> properties;
        for (const QRegularExpressionMatch& match : propertyLookup.globalMatch(source.mask)) properties.insert(match.captured(1));
        lookedUpProperties.insert(source.name, properties);
    }
    QMap<QString, QSet<QString>> components;
    for (const Source& source : qml)
        for (const QString& property : lookedUpProperties.value(source.name))
            if (source.mask.contains(QRegularExpression(QStringLiteral(R"re(\bproperty\s+\w+\s+%1\b)re").arg(property))))
                components[QFileInfo(source.name).baseName()].insert(property);

    for (const Source& source : qml) {
        for (const QRegularExpressionMatch& match : call.globalMatch(source.text)) {
            const QString text = unquoted(match.captured(1) + match.captured(2));
            add(match.captured(3).isEmpty() ? text : ZudevLocalization::contextualKey(text, unquoted(match.captured(3))),
                source.name);
        }
        for (const QRegularExpressionMatch& lookup : stateLookup.globalMatch(source.text))
            for (const QRegularExpressionMatch& match : anyLiteral.globalMatch(lookup.captured(1)))
                add(unquoted(match.captured(1)), source.name);
        // Literals bound to a property that this view looks up.
        for (const QString& property : lookedUpProperties.value(source.name))
            for (const QString& text : bindings(property, source.text)) add(text, source.name);
        // …or that the component declaring it does: the bindings inside `Component { … }`.
        for (auto component = components.begin(); component != components.end(); ++component) {
            const QRegularExpression use(QStringLiteral(R"re(\b%1\s*\{)re").arg(component.key()));
            for (const QRegularExpressionMatch& match : use.globalMatch(source.mask)) {
                const qsizetype open = match.capturedEnd() - 1;
                const QStringView body = QStringView(source.text).mid(open + 1, closing(source.mask, open) - open - 1);
                for (const QString& property : component.value())
                    for (const QString& text : bindings(property, body)) add(text, source.name);
            }
        }
    }
}
} // namespace

QMap<QString, QString> lookedUp()
{
    QMap<QString, QString> texts; // text → the file it was found in
    addQmlTexts(sources({QStringLiteral("*.qml")}), texts);
    const QList<Source> cpp = sources({QStringLiteral("*.cpp"), QStringLiteral("*.h")});
    const QMap<QString, QSet<QString>> setters = translatedSetters(cpp);
    for (const Source& source : cpp) {
        const QSet<QString> translating = setters.value(QFileInfo(source.name).path());
        for (const Literal& literal : literals(source))
            if (isLookupKey(source.mask, literal, translating) && needsTranslation(literal.text))
                texts.insert(literal.text, source.name);
    }
    return texts;
}

QList<Composed> composedWithoutLookup()
{
    const QList<Source> cpp = sources({QStringLiteral("*.cpp"), QStringLiteral("*.h")});
    const QSet<QString> stems = viewStateStems(cpp);
    QList<Composed> found;
    for (const Source& source : cpp) {
        if (!isViewStateFile(stems, source.name)) continue;
        for (const Literal& literal : literals(source)) {
            if (!readsAsFrench(literal.text) || !isJoined(source.mask, literal)) continue;
            const auto inLookup = [&] {
                for (const auto& call : calls(source.mask, literal.start))
                    if (isLookup(call.second)) return true;
                return false;
            };
            if (inLookup() || isServiceMessage(source, literal)) continue;
            found.append({source.name, int(source.text.left(literal.start).count(u'\n')) + 1, literal.text});
        }
    }
    return found;
}
} // namespace InterfaceTexts
