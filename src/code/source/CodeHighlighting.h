#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <optional>

// What a coloured run of code is. The colour is looked up only when the text is drawn, so a
// highlighted text keeps matching the appearance after it changes.
enum class SyntaxToken : quint8 {
    comment,
    keyword,
    literal,
    string,
    addition,
    deletion,
    hunk,
    identifier,
    variable,
    call,
    declaration,
    codeComment,
    moduleString,
    // Diff metadata lines ("diff --git", "index "): the desktop's secondary label colour.
    secondaryLabel,
};

// A coloured range of a StyledText, in UTF-16 code units.
struct TokenRun {
    qint32 start = 0;
    qint32 length = 0;
    SyntaxToken token = SyntaxToken::comment;

    bool operator==(const TokenRun&) const = default;
};

// A text with foreground token runs: ascending, never overlapping, never empty, and adjacent
// runs of one token merged. Text outside every run takes the view's own foreground colour.
struct StyledText {
    QString text;
    QList<TokenRun> runs;

    // The text from `start`, `length` units long, with the runs that fall in it, cut to it.
    StyledText mid(qsizetype start, qsizetype length) const;
    // Only the runs of mid(start, length).
    QList<TokenRun> runsIn(qsizetype start, qsizetype length) const;
    // The token at one offset, or none where the text is uncoloured.
    std::optional<SyntaxToken> tokenAt(qsizetype offset) const;

    bool operator==(const StyledText&) const = default;
};

// Colours `text` as code of the language that the extension of `filename` names, or, with
// `isDiff`, as unified diff lines. A name without a known extension leaves the text uncoloured.
// Pure, for any thread.
StyledText highlightedCode(const QString& text, const QString& filename = QString(), bool isDiff = false);

// The extension of the last path component, as written ("d" for "a.d/", "" for "Dockerfile" or ".bashrc").
QString pathExtension(const QString& path);

namespace RavevSyntaxPalette {
// The token's colour in the light or the dark appearance.
QColor color(SyntaxToken token, bool dark);
// The runs as text-layout formats (foreground colour only) for the given appearance.
QList<QTextLayout::FormatRange> formatRanges(const StyledText& styled, bool dark);
} // namespace RavevSyntaxPalette
