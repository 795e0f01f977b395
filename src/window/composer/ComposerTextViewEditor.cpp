/*
 * Drives the QML text area from outside, through its properties, its document and an event filter.
 * Edits arrive by documentChanged(), which schedules both a publication and a measurement;
 * publishTextNow() then hands the text to the caller. In the other direction setText() and
 * setResetToken() go through applyBinding(), where m_bindingState decides whether the editor must
 * change. Keys and middle clicks enter by eventFilter(), and the edits they make to the document
 * take the same path as typing. Work that depends on the caller having the latest text, such as
 * submitting, publishes first instead of waiting for the timer.
 */
#include "runtime/Utilities.h"
#include "window/composer/ComposerTextView.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace {
// Of Ctrl (Command), Alt (Option) and Meta (Control), exactly Ctrl; Shift does not matter.
bool onlyCommand(Qt::KeyboardModifiers modifiers)
{
    // Ctrl+Shift passes, which lets handleKey() tell redo from undo, while Ctrl+Alt does not.
    return (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == Qt::ControlModifier;
}

bool isReturn(int key)
{
    // Key_Enter is the keypad's key.
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool hasAttachableContent(const QMimeData& data)
{
    const QList<QUrl> urls = data.urls();
    // Only local files count; a copied web link goes on to be pasted as text.
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) return true;
    if (data.hasImage()) return true;
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(),
                       [](const QString& format) { return format.startsWith(QLatin1String("image/")); });
}
} // namespace

ComposerEditorController::ComposerEditorController(QObject* parent) : QObject(parent) {}

ComposerEditorController::~ComposerEditorController()
{
    // Both scheduled calls capture `this`, so neither may outlive the controller. Text still
    // waiting for its publication is not sent.
    m_publish.cancel();
    m_pendingMeasurement.cancel();
    if (m_textArea) m_textArea->removeEventFilter(this);
}

void ComposerEditorController::setTextArea(QQuickItem* item)
{
    if (m_textArea == item) return;
    if (m_textArea) {
        m_textArea->removeEventFilter(this);
        disconnect(m_textArea, nullptr, this, nullptr);
    }
    // The old document may live on, so its edits must stop reaching this controller before another
    // one is taken.
    if (m_document) disconnect(m_document, nullptr, this, nullptr);
    delete m_highlighter;
    m_highlighter = nullptr;
    m_textArea = item;
    m_document = nullptr;
    if (item) {
        item->installEventFilter(this);
        // Every button stays with the editor, as with a text area: the middle one pastes the
        // selection where it is pressed.
        item->setAcceptedMouseButtons(Qt::AllButtons);
        // An item without this property leaves m_document null: replaceRange() then does nothing
        // and the measured length stays 0.
        if (auto* quickDocument = item->property("textDocument").value<QQuickTextDocument*>())
            m_document = quickDocument->textDocument();
        // A new width or font lays the text out again.
        connect(item, &QQuickItem::widthChanged, this, &ComposerEditorController::measureHeight);
        // QQuickItem itself has no fontChanged signal, so it is connected by name, which is why
        // layoutChanged() has to be declared as a slot.
        connect(item, SIGNAL(fontChanged(QFont)), this, SLOT(layoutChanged()));
    }
    if (m_document) {
        connect(m_document, &QTextDocument::contentsChange, this, &ComposerEditorController::documentChanged);
        m_highlighter = new ComposerBoldHighlighter(m_document);
    }
    // The editor starts from the caller's text and token.
    m_bindingState = ComposerBindingState{m_text, m_text, m_resetToken, {}};
    // Until an item has been set, applyBinding() ignores the caller's text and token, so the two
    // may arrive in any order before it.
    m_bindingStarted = true;
    // Any publication this change schedules finds the text equal to lastReportedText, set just
    // above, and emits nothing.
    if (m_textArea && editorText() != m_text) {
        m_textArea->setProperty("text", m_text);
        select(m_text.size(), m_text.size());
    }
    // The last measurement belongs to the previous item; without this, equal width, font and
    // length would pass for an unchanged layout.
    m_needsTextMeasurement = true;
    Q_EMIT textAreaChanged();
    measureHeight();
}

void ComposerEditorController::setText(const QString& text)
{
    if (m_text == text) return;
    m_text = text;
    Q_EMIT textChanged();
    applyBinding();
}

void ComposerEditorController::setResetToken(int token)
{
    if (m_resetToken == token) return;
    m_resetToken = token;
    Q_EMIT resetTokenChanged();
    applyBinding();
}

void ComposerEditorController::setMaxVisibleLines(int lines)
{
    if (m_maxVisibleLines == lines) return;
    m_maxVisibleLines = lines;
    Q_EMIT maxVisibleLinesChanged();
    // The stored value may be below 1; it is raised to 1 where the height is computed.
    measureHeight();
}

