/*
 * Keeps one block's code in its text document, plain first and coloured later. A changed code,
 * language or streaming flag goes through restart(), which raises the generation, shows plain text
 * or a cached highlight, and otherwise has the utility pool highlight the code. The result returns
 * to the main thread and counts only if the generation still matches. show() stores the text and
 * its token runs and paint() writes them to the document, so a change of appearance or document
 * repaints without a new job. Until the QML object is created, setters store their values and the
 * work waits for created().
 */
#include "window/transcript/MessageMarkdownCode.h"

#include "platform/MainQueue.h"
#include "platform/UtilityPool.h"
#include "state/chats/MessageMarkdown.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>

HighlightedCode renderMessageCode(const QString& code, const QString& language)
{
    if (code.isEmpty()) return HighlightedCode{QStringLiteral(" "), {}};
    // Compares UTF-8 bytes, not QChars, with the same limit as restart(), so a direct caller gets
    // the same cut-off as a block.
    if (utf8Length(code) > MessageCodeHighlightCache::largestHighlightedCode) return HighlightedCode{code, {}};
    QString extension = language.toLower();
    if (extension == QLatin1String("javascript")) extension = QStringLiteral("js");
    else if (extension == QLatin1String("typescript")) extension = QStringLiteral("ts");
    return highlightedCode(code, QStringLiteral("snippet.") + extension);
}

MessageCodeHighlightCache& MessageCodeHighlightCache::shared()
{
    static MessageCodeHighlightCache cache;
    return cache;
}

QString MessageCodeHighlightCache::key(const QString& language, const QString& code)
{
    // The null character keeps the two parts apart: without it, language "a" with code "bc" and
    // language "ab" with code "c" would share one entry.
    return language + QChar(0) + code;
}

std::optional<HighlightedCode> MessageCodeHighlightCache::value(const QString& language, const QString& code)
{
    return m_values.value(key(language, code));
}

void MessageCodeHighlightCache::insert(const HighlightedCode& value, const QString& language, const QString& code)
{
    // The cost grows with the code, three units per UTF-8 byte, and is at least 1 so that empty
    // code still weighs something in the cache.
    m_values.insert(key(language, code), value, std::max<qint64>(1, 3 * utf8Length(code)));
}

MessageCodeBlockState::MessageCodeBlockState(QObject* parent) : QObject(parent) {}

void MessageCodeBlockState::setLanguage(const QString& language)
{
    if (language == m_language) return;
    m_language = language;
    Q_EMIT languageChanged();
    restart();
}

void MessageCodeBlockState::setCode(const QString& code)
{
    if (code == m_code) return;
    m_code = code;
    Q_EMIT codeChanged();
    restart();
}

void MessageCodeBlockState::setStreaming(bool streaming)
{
    if (streaming == m_streaming) return;
    m_streaming = streaming;
    Q_EMIT streamingChanged();
    restart();
}

void MessageCodeBlockState::setDark(bool dark)
{
    if (dark == m_dark) return;
    m_dark = dark;
    Q_EMIT darkChanged();
    // Runs store tokens, not colours, so a repaint is enough and the generation stays as it is: a
    // job under way is still welcome.
    paint();
}

void MessageCodeBlockState::setDocument(QQuickTextDocument* document)
{
    if (document == m_document) return;
    m_document = document;
    Q_EMIT documentChanged();
    paint();
}

// Returns the code itself when no line is too long. With a width of 3, "abcdefg" becomes
// "abc\ndef\ng", while "abc" stays whole, since a fold needs a character beyond the width. The
// width must be above zero because the size is divided by it.
QString foldedCodeLines(const QString& code, qsizetype width)
{
    bool folds = false;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < code.size() && !folds; ++i) {
        if (code.at(i) == u'\n')
            lineStart = i + 1;
        else
            folds = i - lineStart >= width;
    }
    if (!folds) return code;
    QString folded;
    folded.reserve(code.size() + code.size() / width + 1);
    qsizetype run = 0;
    for (const QChar c : code) {
        if (c == u'\n') {
            run = 0;
        } else {
            // Never between the halves of a surrogate pair.
            if (run >= width && !c.isLowSurrogate()) {
                // When the character at the limit is a low surrogate the fold waits for the next
                // one, so such a line holds width + 1 units.
                folded += u'\n';
                run = 0;
            }
            ++run;
        }
        folded += c;
    }
    return folded;
}

