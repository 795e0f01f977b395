#include "window/transcript/AssistantMessageBody.h"

#include "platform/FreedMemory.h"
#include "platform/MainQueue.h"
#include "window/transcript/WorkingState.h"

#include <QFontDatabase>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <algorithm>
#include <memory>
#include <utility>

int MessageBlocksModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_blocks.size());
}

QString MessageBlocksModel::kindText(MessageBlock::Kind kind)
{
    using Kind = MessageBlock::Kind;
    switch (kind) {
    case Kind::prose:
        return QStringLiteral("prose");
    case Kind::media:
        return QStringLiteral("media");
    case Kind::heading:
        return QStringLiteral("heading");
    case Kind::listItem:
        return QStringLiteral("listItem");
    case Kind::quote:
        return QStringLiteral("quote");
    case Kind::code:
        return QStringLiteral("code");
    case Kind::divider:
        return QStringLiteral("divider");
    }
    return QString();
}

double MessageBlocksModel::gap(MessageBlock::Kind block, MessageBlock::Kind before)
{
    using Kind = MessageBlock::Kind;
    if (block == Kind::heading) return 20;
    if (block == Kind::divider || before == Kind::divider) return 16;
    switch (block) {
    case Kind::prose:
        return before == Kind::heading ? 8 : 15;
    case Kind::listItem:
        switch (before) {
        case Kind::prose:
            return 10;
        case Kind::heading:
            return 8;
        case Kind::listItem:
            return 5;
        default:
            return 15;
        }
    case Kind::quote:
        switch (before) {
        case Kind::heading:
            return 8;
        case Kind::listItem:
            return 10;
        case Kind::quote:
            return 3;
        default:
            return 15;
        }
    default:
        return 15;
    }
}

