#pragma once

#include "state/chats/MessageMarkdown.h"
#include "window/QmlCreationGate.h"
#include "window/transcript/MessageMarkdownInline.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QQuickTextDocument>
#include <QTextDocument>

class WorkingState;

// The blocks of one answer by position, each with the gap above it. A new block list changes
// only the rows that differ, so a growing answer touches its last rows and the views of the
// blocks above stay as they are. A paragraph longer than `pieceLength` is given as several rows
// without a gap between them, so that a view holds and lays out a bounded text however long the
// paragraph is, and only the pieces in view are made.
class MessageBlocksModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "prose", "media", "heading", "listItem", "quote", "code", "divider"
        TextRole,
        TitleRole,
        PathRole,
        LevelRole,
        MarkerRole, // "•" or "<number>."
        DepthRole,
        LanguageRole,
        GapRole, // points above the block
    };

    // UTF-16 units of a paragraph's piece, at most.
    static constexpr qsizetype pieceLength = 8192;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void apply(const QList<MessageBlock>& blocks, double scale);
    // The rows apply() makes of `source`: long paragraphs in pieces, a row equal to the one at
    // its place in `held` keeping that row's strings. Reads only its arguments, so a long answer
    // can be cut on a worker and its rows taken on the main thread with applyRows().
    struct Rows {
        QList<MessageBlock> blocks;
        QList<bool> continues;
    };
    static Rows rows(const QList<MessageBlock>& source, const Rows& held = {});
    // rows() of the parse of `text`, cut as the parse goes.
    static Rows rowsOfText(const QString& text, const Rows& held = {});
    Rows heldRows() const;
    void applyRows(const Rows& rows, double scale);
    // As apply, for a growing answer whose blocks before `first` are known to be unchanged:
    // only `tail` (the blocks from `first` on) and `open` (a paragraph still being written after
    // them, starting at `openStart` in the answer) are taken, so an update costs the answer's
    // end. Of an open paragraph that carries on the previous one, only the last piece is cut
    // again. Blocks are counted as given here (a paragraph in pieces is one block); after
    // apply(), or for another text, call forgetTail() first.
    void applyTail(qsizetype first, const QList<MessageBlock>& tail, double scale, QStringView open = {},
                   qsizetype openStart = -1);
    void forgetTail();
    // The rows: the blocks, long paragraphs in pieces.
    const QList<MessageBlock>& blocks() const { return m_blocks; }
    // Whether a row goes on with the paragraph of the row above.
    bool continues(int row) const { return row > 0 && row < m_continues.size() && m_continues.at(row); }

    // Where a paragraph is cut: each piece [start, end), a line feed at a cut being dropped. A
    // piece ends after the last line feed or else blank of its stretch, or between two
    // characters when it has none; a cut depends only on the text before it, so a growing
    // paragraph keeps its pieces.
    struct Piece {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    static QList<Piece> pieces(QStringView text, qsizetype length = pieceLength);

    // The space above a block after another, before scaling.
    static double gap(MessageBlock::Kind block, MessageBlock::Kind before);
    static QString kindText(MessageBlock::Kind kind);

private:
    class RowsBuilder;

    void replaceRow(qsizetype row, const MessageBlock& block, bool continuation);

    QList<MessageBlock> m_blocks;
    QList<bool> m_continues;
    double m_scale = 1;
    // applyTail's blocks: the first row of each; the open paragraph (its start in the answer,
    // its first row, its length and its pieces).
    QList<qsizetype> m_blockRows;
    qsizetype m_openStart = -1;
    qsizetype m_openRow = -1;
    qsizetype m_openLength = 0;
    QList<Piece> m_openPieces;
};

