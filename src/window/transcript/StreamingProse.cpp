/*
 * Keeps a growing paragraph as a list of finished pieces plus a live tail that starts at m_cut.
 * The setters store the new value, announce what changed and then call split(), which reads line
 * positions from the tail view's own document and moves all but the last few lines into the pieces
 * model. Each cut changes the tail, so the view has to take the new one before the next cut can be
 * measured. restart() undoes all cuts when the wrapping they relied on no longer holds.
 */
#include "window/transcript/StreamingProse.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

int StreamingPiecesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_pieces.size());
}

QVariant StreamingPiecesModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return role == TextRole ? QVariant(m_pieces.at(index.row())) : QVariant();
}

QHash<int, QByteArray> StreamingPiecesModel::roleNames() const { return {{TextRole, "piece"}}; }

void StreamingPiecesModel::append(const QString& piece)
{
    beginInsertRows(QModelIndex(), int(m_pieces.size()), int(m_pieces.size()));
    m_pieces.append(piece);
    endInsertRows();
}

void StreamingPiecesModel::clear()
{
    if (m_pieces.isEmpty()) return;
    beginResetModel();
    m_pieces.clear();
    endResetModel();
}

StreamingProseState::StreamingProseState(QObject* parent) : QObject(parent), m_pieces(this)
{
    // One step per turn of the event loop lets the view take and lay out the shortened tail before
    // split() measures it again.
    m_step.setSingleShot(true);
    m_step.setInterval(0);
    connect(&m_step, &QTimer::timeout, this, [this] { split(); });
}

void StreamingProseState::setTailLimit(int characters)
{
    characters = std::max(characters, 16);
    if (characters == m_tailLimit) return;
    m_tailLimit = characters;
    Q_EMIT tailLimitChanged();
    // tail() depends on the limit, so the view is told before split() measures; existing pieces
    // stay valid.
    Q_EMIT tailChanged();
    split();
}

void StreamingProseState::setText(const QString& text)
{
    if (text.size() == m_text.size() && text == m_text) return;
    // Pieces survive as long as the text before the cut is unchanged. With a cut at 100, an edit
    // at 120 touches only the tail, while an edit at 50 discards every piece.
    const bool extends =
        text.size() >= m_cut && QStringView(text).left(m_cut) == QStringView(m_text).left(m_cut);
    m_text = text;
    if (!extends) {
        m_cut = 0;
        m_pieces.clear();
    }
    Q_EMIT textChanged();
    Q_EMIT tailChanged();
    split();
}

void StreamingProseState::setDocument(QQuickTextDocument* document)
{
    if (document == m_document) return;
    m_document = document;
    Q_EMIT documentChanged();
    split();
}

void StreamingProseState::setLineBudget(int lines)
{
    // At least one line more than is kept, so going over the budget always leaves lines to move.
    lines = std::max(lines, keptLines + 1);
    if (lines == m_lineBudget) return;
    m_lineBudget = lines;
    Q_EMIT lineBudgetChanged();
    split();
}

void StreamingProseState::restart()
{
    // Nothing has been cut, so the tail already starts at the beginning and needs no change
    // signal.
    if (m_cut == 0) {
        split();
        return;
    }
    m_cut = 0;
    m_pieces.clear();
    Q_EMIT tailChanged();
    split();
}

void StreamingProseState::refresh()
{
    // Without a cut there is no recorded width or font to compare with.
    if (m_cut == 0 || !m_document || !m_document->textDocument()) return;
    const QTextDocument* document = m_document->textDocument();
    if (document->textWidth() != m_cutWidth || document->defaultFont() != m_cutFont) restart();
}

namespace {
// How the document splits plain text into blocks: "\r\n" is one break.
qsizetype separatorLength(QStringView text, qsizetype at)
{
    if (at >= text.size()) return 0;
    const QChar c = text[at];
    if (c == u'\r') return at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
    if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1)) return 1;
    return 0;
}
} // namespace

// Counts the laid-out lines first, then walks the blocks to the one holding the cut line. Whenever
// document and tail disagree it returns with nothing changed, leaving the cut to a later call.
void StreamingProseState::split()
{
    if (!m_document) return;
    QTextDocument* document = m_document->textDocument();
    // Without a positive width the text has no wrapping to cut along.
    if (!document || document->textWidth() <= 0) return;
    const QStringView tail = QStringView(m_text).mid(m_cut, m_tailLimit);
    // characterCount() includes the final block's separator, hence the minus one. A shorter
    // document is still possible here, because "\r\n" counts as one character in it.
    if (document->characterCount() - 1 > tail.size()) return; // not filled with this tail yet
    document->documentLayout()->documentSize(); // lays out what is pending
    int total = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!block.layout()) return;
        total += block.layout()->lineCount();
    }
    const bool truncated = catchingUp();
    if (total <= (truncated ? keptLines : m_lineBudget)) return;

    // The line that becomes the tail's first, and where its block starts in the text.
    const int target = total - keptLines;
    int seen = 0;
    qsizetype blockStart = 0;
    qsizetype previousBreak = -1; // where the separator before the block starts
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const qsizetype length = block.length() - 1;
        const qsizetype end = blockStart + length;
        if (end > tail.size()) return;
        const qsizetype separator = separatorLength(tail, end);
        const bool last = !block.next().isValid();
        // The document must hold exactly this tail, block by block.
        if (last ? end != tail.size() : separator == 0) return;
        const int lines = block.layout()->lineCount();
        if (target < seen + lines) {
            const int line = target - seen;
            qsizetype pieceEnd = 0;
            qsizetype nextCut = 0;
            // The cut falls between two blocks. For "ab\ncd" cut before "cd", the piece ends at 2
            // and the tail resumes at 3.
            if (line == 0) {
                if (previousBreak < 0) return;
                pieceEnd = previousBreak; // the break itself goes with neither
                nextCut = blockStart;
            } else {
                if (tail.mid(blockStart, length) != block.text()) return;
                // textStart() counts from the block's start: a block at 10 whose line starts at 25
                // is cut at 35. A wrapped line has no separator to drop, so the tail resumes right
                // there.
                pieceEnd = blockStart + block.layout()->lineAt(line).textStart();
                nextCut = pieceEnd;
            }
            // Recorded with the first piece only; refresh() compares against these values.
            if (m_pieces.pieces().isEmpty()) {
                m_cutWidth = document->textWidth();
                m_cutFont = document->defaultFont();
            }
            m_pieces.append(tail.left(pieceEnd).toString());
            // nextCut is relative to the old tail, so it is added to the cut.
            m_cut += nextCut;
            Q_EMIT tailChanged();
            if (catchingUp()) m_step.start();
            return;
        }
        seen += lines;
        previousBreak = end;
        blockStart = end + separator;
    }
}