QVariant MessageBlocksModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int row = index.row();
    const MessageBlock& block = m_blocks.at(row);
    switch (role) {
    case KindRole:
        return kindText(block.kind);
    case TextRole:
        return block.text;
    case TitleRole:
        return block.title();
    case PathRole:
        return block.path();
    case LevelRole:
        return int(block.level);
    case MarkerRole:
        return block.number ? QString::number(*block.number) + u'.' : QStringLiteral("•");
    case DepthRole:
        return int(block.depth);
    case LanguageRole:
        return block.language();
    case GapRole:
        return row == 0 || continues(row) ? 0.0 : gap(block.kind, m_blocks.at(row - 1).kind) * m_scale;
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageBlocksModel::roleNames() const
{
    return {{KindRole, "kind"},     {TextRole, "text"},   {TitleRole, "title"},
            {PathRole, "path"},     {LevelRole, "level"}, {MarkerRole, "marker"},
            {DepthRole, "depth"},   {LanguageRole, "language"}, {GapRole, "gap"}};
}

QList<MessageBlocksModel::Piece> MessageBlocksModel::pieces(QStringView text, qsizetype length)
{
    length = std::max<qsizetype>(length, 16);
    QList<Piece> pieces;
    qsizetype start = 0;
    while (text.size() - start > length) {
        const qsizetype limit = start + length;
        // A line feed in the stretch's last half, else a blank in its last quarter.
        const qsizetype half = start + length / 2;
        qsizetype cut = text.mid(half, limit - half).lastIndexOf(u'\n');
        if (cut >= 0) cut += half;
        qsizetype next = cut + 1;
        if (cut < 0) {
            for (qsizetype i = limit; i > limit - length / 4; --i)
                if (text[i - 1].isSpace()) {
                    cut = next = i;
                    break;
                }
        }
        if (cut < 0) {
            // No blank: between two characters, not inside a pair or before a combining mark.
            cut = limit;
            while (cut > start + 1 && (text[cut].isLowSurrogate() || text[cut].isMark())) --cut;
            next = cut;
        }
        pieces.append({start, cut});
        start = next;
    }
    pieces.append({start, text.size()});
    return pieces;
}

namespace {
bool sameBlock(const MessageBlock& a, const MessageBlock& b)
{
    // A piece kept from the last update shares its characters: no need to compare them.
    if (a.text.constData() == b.text.constData() && a.text.size() == b.text.size() && a.kind == b.kind &&
        a.title() == b.title() && a.path() == b.path() && a.level == b.level && a.number == b.number &&
        a.depth == b.depth && a.language() == b.language())
        return true;
    return a == b;
}
} // namespace

// Rows made one by one against those held. Rows equal to the held ones, from the first on, are
// not copied until one differs: an answer stored as it streamed takes the streamed rows' own
// lists, and a row equal to the one at its place keeps that row's strings.
class MessageBlocksModel::RowsBuilder {
public:
    explicit RowsBuilder(Rows held) : m_held(std::move(held))
    {
        if (m_held.continues.size() != m_held.blocks.size()) m_held.continues.resize(m_held.blocks.size());
    }

    void append(const MessageBlock& block)
    {
        if (block.kind != MessageBlock::Kind::prose || block.text.size() <= pieceLength) {
            const qsizetype row = count();
            const bool kept = row < m_held.blocks.size() && m_held.blocks.at(row) == block;
            add(kept ? m_held.blocks.at(row) : block, false, kept && !m_held.continues.value(row));
            return;
        }
        // Long paragraphs in pieces; a piece that did not change keeps the string already held,
        // so a growing paragraph allocates only its new pieces.
        bool first = true;
        for (const Piece& piece : pieces(block.text)) {
            const QStringView text = QStringView(block.text).mid(piece.start, piece.end - piece.start);
            const qsizetype row = count();
            const bool kept = row < m_held.blocks.size() && m_held.blocks.at(row).kind == MessageBlock::Kind::prose &&
                              m_held.continues.value(row) == !first && m_held.blocks.at(row).text == text;
            add(kept ? m_held.blocks.at(row) : MessageBlock::prose(text.toString()), !first, kept);
            first = false;
        }
    }

    Rows take()
    {
        if (!m_copied) return Rows{m_held.blocks.mid(0, m_shared), m_held.continues.mid(0, m_shared)};
        return std::move(m_rows);
    }

private:
    qsizetype count() const { return m_copied ? m_rows.blocks.size() : m_shared; }

    // `same`: the row is the held one at its place, flag included.
    void add(const MessageBlock& block, bool continues, bool same)
    {
        if (!m_copied && same) {
            ++m_shared;
            return;
        }
        if (!m_copied) {
            m_copied = true;
            m_rows.blocks.reserve(std::max(m_held.blocks.size(), m_shared + 1));
            m_rows.continues.reserve(std::max(m_held.blocks.size(), m_shared + 1));
            m_rows.blocks.append(m_held.blocks.mid(0, m_shared));
            m_rows.continues.append(m_held.continues.mid(0, m_shared));
        }
        m_rows.blocks.append(block);
        m_rows.continues.append(continues);
    }

    Rows m_held;
    Rows m_rows;
    qsizetype m_shared = 0;
    bool m_copied = false;
};

MessageBlocksModel::Rows MessageBlocksModel::rows(const QList<MessageBlock>& source, const Rows& held)
{
    RowsBuilder rows(held);
    for (const MessageBlock& block : source) rows.append(block);
    return rows.take();
}

MessageBlocksModel::Rows MessageBlocksModel::rowsOfText(const QString& text, const Rows& held)
{
    // Cut as the parse goes: the parse's blocks are never all held beside the rows.
    RowsBuilder rows(held);
    MessageBlockParser parser;
    const auto take = [&] {
        for (const MessageBlock& block : std::as_const(parser.blocks)) rows.append(block);
        parser.blocks.clear();
    };
    qsizetype start = 0;
    while (true) {
        const qsizetype end = text.indexOf(u'\n', start);
        parser.accept(end < 0 ? text.mid(start) : text.mid(start, end - start));
        if (parser.blocks.size() >= 256) take();
        if (end < 0) break;
        start = end + 1;
    }
    parser.finish();
    take();
    return rows.take();
}

MessageBlocksModel::Rows MessageBlocksModel::heldRows() const
{
    Rows held{m_blocks, m_continues};
    held.continues.resize(m_blocks.size());
    return held;
}

void MessageBlocksModel::apply(const QList<MessageBlock>& source, double scale)
{
    applyRows(rows(source, heldRows()), scale);
}

void MessageBlocksModel::applyRows(const Rows& made, double scale)
{
    const QList<MessageBlock>& blocks = made.blocks;
    const QList<bool>& continues = made.continues;
    if (m_continues.size() != m_blocks.size()) m_continues.resize(m_blocks.size());

    const bool rescaled = scale != m_scale;
    m_scale = scale;
    const qsizetype common = std::min(m_blocks.size(), blocks.size());
    // Rows that keep their position but changed content (or whose block above changed kind).
    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    bool kindAboveChanged = false;
    // Read without detaching: the rows may be shared with the lists they were made against.
    const QList<MessageBlock>& held = std::as_const(m_blocks);
    for (qsizetype i = 0; i < common; ++i) {
        const bool gapMoved = kindAboveChanged || std::as_const(m_continues)[i] != continues[i];
        kindAboveChanged = held[i].kind != blocks[i].kind;
        if (kindAboveChanged) {
            if (firstChanged >= 0) Q_EMIT dataChanged(index(int(firstChanged)), index(int(lastChanged)));
            firstChanged = -1;
            replaceRow(i, blocks[i], continues[i]);
            continue;
        }
        if (!gapMoved && !rescaled && sameBlock(held[i], blocks[i])) continue;
        m_blocks[i] = blocks[i];
        m_continues[i] = continues[i];
        if (firstChanged < 0) firstChanged = i;
        lastChanged = i;
    }
    if (firstChanged >= 0) Q_EMIT dataChanged(index(int(firstChanged)), index(int(lastChanged)));
    if (blocks.size() > m_blocks.size()) {
        beginInsertRows(QModelIndex(), int(m_blocks.size()), int(blocks.size() - 1));
        if (m_blocks.isEmpty()) {
            // Shared, not copied row by row: a long answer's first rows are tens of thousands.
            m_continues = continues;
            m_blocks = blocks;
        } else {
            m_continues.append(continues.mid(m_blocks.size()));
            m_blocks.append(blocks.mid(m_blocks.size()));
        }
        endInsertRows();
    } else if (blocks.size() < m_blocks.size()) {
        beginRemoveRows(QModelIndex(), int(blocks.size()), int(m_blocks.size() - 1));
        m_blocks.resize(blocks.size());
        m_continues.resize(blocks.size());
        endRemoveRows();
    }
}

// A row that becomes a block of another kind goes and comes again: a view is chosen by its
// block's kind once, when it is made.
void MessageBlocksModel::replaceRow(qsizetype row, const MessageBlock& block, bool continuation)
{
    beginRemoveRows(QModelIndex(), int(row), int(row));
    m_blocks.remove(row);
    m_continues.remove(row);
    endRemoveRows();
    beginInsertRows(QModelIndex(), int(row), int(row));
    m_blocks.insert(row, block);
    m_continues.insert(row, continuation);
    endInsertRows();
}

void MessageBlocksModel::forgetTail()
{
    m_blockRows.clear();
    m_openStart = -1;
    m_openRow = -1;
    m_openLength = 0;
    m_openPieces.clear();
}

void MessageBlocksModel::applyTail(qsizetype first, const QList<MessageBlock>& tail, double scale, QStringView open,
                                   qsizetype openStart)
{
    first = std::min(first, m_blockRows.size());
    // A block's rows run to the next block's first row, the last block's to the end.
    const qsizetype firstRow = first < m_blockRows.size() ? m_blockRows[first]
                               : first == 0                ? 0
                                                           : m_blocks.size();
    const bool rescaled = scale != m_scale;
    m_scale = scale;
    m_blockRows.resize(first);
    if (m_continues.size() != m_blocks.size()) m_continues.resize(m_blocks.size());

    // The new rows from firstRow on. A piece equal to the row already there keeps its string.
    QList<MessageBlock> rows;
    QList<bool> continues;
    const auto addPiece = [&](QStringView text, bool continuation, qsizetype skipped = 0) {
        const qsizetype row = firstRow + rows.size() + skipped;
        const bool held = row < m_blocks.size() && m_blocks[row].kind == MessageBlock::Kind::prose &&
                          m_continues[row] == continuation && m_blocks[row].text == text;
        rows.append(held ? m_blocks[row] : MessageBlock::prose(text.toString()));
        continues.append(continuation);
    };
    for (const MessageBlock& block : tail) {
        m_blockRows.append(firstRow + rows.size());
        if (block.kind != MessageBlock::Kind::prose || block.text.size() <= pieceLength) {
            rows.append(block);
            continues.append(false);
            continue;
        }
        bool continuation = false;
        for (const Piece& piece : pieces(block.text)) {
            addPiece(QStringView(block.text).mid(piece.start, piece.end - piece.start), continuation);
            continuation = true;
        }
    }
    // Rows [keptRow, keptRow + kept) are pieces of the open paragraph kept as they are: neither
    // copied nor compared, so an update costs the rows it changes, not the paragraph.
    qsizetype keptRow = firstRow + rows.size();
    qsizetype kept = 0;
    if (open.isEmpty()) {
        m_openStart = -1;
        m_openPieces.clear();
    } else {
        const qsizetype openRow = firstRow + rows.size();
        m_blockRows.append(openRow);
        // The same paragraph grown: its pieces but the last stay as they are (a cut depends only
        // on the text before it), and only the rest is cut again.
        const bool carriesOn = openStart == m_openStart && openRow == m_openRow && open.size() >= m_openLength &&
                               !m_openPieces.isEmpty() && openRow + m_openPieces.size() <= m_blocks.size();
        if (!carriesOn) m_openPieces.clear();
        const qsizetype from = m_openPieces.isEmpty() ? 0 : m_openPieces.takeLast().start;
        keptRow = openRow;
        kept = m_openPieces.size();
        for (const Piece& piece : pieces(open.mid(from))) {
            const Piece whole{from + piece.start, from + piece.end};
            addPiece(open.mid(whole.start, whole.end - whole.start), !m_openPieces.isEmpty(), kept);
            m_openPieces.append(whole);
        }
        m_openStart = openStart;
        m_openRow = openRow;
        m_openLength = open.size();
    }
    // The row of rows[i].
    const auto rowOf = [&](qsizetype i) { return firstRow + i + (firstRow + i >= keptRow ? kept : 0); };

    const qsizetype size = firstRow + rows.size() + kept;
    const qsizetype common = std::min(m_blocks.size(), size);
    // Changed rows in spans, so that rows kept between two changes are not reported.
    qsizetype spanFirst = -1;
    qsizetype spanLast = -1;
    const auto changedRow = [&](qsizetype row) {
        if (spanFirst >= 0 && row != spanLast + 1) {
            Q_EMIT dataChanged(index(int(spanFirst)), index(int(spanLast)));
            spanFirst = -1;
        }
        if (spanFirst < 0) spanFirst = row;
        spanLast = row;
    };
    bool kindAboveChanged = false;
    for (qsizetype i = 0; i < rows.size() && rowOf(i) < common; ++i) {
        const qsizetype row = rowOf(i);
        // The first kept piece has its gap from the block above.
        if (kept > 0 && row == keptRow + kept) {
            if (kindAboveChanged) changedRow(keptRow);
            kindAboveChanged = false;
        }
        const bool continuation = continues[i];
        const bool gapMoved = kindAboveChanged || m_continues[row] != continuation;
        kindAboveChanged = m_blocks[row].kind != rows[i].kind;
        if (kindAboveChanged) {
            if (spanFirst >= 0) Q_EMIT dataChanged(index(int(spanFirst)), index(int(spanLast)));
            spanFirst = -1;
            replaceRow(row, rows[i], continuation);
            continue;
        }
        if (!gapMoved && sameBlock(m_blocks[row], rows[i])) continue;
        m_blocks[row] = rows[i];
        m_continues[row] = continuation;
        changedRow(row);
    }
    if (spanFirst >= 0) Q_EMIT dataChanged(index(int(spanFirst)), index(int(spanLast)));
    if (rescaled && common > 0) Q_EMIT dataChanged(index(0), index(int(common - 1)), {GapRole});
    if (size > m_blocks.size()) {
        // Kept rows are all below the end, so the new ones are the last of `rows`.
        const qsizetype from = rows.size() - (size - m_blocks.size());
        beginInsertRows(QModelIndex(), int(m_blocks.size()), int(size - 1));
        m_continues.append(continues.mid(from));
        m_blocks.append(rows.mid(from));
        endInsertRows();
    } else if (size < m_blocks.size()) {
        beginRemoveRows(QModelIndex(), int(size), int(m_blocks.size() - 1));
        m_blocks.resize(size);
        m_continues.resize(size);
        endRemoveRows();
    }
}

namespace {
QList<AssistantMessageBodyState*>& bodies()
{
    // Never destroyed: a body may outlive the statics at exit.
    static auto* list = new QList<AssistantMessageBodyState*>;
    return *list;
}

MessageBlocksModel::Rows& lastStreamedRows()
{
    static MessageBlocksModel::Rows rows;
    return rows;
}
} // namespace

AssistantMessageBodyState::AssistantMessageBodyState(QObject* parent) : QObject(parent), m_blocks(this)
{
    bodies().append(this);
}

AssistantMessageBodyState::~AssistantMessageBodyState()
{
    bodies().removeOne(this);
    if (m_streamKey != 0 && m_blocks.rowCount() > 0) lastStreamedRows() = m_blocks.heldRows();
}

MessageBlocksModel::Rows AssistantMessageBodyState::streamedRows() const
{
    const AssistantMessageBodyState* live = nullptr;
    for (const AssistantMessageBodyState* body : bodies())
        if (body != this && body->m_streamKey != 0 &&
            (!live || body->m_blocks.rowCount() > live->m_blocks.rowCount()))
            live = body;
    if (live && live->m_blocks.rowCount() > 0) return live->m_blocks.heldRows();
    // Taken once: the rows are not held longer than the row that shows them.
    return std::exchange(lastStreamedRows(), {});
}

double AssistantMessageBodyState::scale(double fontSize) { return std::clamp(fontSize / 14.0, 0.75, 1.5); }

void AssistantMessageBodyState::setContent(const QString& content)
{
    if (content == m_content) return;
    m_content = content;
    Q_EMIT contentChanged();
    update();
}

void AssistantMessageBodyState::setStreaming(bool streaming)
{
    if (streaming == m_streaming) return;
    m_streaming = streaming;
    Q_EMIT streamingChanged();
    update();
}

void AssistantMessageBodyState::setFontSize(double size)
{
    if (size == m_fontSize) return;
    m_fontSize = size;
    Q_EMIT fontSizeChanged();
    update();
}

QObject* AssistantMessageBodyState::stream() const { return m_stream; }

void AssistantMessageBodyState::setStream(QObject* stream)
{
    auto* working = qobject_cast<WorkingState*>(stream);
    if (working == m_stream) return;
    disconnect(m_streamConnection);
    m_stream = working;
    m_streamKey = 0;
    if (m_stream)
        m_streamConnection = connect(m_stream, &WorkingState::contentChanged, this, &AssistantMessageBodyState::update);
    Q_EMIT streamChanged();
    update();
}

void AssistantMessageBodyState::updateFromStream()
{
    const quint64 key = m_stream->remainderKey();
    // Rows made for another text are all compared again.
    if (key != m_streamKey) {
        m_streamKey = key;
        m_streamSettled = 0;
        m_blocks.forgetTail();
    }
    // A view of the display's own text: only what arrived is read, and nothing of it is held
    // here but the rows' pieces.
    const StreamingMessageBlockCache::Tail tail = m_streamCache.extend(key, m_stream->remainderView(), m_streamSettled);
    m_blocks.applyTail(tail.first, tail.blocks, scale(m_fontSize), tail.open, tail.openStart);
    m_streamSettled = m_streamCache.settled();
}

void AssistantMessageBodyState::update()
{
    if (creating()) return;
    if (m_streaming && m_stream) {
        updateFromStream();
        return;
    }
    if (m_streamKey != 0) m_streamCache.clear();
    m_streamKey = 0;
    const quint64 generation = ++m_rowsGeneration;
    if (m_streaming || m_content.size() <= longText) {
        const QList<MessageBlock> blocks = m_streaming ? StreamingMessageBlockCache::shared().blocks(m_content)
                                                       : MessageBlockCache::shared().blocks(m_content);
        m_blocks.apply(blocks, scale(m_fontSize));
        return;
    }
    // A long stored answer (a finished flood of text is hundreds of MB) is parsed and cut into
    // pieces on a worker; the rows held meanwhile stay until the new ones come.
    MessageBlocksModel::Rows held = m_blocks.heldRows();
    if (held.blocks.isEmpty()) held = streamedRows();
    QPointer<AssistantMessageBodyState> self(this);
    QThreadPool::globalInstance()->start([self, generation, text = m_content, held = std::move(held)] {
        auto rows = std::make_shared<const MessageBlocksModel::Rows>(
            MessageBlocksModel::rowsOfText(text, held));
        // The parse's copies of the text's long lines are freed by now; they go back before
        // the rows are shown, which makes layouts of their own.
        returnFreedMemory();
        postToMain([self, generation, rows] {
            if (self && self->m_rowsGeneration == generation && !self->m_streaming)
                self->m_blocks.applyRows(*rows, scale(self->m_fontSize));
        });
    });
}

MessageTextFormatter::MessageTextFormatter(QObject* parent) : QObject(parent) {}

void MessageTextFormatter::setDocument(QQuickTextDocument* document)
{
    if (document == m_document) return;
    m_document = document;
    Q_EMIT documentChanged();
    refill();
}

void MessageTextFormatter::setText(const QString& text)
{
    if (text == m_text) return;
    m_text = text;
    Q_EMIT textChanged();
    fill();
}

void MessageTextFormatter::setFormatted(bool formatted)
{
    if (formatted == m_formatted) return;
    m_formatted = formatted;
    Q_EMIT formattedChanged();
    refill();
}

void MessageTextFormatter::setLinkColor(const QColor& color)
{
    if (color == m_linkColor) return;
    m_linkColor = color;
    Q_EMIT linkColorChanged();
    refill();
}

void MessageTextFormatter::setCodeBackground(const QColor& color)
{
    if (color == m_codeBackground) return;
    m_codeBackground = color;
    Q_EMIT codeBackgroundChanged();
    refill();
}

void MessageTextFormatter::setLineSpacing(double spacing)
{
    if (spacing == m_lineSpacing) return;
    m_lineSpacing = spacing;
    Q_EMIT lineSpacingChanged();
    refill();
}

InlineText MessageTextFormatter::content() const
{
    return m_formatted ? MessageInlineCache::shared().text(m_text) : InlineText::plain(m_text);
}

namespace {
// A text view lays its document out again when it completes (it sets its base address then) and
// when it learns its width. Both are set before the text goes in, so the text is laid out once.
void prepareForView(const QQuickTextDocument& handle, QTextDocument& document)
{
    const auto* view = qobject_cast<const QQuickItem*>(handle.parent());
    if (!view) return;
    if (const QQmlContext* context = qmlContext(view)) {
        const QUrl base = context->resolvedUrl(view->property("baseUrl").toUrl());
        if (document.baseUrl() != base) document.setBaseUrl(base);
    }
    const double width = view->width() - view->property("leftPadding").toDouble() -
                         view->property("rightPadding").toDouble();
    if (width > 0 && document.textWidth() != width) document.setTextWidth(width);
}
} // namespace

void MessageTextFormatter::refill()
{
    m_filledDocument = nullptr;
    fill();
}

// A streaming text only grows: what arrived goes in at the end, so the work per update follows
// the update, not the answer, and only the last paragraph of the document is laid out again.
bool MessageTextFormatter::append(QTextDocument& document, const InlineText& shown)
{
    if (m_filledDocument != &document || !m_filled.runs.isEmpty() || !shown.runs.isEmpty()) return false;
    if (document.characterCount() != m_filledLength) return false; // changed behind our back
    if (shown.text.size() < m_filled.text.size() || !shown.text.startsWith(m_filled.text)) return false;
    if (shown.text.size() == m_filled.text.size()) return true;
    // The document makes one break of "\r\n": a pair cut in two must go in whole.
    if (m_filled.text.endsWith(u'\r') && shown.text.at(m_filled.text.size()) == u'\n') return false;
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    const int start = cursor.position();
    cursor.beginEditBlock();
    cursor.insertText(QStringView(shown.text).mid(m_filled.text.size()).toString());
    if (m_lineSpacing > 0) {
        QTextBlockFormat spacing;
        spacing.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.setPosition(start, QTextCursor::KeepAnchor);
        cursor.mergeBlockFormat(spacing);
    }
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
    m_filledLength = document.characterCount();
    return true;
}

void MessageTextFormatter::fill()
{
    if (creating()) return;
    if (!m_document || !m_document->textDocument()) return;
    QTextDocument* document = m_document->textDocument();
    prepareForView(*m_document, *document);
    InlineText shown = content();
    if (append(*document, shown)) {
        m_filled = std::move(shown);
        return;
    }
    // The text and its formats go in as one edit, so the document is laid out once, not once
    // for the plain text and again for the formats.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.insertText(shown.text);
    if (m_lineSpacing > 0) {
        QTextBlockFormat spacing;
        spacing.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.select(QTextCursor::Document);
        cursor.mergeBlockFormat(spacing);
    }
    static const QString codeFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    for (const InlineRun& run : shown.runs) {
        cursor.setPosition(int(run.start));
        cursor.setPosition(int(run.start + run.length), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        if (run.strong) format.setFontWeight(QFont::DemiBold);
        if (run.emphasis) format.setFontItalic(true);
        if (run.strikethrough) format.setFontStrikeOut(true);
        if (run.code) {
            format.setFontFamilies({codeFamily});
            if (m_codeBackground.isValid()) format.setBackground(m_codeBackground);
        }
        if (!run.link.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(run.link);
            format.setFontUnderline(true);
            if (m_linkColor.isValid()) format.setForeground(m_linkColor);
        }
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
    document->setUndoRedoEnabled(undo);
    m_filledDocument = document;
    m_filledLength = document->characterCount();
    m_filled = std::move(shown);
}