// One assistant text as blocks: the block cache for a stored answer, the streaming cache while
// it arrives. The scale of the gaps follows the text size (fontSize / 14, within 0.75 and 1.5).
class AssistantMessageBodyState : public QObject, public QmlCreationGate {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(bool streaming READ streaming WRITE setStreaming NOTIFY streamingChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(MessageBlocksModel* blocks READ blocks CONSTANT)
    // A live turn's state (WorkingState) whose remainder is read piece by piece while streaming,
    // in place of `content`.
    Q_PROPERTY(QObject* stream READ stream WRITE setStream NOTIFY streamChanged)

public:
    explicit AssistantMessageBodyState(QObject* parent = nullptr);
    ~AssistantMessageBodyState() override;

    QString content() const { return m_content; }
    void setContent(const QString& content);
    bool streaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double size);
    MessageBlocksModel* blocks() { return &m_blocks; }
    QObject* stream() const;
    void setStream(QObject* stream);

    static double scale(double fontSize);
    // A stored text longer than this (UTF-16 units) is parsed and cut on a worker: its rows come
    // a little later, and the main thread never reads the whole text. Meanwhile the row is empty,
    // which moves a list scrolled above it, so only texts that would hold the thread for more
    // than a frame or so go there.
    static constexpr qsizetype longText = qsizetype(1) << 19;

Q_SIGNALS:
    void contentChanged();
    void streamingChanged();
    void fontSizeChanged();
    void streamChanged();

private:
    void created() override { update(); }
    void update();
    // Takes what the stream added since the previous update.
    void updateFromStream();
    // The rows of a live answer (still shown, or the last one gone): a stored answer made as a
    // turn finishes mostly has the streamed text, and takes those pieces instead of copying.
    MessageBlocksModel::Rows streamedRows() const;

    QString m_content;
    bool m_streaming = false;
    double m_fontSize = 14;
    MessageBlocksModel m_blocks;
    QPointer<WorkingState> m_stream;
    QMetaObject::Connection m_streamConnection;
    // The stream's key the rows were made for, and how many of them are settled.
    quint64 m_streamKey = 0;
    qsizetype m_streamSettled = 0;
    // Each live body parses its own stream: two answers streaming at once (a side chat's and
    // the chat's) would otherwise start each other's parse over at every batch.
    StreamingMessageBlockCache m_streamCache;
    // Counts the stored texts given rows: rows cut on a worker are taken only if no other text
    // came since.
    quint64 m_rowsGeneration = 0;
};

// Fills a read-only text view's document from an agent's text without ever reading it as markup:
// the characters go in as plain text, and the inline Markdown's formats (from the inline cache)
// are set on them. Links carry their address only when it may be opened.
class MessageTextFormatter : public QObject, public QmlCreationGate {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // False while the answer streams: the text shows as written.
    Q_PROPERTY(bool formatted READ formatted WRITE setFormatted NOTIFY formattedChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY codeBackgroundChanged)
    // Points added between the lines of a paragraph.
    Q_PROPERTY(double lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)

public:
    explicit MessageTextFormatter(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    QString text() const { return m_text; }
    void setText(const QString& text);
    bool formatted() const { return m_formatted; }
    void setFormatted(bool formatted);
    QColor linkColor() const { return m_linkColor; }
    void setLinkColor(const QColor& color);
    QColor codeBackground() const { return m_codeBackground; }
    void setCodeBackground(const QColor& color);
    double lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(double spacing);

    // What the document shows for `text`.
    InlineText content() const;

Q_SIGNALS:
    void documentChanged();
    void textChanged();
    void formattedChanged();
    void linkColorChanged();
    void codeBackgroundChanged();
    void lineSpacingChanged();

private:
    void created() override { fill(); }
    // A new look (formats, spacing, colours, document) fills the document again; new text
    // alone may only extend it.
    void refill();
    void fill();
    bool append(QTextDocument& document, const InlineText& shown);

    QPointer<QQuickTextDocument> m_document;
    // What the document was last filled with, and the document it went into.
    QPointer<QTextDocument> m_filledDocument;
    InlineText m_filled;
    int m_filledLength = 0;
    QString m_text;
    bool m_formatted = true;
    QColor m_linkColor;
    QColor m_codeBackground;
    double m_lineSpacing = 0;
};
