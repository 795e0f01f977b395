/*
 * Holds the parts of the composer's editor that work on plain values or a text document, without
 * the QML item: telling echoes from new text, bounding the height, toggling and extracting bold
 * markers, recognising a screenshot's path and showing bold runs. ComposerBindingState carries
 * state from call to call, so reportNativeText() has to run before the published text can come
 * back through replacement(). The free functions take all they need as arguments, though fileURL()
 * also looks at the disk.
 */
#include "window/composer/ComposerTextView.h"

#include <QFileInfo>
#include <QFont>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <cmath>

// Echo filter

void ComposerBindingState::reportNativeText(const QString& text)
{
    lastReportedText = text;
    // Length and hash stand in for the text, which keeps a queue of long drafts small. Past 32
    // entries the oldest goes first, and its echo would then pass for new text from the caller.
    pendingNativePublications.append({text.size(), qHash(text)});
    while (pendingNativePublications.size() > maxPendingPublications) pendingNativePublications.removeFirst();
}

std::optional<QString> ComposerBindingState::replacement(const QString& text, int resetToken)
{
    if (resetToken != lastResetToken) {
        lastResetToken = resetToken;
        lastReportedText.clear();
        // The bound text counts as applied although the editor is emptied: if the token arrives
        // while the caller still holds "abc", a later call with "abc" does not put it back.
        lastAppliedBindingText = text;
        pendingNativePublications.clear();
        return QString();
    }
    if (text == lastAppliedBindingText) return std::nullopt;
    lastAppliedBindingText = text;
    const Publication echo{text.size(), qHash(text)};
    if (const qsizetype index = pendingNativePublications.indexOf(echo); index >= 0) {
        // Each entry answers for one echo. With "a" and "ab" published, a late "a" is dropped here
        // and the editor keeps "ab".
        pendingNativePublications.removeAt(index);
        return std::nullopt;
    }
    if (text == lastReportedText) return std::nullopt;
    // This text is the caller's own, so older publications no longer count, and recording it as
    // reported keeps the editor from publishing it back.
    pendingNativePublications.clear();
    lastReportedText = text;
    return text;
}

// Height

namespace ComposerTextMeasurement {
Result height(double contentHeight, double lineHeight, int maxLines)
{
    const double cap = std::max(maxLines, 1) * lineHeight;
    // With 18-pixel lines and maxLines 12 the cap is 216: a content of 100.2 gives 101, and one of
    // 215.6 gives 216 and already counts as at the cap through the half-pixel margin.
    return {std::ceil(std::min(cap, std::max(contentHeight, lineHeight))), contentHeight >= cap - 0.5};
}
} // namespace ComposerTextMeasurement

// Markdown bold

namespace ComposerMarkdownBold {

namespace {
const QString marker = QStringLiteral("**");

// The fragment's text as the user sees it in plain text: line and paragraph separators become
// line feeds, non-breaking spaces plain spaces.
QString plainFragment(QString text)
{
    for (QChar& c : text) {
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u'\n';
        else if (c == QChar::Nbsp) c = u' ';
    }
    return text;
}

// Calls `visit` with each run and whether it is bold; the line feed between two blocks comes with
// no value, as it has no weight of its own.
template <typename Visit>
void walkRuns(const QTextDocument& document, Visit visit)
{
    bool firstBlock = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!firstBlock) visit(QStringLiteral("\n"), std::optional<bool>());
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            visit(plainFragment(fragment.text()), std::optional<bool>(fragment.charFormat().fontWeight() >= QFont::Bold));
        }
    }
}
} // namespace

Toggled toggled(const QString& text, ComposerSelection selection)
{
    const qsizetype p = selection.location;
    const qsizetype n = selection.length;
    // A selection outside the text changes nothing, which toggleBold() takes as nothing to do.
    if (p < 0 || n < 0 || p + n > text.size()) return {text, selection};
    const QString selected = text.mid(p, n);
    // Four characters are the least that hold two separate markers; in "***" the opening and
    // closing ones would overlap.
    if (selected.size() >= 4 && selected.startsWith(marker) && selected.endsWith(marker)) {
        QString result = text;
        result.replace(p, n, selected.mid(2, selected.size() - 4));
        return {result, {p, n - 4}};
    }
    // Selecting "b" in "a **b** c" is {4, 1}; the result is "a b c" with {2, 1}, so "b" stays
    // selected.
    if (p >= 2 && text.size() >= p + n + 2 && QStringView(text).mid(p - 2, 2) == marker
        && QStringView(text).mid(p + n, 2) == marker) {
        QString result = text;
        result.replace(p - 2, n + 4, selected);
        return {result, {p - 2, n}};
    }
    // An empty selection becomes "****" with the cursor between the markers, and toggling again
    // removes them through the branch above.
    QString result = text;
    result.replace(p, n, marker + selected + marker);
    return {result, {p + 2, n}};
}

QString markdown(const QTextDocument& document)
{
    QString result;
    bool bold = false;
    walkRuns(document, [&](const QString& run, std::optional<bool> runIsBold) {
        // Block breaks keep the current state: a bold span may run over several lines.
        if (runIsBold && *runIsBold != bold) {
            result += marker;
            bold = *runIsBold;
        }
        result += run;
    });
    // A document that ends in bold has no later run to close the marker.
    if (bold) result += marker;
    return result;
}

QString plainText(const QTextDocument& document)
{
    QString result;
    walkRuns(document, [&](const QString& run, std::optional<bool>) { result += run; });
    return result;
}

} // namespace ComposerMarkdownBold

// Pasted screenshot paths

namespace ComposerPastedScreenshot {
std::optional<QString> fileURL(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.contains(u'\n') || trimmed.contains(u'\r')) return std::nullopt;
    QString path = trimmed;
    if (trimmed.startsWith(QLatin1String("file://"))) {
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
        path = url.toLocalFile();
    }
    static const QStringList extensions = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                           QStringLiteral("webp"), QStringLiteral("heic")};
    // Building a QFileInfo and reading its suffix are string work, so ordinary pasted text is
    // turned down before the disk is asked.
    const QFileInfo file(path);
    if (!extensions.contains(file.suffix().toLower())) return std::nullopt;
    if (!path.startsWith(QLatin1String("/var/folders/")) && !path.startsWith(QLatin1String("/private/var/folders/")))
        return std::nullopt;
    const QStringList components = path.split(u'/', Qt::SkipEmptyParts);
    if (std::none_of(components.begin(), components.end(), [](const QString& component) {
            return component.startsWith(QLatin1String("NSIRD_screencaptureui_"));
        }))
        return std::nullopt;
    // isFile() follows links, hence the separate test for a symbolic link.
    if (!file.isReadable() || file.isSymLink() || !file.isFile()) return std::nullopt;
    return path;
}
} // namespace ComposerPastedScreenshot

// Bold highlighting

ComposerBoldHighlighter::ComposerBoldHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

void ComposerBoldHighlighter::highlightBlock(const QString& text)
{
    // The shortest "**…**" pairs of the line, markers included.
    static const QRegularExpression bold(QStringLiteral("\\*\\*(?:(?!\\*\\*).)+?\\*\\*"));
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    // "**a** b **c**" gives two matches, at 0 and 8, each 5 long; "****" gives none, since at
    // least one character must stand between the markers.
    for (auto it = bold.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        setFormat(int(match.capturedStart()), int(match.capturedLength()), format);
    }
}