void ComposerEditorController::setHeight(double height)
{
    if (m_height == height) return;
    m_height = height;
    Q_EMIT heightChanged();
}

QString ComposerEditorController::editorText() const
{
    return m_textArea ? m_textArea->property("text").toString() : QString();
}

QTextDocument* ComposerEditorController::document() const
{
    return m_document;
}

bool ComposerEditorController::composing() const
{
    // True while an input method has unfinished text, when keys such as Return and the arrows
    // belong to it.
    return m_textArea && m_textArea->property("inputMethodComposing").toBool();
}

ComposerSelection ComposerEditorController::selection() const
{
    if (!m_textArea) return {};
    const qsizetype start = m_textArea->property("selectionStart").toInt();
    const qsizetype end = m_textArea->property("selectionEnd").toInt();
    // Without a selection both ends are the cursor, so the length is 0 and replacing this range
    // inserts there.
    return {start, end - start};
}

void ComposerEditorController::select(qsizetype start, qsizetype end)
{
    if (!m_textArea) return;
    QMetaObject::invokeMethod(m_textArea, "select", Q_ARG(int, int(start)), Q_ARG(int, int(end)));
}

void ComposerEditorController::replaceRange(qsizetype start, qsizetype end, const QString& text)
{
    if (!m_document) return;
    // Editing through a cursor puts the change in the document's undo history, and a line feed in
    // `text` starts a new block.
    QTextCursor cursor(m_document);
    cursor.setPosition(int(start));
    cursor.setPosition(int(end), QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

// Binding

void ComposerEditorController::applyBinding()
{
    if (!m_bindingStarted || !m_textArea) return;
    const std::optional<QString> replacement = m_bindingState.replacement(m_text, m_resetToken);
    if (replacement) {
        // Setting an equal text would needlessly move the cursor to the end.
        if (editorText() != *replacement) {
            m_textArea->setProperty("text", *replacement);
            select(replacement->size(), replacement->size());
        }
    }
    // A binding seen, replaced or not, is no typing at the cap.
    m_needsTextMeasurement = true;
    // This must follow the change above, whose own contentsChange can mark it as a pure insertion
    // and let measureHeight() skip it at the cap.
    m_lastEditWasPureInsertion = false;
    measureHeight();
}

// Edits

void ComposerEditorController::documentChanged(int position, int removed, int added)
{
    // Typing over a selection has `removed` above 0 and is no pure insertion, because the text may
    // get shorter.
    m_lastEditWasPureInsertion = removed == 0 && added > 0;
    if (added > 0 && m_document) {
        QTextCursor cursor(m_document);
        cursor.setPosition(position);
        // The reported count can include the document's closing separator, which lies past the
        // last cursor position; an empty document has characterCount() 1 and only position 0.
        cursor.setPosition(std::min(position + added, m_document->characterCount() - 1), QTextCursor::KeepAnchor);
        // Selected text gives block breaks as U+2029, not as "\n".
        m_lastEditInsertedNewline = cursor.selectedText().contains(QChar::ParagraphSeparator);
    } else {
        m_lastEditInsertedNewline = false;
    }
    nativeTextDidMutate();
}

void ComposerEditorController::nativeTextDidMutate()
{
    if (!m_textArea) return;
    m_needsTextMeasurement = true;
    // A waiting publication is not restarted, so steady typing still reaches the caller: edits at
    // 0, 10 and 30 ms go out together at 32 ms, and one at 40 ms starts the next wait.
    if (!m_publish.isPending()) m_publish = Clock::shared().after(publishDelay, this, [this] { publishTextNow(); });
    measureHeight();
}

void ComposerEditorController::publishTextNow()
{
    // Direct calls, as after a paste or before a submission, take the place of the waiting one.
    m_publish.cancel();
    if (!m_textArea) return;
    const QString text = editorText();
    if (text == m_bindingState.lastReportedText) return;
    // The publication is recorded before the signal because a handler may set `text` at once, and
    // replacement() must already know that echo.
    m_bindingState.reportNativeText(text);
    Q_EMIT draftChanged(text);
    // The caller's text follows; its echo is recognised when the binding brings it back.
    if (m_text != text) {
        // Skipped when a draftChanged handler has already brought m_text up to date. Otherwise
        // applyBinding() consumes the echo recorded above and leaves the editor alone.
        m_text = text;
        Q_EMIT textChanged();
        applyBinding();
    }
}

// Height

double ComposerEditorController::lineHeight() const
{
    const QFont font = m_textArea ? m_textArea->property("font").value<QFont>() : QFont();
    return QFontMetricsF(font).lineSpacing();
}

// Decides whether and when to measure; runMeasurement() does the measuring. Calls are cheap when
// nothing that affects the height has changed.
void ComposerEditorController::measureHeight()
{
    if (!m_textArea) return;
    // characterCount() includes the closing separator, so an empty document has length 0.
    const qsizetype length = m_document ? m_document->characterCount() - 1 : 0;
    const double width = m_textArea->width();
    const double fontSize = m_textArea->property("font").value<QFont>().pixelSize();
    const int lines = std::max(m_maxVisibleLines, 1);
    if (std::abs(width - m_lastMeasuredWidth) < 0.5 && std::abs(fontSize - m_lastMeasuredFontSize) < 0.1
        && lines == m_lastMeasuredLines) {
        // Equal length alone proves nothing, as replacing a character may change the wrapping; the
        // flag tells that the text was edited.
        if (length == m_lastMeasuredLength && !m_needsTextMeasurement) return;
        // At the cap, more text only scrolls.
        if (m_measuredAtCap && m_lastEditWasPureInsertion && length > m_lastMeasuredLength) {
            // The new length is recorded so that the next insertion is compared with it. A
            // deletion or a replacement fails the test above and is measured, since it may bring
            // the editor below its cap.
            m_lastMeasuredLength = length;
            m_needsTextMeasurement = false;
            return;
        }
    }
    // Reading the flag clears it, so one new line speeds up one measurement only.
    const bool newline = std::exchange(m_lastEditInsertedNewline, false);
    if (m_pendingMeasurement.isPending()) {
        // A measurement already waiting will cover this edit too; a new line replaces it with one
        // that has no delay.
        if (!newline) return;
        m_pendingMeasurement.cancel();
    }
    // A new line grows the editor at once; other edits wait for their burst to end.
    m_pendingMeasurement = Clock::shared().after(newline ? 0 : publishDelay, this, [this] { runMeasurement(); });
}

void ComposerEditorController::layoutChanged()
{
    measureHeight();
}

void ComposerEditorController::runMeasurement()
{
    if (!m_textArea) return;
    const int lines = std::max(m_maxVisibleLines, 1);
    const ComposerTextMeasurement::Result result =
        ComposerTextMeasurement::height(m_textArea->property("contentHeight").toDouble(), lineHeight(), lines);
    // The values are read now, not when the measurement was scheduled, because edits made in
    // between are part of the content height just used.
    m_lastMeasuredLength = m_document ? m_document->characterCount() - 1 : 0;
    m_lastMeasuredWidth = m_textArea->width();
    m_lastMeasuredFontSize = m_textArea->property("font").value<QFont>().pixelSize();
    m_lastMeasuredLines = lines;
    m_needsTextMeasurement = false;
    m_measuredAtCap = result.atCap;
    // Differences of up to half a pixel are ignored, so the host's layout is not disturbed for
    // them.
    if (std::abs(m_height - result.height) > 0.5) setHeight(result.height);
}

// Keys

bool ComposerEditorController::callHook(QJSValue& hook, const QJSValueList& arguments)
{
    // Without a function from the caller the key counts as not taken and keeps its usual effect in
    // the editor.
    if (!hook.isCallable()) return false;
    return hook.call(arguments).toBool();
}

bool ComposerEditorController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_textArea) return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Keys the editor answers itself are not taken by the window's shortcuts first.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as a normal KeyPress, which then reaches
        // handleKey().
        if (isReturn(key->key()) || (onlyCommand(key->modifiers()) && (key->key() == Qt::Key_B || key->key() == Qt::Key_Z)))
            event->accept();
        return false;
    }
    case QEvent::KeyPress:
        return handleKey(static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection()) return false;
        // X11: the selection goes where the middle button was pressed.
        int position = 0;
        QMetaObject::invokeMethod(m_textArea, "positionAt", Q_RETURN_ARG(int, position),
                                  Q_ARG(qreal, mouse->position().x()), Q_ARG(qreal, mouse->position().y()));
        // Collapsing the selection first makes the paste insert at the click instead of replacing
        // what was selected.
        select(position, position);
        paste(true);
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Swallowed under the same condition as the press, so the text area does not get a release
        // whose press it never saw.
        return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton
            && QGuiApplication::clipboard()->supportsSelection();
    default:
        return false;
    }
}

