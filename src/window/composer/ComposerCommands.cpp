/*
 * Reads a composer draft as a slash command, offers matching commands while the word is typed and
 * decides what sending the draft does. submission() tries parse() first, so a complete command
 * word wins over the highlighted row, and falls back on suggestions() for a partial one. No state
 * is kept between calls: the caller passes in the draft and the selection.
 */
#include "window/composer/ComposerCommands.h"

#include <QStringView>

namespace {
bool isLineBreak(char32_t c)
{
    return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpace(char32_t c)
{
    return isLineBreak(c) || QChar::isSpace(c);
}

template <typename Test>
bool anyCodePoint(QStringView text, Test test)
{
    for (const char32_t c : text.toUcs4())
        if (test(c)) return true;
    return false;
}

// The first code point's length in UTF-16 units.
qsizetype firstCodePointLength(QStringView text)
{
    // An unpaired surrogate counts as one unit, so a loop that steps by this length still moves
    // forward.
    return text.size() > 1 && text.front().isHighSurrogate() && text.at(1).isLowSurrogate() ? 2 : 1;
}
} // namespace

namespace ComposerSlash {

QList<ComposerSlashCommand> allCommands()
{
    return {ComposerSlashCommand::goal, ComposerSlashCommand::help};
}

QString rawText(ComposerSlashCommand command)
{
    return command == ComposerSlashCommand::goal ? QStringLiteral("goal") : QStringLiteral("help");
}

std::optional<ComposerSlashCommand> fromRawText(const QString& text)
{
    for (const ComposerSlashCommand command : allCommands())
        if (rawText(command) == text) return command;
    return std::nullopt;
}

QString symbol(ComposerSlashCommand command)
{
    return command == ComposerSlashCommand::goal ? QStringLiteral("target") : QStringLiteral("questionmark.circle");
}

QString description(ComposerSlashCommand command)
{
    return command == ComposerSlashCommand::goal ? QStringLiteral("Créer ou modifier l’objectif de ce chat")
                                                 : QStringLiteral("Afficher les commandes disponibles");
}

QList<ComposerSlashCommand> suggestions(const QString& text)
{
    if (!text.startsWith(QLatin1Char('/'))) return {};
    if (anyCodePoint(text, isLineBreak)) return {};
    const QString query = text.mid(1);
    if (anyCodePoint(query, isWhiteSpace)) return {};
    // "/" alone leaves an empty query, which both names start with, so both are offered; "/G"
    // offers goal only.
    const QString lowered = query.toLower();
    QList<ComposerSlashCommand> result;
    for (const ComposerSlashCommand command : allCommands())
        if (rawText(command).startsWith(lowered)) result.append(command);
    return result;
}

std::optional<Parsed> parse(const QString& text)
{
    if (!text.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QStringView rest = QStringView(text).mid(1);
    qsizetype wordEnd = 0;
    while (wordEnd < rest.size()) {
        const qsizetype length = firstCodePointLength(rest.mid(wordEnd));
        if (isWhiteSpace(rest.mid(wordEnd, length).toUcs4().value(0))) break;
        wordEnd += length;
    }
    // The whole word has to match: "/Goal  ship it " gives goal with the argument "ship it", while
    // "/goals" gives nothing.
    const std::optional<ComposerSlashCommand> command = fromRawText(rest.left(wordEnd).toString().toLower());
    if (!command) return std::nullopt;
    return Parsed{*command, rest.mid(wordEnd).toString().trimmed()};
}

Submission submission(const QString& text, int selection)
{
    if (const std::optional<Parsed> parsed = parse(text)) return {Submission::Kind::run, parsed};
    if (!text.startsWith(QLatin1Char('/'))) return {};
    const QList<ComposerSlashCommand> offered = suggestions(text);
    if (offered.isEmpty()) return {Submission::Kind::unknown, std::nullopt};
    // The selection may date from a longer menu. For "/h" with selection 1 only help is offered,
    // and the clamp picks row 0.
    const ComposerSlashCommand highlighted = offered.at(std::clamp<qsizetype>(selection, 0, offered.size() - 1));
    return {highlighted == ComposerSlashCommand::goal ? Submission::Kind::completeGoal : Submission::Kind::openHelp,
            std::nullopt};
}

int movedSelection(int selection, int direction, int count)
{
    if (count <= 0) return selection;
    // A remainder in C++ can be negative, so count is added before the second one: from row 0 of
    // 2, going up gives (−1 + 2) % 2 = 1.
    return ((direction + selection) % count + count) % count;
}

} // namespace ComposerSlash