void MessageCodeBlockState::restart()
{
    if (creating()) return;
    // Raised before the early returns too, so that streaming, oversized or cached code also
    // cancels a job started earlier.
    const quint64 generation = ++m_generation;
    const QString plain = m_code.isEmpty() ? QStringLiteral(" ") : foldedCodeLines(m_code);
    if (m_streaming || utf8Length(m_code) > MessageCodeHighlightCache::largestHighlightedCode) {
        show(HighlightedCode{plain, {}});
        return;
    }
    if (auto cached = MessageCodeHighlightCache::shared().value(m_language, m_code)) {
        show(*cached);
        return;
    }
    // Shown while the job runs, and it replaces the text of the previous code at once.
    show(HighlightedCode{plain, {}});
    // Started after the current pass, so that a language and a code set one after the other
    // make one job.
    postToMain(this, [this, generation] {
        if (generation != m_generation) return;
        // The block may be deleted while the worker runs. The worker only carries this pointer
        // along; it is tested and followed back on the main thread.
        QPointer<MessageCodeBlockState> self(this);
        const QString language = m_language;
        const QString code = m_code;
        utilityPool().start([self, generation, language, code] {
            HighlightedCode result = renderMessageCode(code, language);
            postToMain([self, generation, language, code, result = std::move(result)] {
                if (!self || generation != self->m_generation) return;
                MessageCodeHighlightCache::shared().insert(result, language, code);
                self->show(result);
            });
        });
    });
}

void MessageCodeBlockState::show(const HighlightedCode& code)
{
    // Read before m_shown changes, because highlighted() is derived from its runs.
    const bool wasHighlighted = highlighted();
    m_shown = code;
    paint();
    if (wasHighlighted != highlighted()) Q_EMIT highlightedChanged();
}

void MessageCodeBlockState::paint()
{
    if (creating()) return;
    if (!m_document) return;
    QTextDocument* document = m_document->textDocument();
    if (!document) return;
    // Streaming code only grows and has no colours yet: what arrived goes in at the end.
    // The document makes one break of "\r\n": a pair cut in two goes in whole.
    const auto splitsBreak = [&] {
        return m_painted.endsWith(u'\r') && m_shown.text.size() > m_painted.size() &&
               m_shown.text.at(m_painted.size()) == u'\n';
    };
    // Appending needs the same document, no colours before or now, and old text that is a prefix
    // of the new. The character count is compared because the document can be changed from
    // elsewhere; a different count leads to a full rewrite. Equal text passes as well and inserts
    // nothing.
    if (m_paintedDocument == document && m_paintedPlain && m_shown.runs.isEmpty() &&
        document->characterCount() == m_paintedLength && m_shown.text.startsWith(m_painted) && !splitsBreak()) {
        if (m_shown.text.size() > m_painted.size()) {
            // Undo is off during the insert so that streamed pieces are not recorded as undo
            // steps; the earlier setting is put back afterwards.
            const bool undo = document->isUndoRedoEnabled();
            document->setUndoRedoEnabled(false);
            QTextCursor end(document);
            end.movePosition(QTextCursor::End);
            end.insertText(QStringView(m_shown.text).mid(m_painted.size()).toString());
            document->setUndoRedoEnabled(undo);
        }
        m_painted = m_shown.text;
        m_paintedLength = document->characterCount();
        return;
    }
    // When only the colours changed the text is left alone, which spares the document a reset.
    if (document->toPlainText() != m_shown.text) {
        document->setPlainText(m_shown.text);
    }
    m_paintedDocument = document;
    m_painted = m_shown.text;
    m_paintedLength = document->characterCount();
    m_paintedPlain = m_shown.runs.isEmpty();
    QTextCursor cursor(document);
    // One edit block makes the document handle the reset and all the new colours as a single
    // change.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    // Clears the colours of the last paint first, since text outside the new runs would otherwise
    // keep them.
    cursor.setCharFormat(QTextCharFormat());
    for (const TokenRun& run : std::as_const(m_shown.runs)) {
        cursor.setPosition(int(run.start));
        cursor.setPosition(int(run.start + run.length), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(RavevSyntaxPalette::color(run.token, m_dark));
        cursor.setCharFormat(format);
    }
    cursor.endEditBlock();
}

QString MessageCodeBlockState::fixedFamily()
{
    static const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

void MessageCodeBlockState::copy() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Takes the raw code, so folds and the space shown for empty code are not copied.
    clipboard->setText(m_code);
}