// True means the key is used up; false leaves it to the text area. The order matters: the slash
// menu is asked about arrows and Escape before the cursor can move.
bool ComposerEditorController::handleKey(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    if (onlyCommand(modifiers)) {
        if (key == Qt::Key_B) {
            toggleBold();
            return true;
        }
        // Undo is held back during composition, whereas bold is not.
        if (!composing() && key == Qt::Key_Z) {
            QMetaObject::invokeMethod(m_textArea, modifiers & Qt::ShiftModifier ? "redo" : "undo");
            return true;
        }
    }
    if (event->matches(QKeySequence::Paste)) {
        paste(false);
        return true;
    }
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // The menu is left out only when all four modifiers are held together, so Shift+Down is still
    // offered to it.
    if ((modifiers & all) != all && !composing()) {
        if (key == Qt::Key_Down && callHook(m_slashArrow, {1})) return true;
        if (key == Qt::Key_Up && callHook(m_slashArrow, {-1})) return true;
        if (key == Qt::Key_Escape && callHook(m_slashEscape, {})) return true;
    }
    // During composition Return is left to the input method and neither submits nor breaks the
    // line.
    if (isReturn(key) && !composing()) {
        if (modifiers & Qt::ShiftModifier) {
            const ComposerSelection selected = selection();
            replaceRange(selected.location, selected.location + selected.length, QStringLiteral("\n"));
            return true;
        }
        // Ctrl+Return submits like Return alone; with Alt or Meta and no Shift the key falls
        // through to the text area.
        if (!(modifiers & (Qt::MetaModifier | Qt::AltModifier))) {
            // The last keystrokes reach the caller before the submission reads them.
            publishTextNow();
            Q_EMIT submit();
            return true;
        }
    }
    return false;
}

