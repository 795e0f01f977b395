#pragma once

#include <QList>
#include <QString>
#include <optional>

// A composer draft that begins with "/" names a command: "/goal" hands its argument to the
// window's goal editor, "/help" opens the list of commands.
enum class ComposerSlashCommand { goal, help };

namespace ComposerSlash {
// Both commands, in menu order.
QList<ComposerSlashCommand> allCommands();
QString rawText(ComposerSlashCommand command);
std::optional<ComposerSlashCommand> fromRawText(const QString& text);
QString symbol(ComposerSlashCommand command);
QString description(ComposerSlashCommand command);

// The commands the menu offers while the user types a command word: none once the draft holds
// a line break or white space after the "/".
QList<ComposerSlashCommand> suggestions(const QString& text);

struct Parsed {
    ComposerSlashCommand command;
    QString argument;

    bool operator==(const Parsed&) const = default;
};
// A complete command word (any case) with its trimmed argument.
std::optional<Parsed> parse(const QString& text);

// What Return does with a draft, given the menu's highlighted row.
struct Submission {
    enum class Kind {
        message,      // not a command: the submission goes on
        run,          // `parsed` is a complete command
        completeGoal, // the draft becomes "/goal "
        openHelp,     // the help panel opens and the draft empties
        unknown,      // the error line; the draft stays
    };
    Kind kind = Kind::message;
    std::optional<Parsed> parsed;

    bool operator==(const Submission&) const = default;
};
Submission submission(const QString& text, int selection);

// The highlight after an arrow key (+1 down, −1 up), wrapping at both ends.
int movedSelection(int selection, int direction, int count);

inline const QString unknownCommandText = QStringLiteral("Commande inconnue. Utilisez /help pour voir les commandes.");
} // namespace ComposerSlash
