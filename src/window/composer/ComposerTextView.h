#pragma once

#include "platform/Clock.h"

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextDocument>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QKeyEvent;
class QMimeData;
class QQuickTextDocument;

// Remembers what the editor published, so that the echo of its own text coming back through the
// caller's binding never overwrites newer typing.
struct ComposerBindingState {
    struct Publication {
        qsizetype length = 0;
        size_t hash = 0;

        bool operator==(const Publication&) const = default;
    };
    static constexpr int maxPendingPublications = 32;

    QString lastReportedText;
    QString lastAppliedBindingText;
    int lastResetToken = 0;
    QList<Publication> pendingNativePublications;

    // The editor published `text`.
    void reportNativeText(const QString& text);
    // The text to put into the editor for the bound `text` and `resetToken`, or none. A new
    // token always empties the editor.
    std::optional<QString> replacement(const QString& text, int resetToken);
};

namespace ComposerTextMeasurement {
struct Result {
    double height = 0;
    bool atCap = false;

    bool operator==(const Result&) const = default;
};
// The editor's height: its content, at least one line, at most `maxLines` lines (below 1 counts
// as 1), rounded up to a whole pixel.
Result height(double contentHeight, double lineHeight, int maxLines);
} // namespace ComposerTextMeasurement

// A selection in UTF-16 units.
struct ComposerSelection {
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const ComposerSelection&) const = default;
};

namespace ComposerMarkdownBold {
struct Toggled {
    QString text;
    ComposerSelection selection;

    bool operator==(const Toggled&) const = default;
};
// Unwraps "**" inside or around the selection, else wraps it.
Toggled toggled(const QString& text, ComposerSelection selection);
// The document's text with every bold run (weight Bold and above) between "**" markers.
QString markdown(const QTextDocument& document);
// The document's text as `markdown` walks it, without markers.
QString plainText(const QTextDocument& document);
} // namespace ComposerMarkdownBold

namespace ComposerPastedScreenshot {
// The path of a screenshot tool's temporary image file that was pasted as text (a path or a
// file:// address), when that file is a readable regular image file; otherwise none.
std::optional<QString> fileURL(const QString& text);
} // namespace ComposerPastedScreenshot

// Shows the Markdown bold runs of the plain text the user types.
class ComposerBoldHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit ComposerBoldHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;
};

// The composer's editor: a QML TextArea driven by this controller on its text document. It
// keeps the caller's text and the editor in step without echo loops (one publication per
// 32 ms burst of edits), reports the height the editor wants, submits on Return, offers the
// arrows and Escape to the slash menu first, and handles paste, bold and undo.
// Modifiers: Ctrl stands for Command, Alt for Option and Meta for Control.
class ComposerEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickItem* textArea READ textArea WRITE setTextArea NOTIFY textAreaChanged)
    // The caller's text; the editor follows it through the echo filter.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int resetToken READ resetToken WRITE setResetToken NOTIFY resetTokenChanged)
    Q_PROPERTY(int maxVisibleLines READ maxVisibleLines WRITE setMaxVisibleLines NOTIFY maxVisibleLinesChanged)
    // The height the editor asks for.
    Q_PROPERTY(double height READ height WRITE setHeight NOTIFY heightChanged)
    // Functions from the caller: slashArrow(direction) and slashEscape() answer true when the
    // slash menu took the key.
    Q_PROPERTY(QJSValue slashArrow READ slashArrow WRITE setSlashArrow)
    Q_PROPERTY(QJSValue slashEscape READ slashEscape WRITE setSlashEscape)

public:
    static constexpr double publishDelay = 0.032;

    explicit ComposerEditorController(QObject* parent = nullptr);
    ~ComposerEditorController() override;

    QQuickItem* textArea() const { return m_textArea; }
    void setTextArea(QQuickItem* item);
    const QString& text() const { return m_text; }
    void setText(const QString& text);
    int resetToken() const { return m_resetToken; }
    void setResetToken(int token);
    int maxVisibleLines() const { return m_maxVisibleLines; }
    void setMaxVisibleLines(int lines);
    double height() const { return m_height; }
    void setHeight(double height);
    QJSValue slashArrow() const { return m_slashArrow; }
    void setSlashArrow(const QJSValue& hook) { m_slashArrow = hook; }
    QJSValue slashEscape() const { return m_slashEscape; }
    void setSlashEscape(const QJSValue& hook) { m_slashEscape = hook; }

    // Publishes the editor's text now when it differs from the last published one.
    Q_INVOKABLE void publishTextNow();
    // The paste of the clipboard (Ctrl+V, Shift+Insert) or of the X11 selection (middle click).
    Q_INVOKABLE void paste(bool selection = false);
    Q_INVOKABLE void toggleBold();
    // The editor's whole text, as it stands.
    QString editorText() const;

Q_SIGNALS:
    void textAreaChanged();
    void textChanged();
    void resetTokenChanged();
    void maxVisibleLinesChanged();
    void heightChanged();
    // The editor's text changed (published after its burst of edits).
    void draftChanged(const QString& text);
    void submit();
    // An empty `url` asks the caller to attach the files or the image of the clipboard (the X11
    // selection when `selection`); a URL asks for that file.
    void pasteAttachment(const QUrl& url, bool selection);
    void largeTextPaste(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void layoutChanged();

private:
    bool handleKey(QKeyEvent* event);
    bool composing() const;
    QTextDocument* document() const;
    ComposerSelection selection() const;
    void replaceRange(qsizetype start, qsizetype end, const QString& text);
    void select(qsizetype start, qsizetype end);
    void pasteFrom(const QMimeData* data, bool selection);
    void applyBinding();
    void documentChanged(int position, int removed, int added);
    void nativeTextDidMutate();
    void measureHeight();
    void runMeasurement();
    double lineHeight() const;
    bool callHook(QJSValue& hook, const QJSValueList& arguments);

    QPointer<QQuickItem> m_textArea;
    QPointer<QTextDocument> m_document;
    ComposerBoldHighlighter* m_highlighter = nullptr;
    QString m_text;
    int m_resetToken = 0;
    int m_maxVisibleLines = 12;
    double m_height = 22;
    QJSValue m_slashArrow;
    QJSValue m_slashEscape;

    ComposerBindingState m_bindingState;
    bool m_bindingStarted = false;
    ScheduledCall m_publish;
    ScheduledCall m_pendingMeasurement;
    qsizetype m_lastMeasuredLength = -1;
    double m_lastMeasuredWidth = -1;
    double m_lastMeasuredFontSize = -1;
    int m_lastMeasuredLines = -1;
    bool m_needsTextMeasurement = true;
    bool m_measuredAtCap = false;
    bool m_lastEditWasPureInsertion = false;
    bool m_lastEditInsertedNewline = false;
};