// Paste and bold

void ComposerEditorController::paste(bool selectionClipboard)
{
    const QMimeData* data =
        QGuiApplication::clipboard()->mimeData(selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard);
    if (data) pasteFrom(data, selectionClipboard);
}

void ComposerEditorController::pasteFrom(const QMimeData* data, bool selectionClipboard)
{
    // Files and images come first because such clipboards often carry text as well, for example
    // the file's name. The signal carries no data: the caller reads the clipboard named by
    // `selectionClipboard`.
    if (hasAttachableContent(*data)) {
        Q_EMIT pasteAttachment(QUrl(), selectionClipboard);
        return;
    }
    const bool hasText = data->hasText();
    const QString text = data->text();
    if (hasText) {
        if (const std::optional<QString> screenshot = ComposerPastedScreenshot::fileURL(text)) {
            Q_EMIT pasteAttachment(QUrl::fromLocalFile(*screenshot), selectionClipboard);
            return;
        }
        const ComposerSelection selected = selection();
        // The selected range is passed along because the pasted text would replace it.
        if (shouldAttachPastedText(editorText(), TextRange{selected.location, selected.length}, text)) {
            Q_EMIT largeTextPaste(text);
            return;
        }
    }
    const ComposerSelection selected = selection();
    if (data->hasHtml()) {
        QTextDocument rich;
        rich.setHtml(data->html());
        if (!rich.isEmpty()) {
            const QString markdown = ComposerMarkdownBold::markdown(rich);
            // Both walks differ only by the markers, so unequal results mean there is bold to
            // keep: "<b>Hi</b> you" gives "**Hi** you" against "Hi you". Without bold the
            // clipboard's own plain text is used below.
            if (markdown != ComposerMarkdownBold::plainText(rich)) {
                replaceRange(selected.location, selected.location + selected.length, markdown);
                publishTextNow();
                return;
            }
        }
    }
    // An empty text is ignored; inserting it would delete the selection.
    if (hasText && !text.isEmpty()) {
        replaceRange(selected.location, selected.location + selected.length, text);
        publishTextNow();
    }
}

void ComposerEditorController::toggleBold()
{
    if (!m_textArea) return;
    const QString original = editorText();
    const ComposerMarkdownBold::Toggled result = ComposerMarkdownBold::toggled(original, selection());
    if (result.text == original) return;
    // Only the smallest changed span is replaced, so undo restores exactly that.
    qsizetype prefix = 0;
    // For "a b c" turned into "a **b** c" the common start is 2 long and the common end " c", so
    // only "b" at 2 to 3 is replaced, by "**b**".
    const qsizetype shorter = std::min(original.size(), result.text.size());
    while (prefix < shorter && original.at(prefix) == result.text.at(prefix)) ++prefix;
    qsizetype endOriginal = original.size();
    qsizetype endNew = result.text.size();
    // Both ends stop at `prefix`, so a repeated character is not counted in both the start and the
    // end: "*" turned into "*****" inserts "****" at 1.
    while (endOriginal > prefix && endNew > prefix && original.at(endOriginal - 1) == result.text.at(endNew - 1)) {
        --endOriginal;
        --endNew;
    }
    replaceRange(prefix, endOriginal, result.text.mid(prefix, endNew - prefix));
    // The positions refer to the new text, so the selection can only be set after the replacement.
    select(result.selection.location, result.selection.location + result.selection.length);
    publishTextNow();
}
