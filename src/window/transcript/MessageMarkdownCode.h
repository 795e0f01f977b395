#pragma once

#include "code/source/CodeHighlighting.h"
#include "platform/LruCache.h"
#include "window/QmlCreationGate.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QQuickTextDocument>
#include <QTextDocument>

// Highlighted code: the code services' styled text, its runs turned into colours only when
// drawn, so one highlight serves the light and the dark appearance.
using HighlightedCode = StyledText;

// The code of a fenced block as it is shown: one space for empty code, no colours above
// 16,000 UTF-8 bytes, else the highlighter's colours for the made-up file "snippet.<language>"
// (javascript and typescript as js and ts). Pure; any thread.
HighlightedCode renderMessageCode(const QString& code, const QString& language);
// Plain code with every line longer than `width` characters folded onto further lines, every
// `width` characters: a view lays a line out whole, so a line of megabytes would hold it at
// every delta. A fold depends only on the text before it, so a growing code keeps its folds.
QString foldedCodeLines(const QString& code, qsizetype width = 2000);

// Highlighted blocks, once per language and code while their entry lasts. Main thread.
class MessageCodeHighlightCache {
public:
    static constexpr qsizetype largestHighlightedCode = 16000; // UTF-8 bytes

    static MessageCodeHighlightCache& shared();
    std::optional<HighlightedCode> value(const QString& language, const QString& code);
    void insert(const HighlightedCode& value, const QString& language, const QString& code);
    LruCache<QString, HighlightedCode>& values() { return m_values; }

private:
    MessageCodeHighlightCache() = default;
    static QString key(const QString& language, const QString& code);
    LruCache<QString, HighlightedCode> m_values{16'777'216, 128};
};

// The code of one block in its text document: plain at once, coloured when its job comes back
// (from the cache when the same code was coloured before). A new code, language or streaming
// state drops the job under way; its result is neither kept nor shown.
class MessageCodeBlockState : public QObject, public QmlCreationGate {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool streaming READ streaming WRITE setStreaming NOTIFY streamingChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString languageTitle READ languageTitle NOTIFY languageChanged)
    Q_PROPERTY(bool highlighted READ highlighted NOTIFY highlightedChanged)
    // The system's fixed-pitch family, for the code itself.
    Q_PROPERTY(QString fixedFamily READ fixedFamily CONSTANT)

public:
    explicit MessageCodeBlockState(QObject* parent = nullptr);

    QString language() const { return m_language; }
    void setLanguage(const QString& language);
    QString code() const { return m_code; }
    void setCode(const QString& code);
    bool streaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    // The header's name: the language as written, or "Code".
    QString languageTitle() const { return m_language.isEmpty() ? QStringLiteral("Code") : m_language; }
    bool highlighted() const { return !m_shown.runs.isEmpty(); }
    static QString fixedFamily();
    const HighlightedCode& shown() const { return m_shown; }

    // Puts the raw code on the clipboard as plain text, replacing what was there.
    Q_INVOKABLE void copy() const;

    // The colour of a palette token in an appearance.

Q_SIGNALS:
    void languageChanged();
    void codeChanged();
    void streamingChanged();
    void darkChanged();
    void documentChanged();
    void highlightedChanged();

private:
    void created() override { restart(); }
    void restart();
    void show(const HighlightedCode& code);
    void paint();

    QString m_language;
    QString m_code;
    bool m_streaming = false;
    bool m_dark = false;
    QPointer<QQuickTextDocument> m_document;
    HighlightedCode m_shown;
    // The plain text last put in the document, and whether it went in without colours.
    QPointer<QTextDocument> m_paintedDocument;
    QString m_painted;
    int m_paintedLength = 0;
    bool m_paintedPlain = false;
    // Raised by every new job: a result carrying an older one was cancelled.
    quint64 m_generation = 0;
    bool m_completed = false;
};
