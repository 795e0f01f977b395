/*
 * Draws a terminal session's screen and turns keys, mouse and wheel into calls on that session.
 * Text is not kept here: painting, copying and word selection read it through withScreen(), while
 * screenChanged() decides which rows need repainting. Lines are numbered through scrollback and
 * screen together, so the selection, the cursor and the first visible line can be compared
 * directly, and m_scrollOffset counts lines back from the bottom. Selection columns are boundaries
 * between cells, with an exclusive end. Size travels the other way: a new geometry or session goes
 * through applyGrid(), which resizes the session to the whole cells that fit.
 */
#include "code/terminal/TerminalView.h"

#include "runtime/terminal/TerminalSession.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleHints>
#include <algorithm>
#include <cmath>
#include <vterm_keycodes.h>

namespace {
constexpr int wheelLines = 3;

// Only Shift, Alt and Ctrl are carried over; other modifiers, such as Meta, are dropped.
int vtermModifiers(Qt::KeyboardModifiers modifiers)
{
    int result = 0;
    if (modifiers & Qt::ShiftModifier) result |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier) result |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier) result |= VTERM_MOD_CTRL;
    return result;
}

// VTERM_KEY_NONE tells keyPressEvent() to treat the key as a character instead.
int vtermKey(int key)
{
    switch (key) {
    case Qt::Key_Return: return VTERM_KEY_ENTER;
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab: return VTERM_KEY_TAB;
    // Qt reports Shift+Tab as a key of its own. It becomes a plain Tab here, and keyPressEvent()
    // adds the Shift flag again.
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    // Qt numbers the function keys consecutively, so the distance from F1 gives the number: F3 is
    // 2 steps away and becomes function key 3.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1);
    return VTERM_KEY_NONE;
}

bool isLetter(int key)
{
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}

// Decides where a double click stops. The punctuation in the list keeps paths, addresses and host
// names in one piece.
bool isWordCharacter(char32_t ch)
{
    if (ch == 0) return false;
    const QString text = QString::fromUcs4(&ch, 1);
    // A character above 0xffff becomes two surrogates, and the first is no letter by itself, so
    // such characters are accepted as a group by the last test.
    return text.at(0).isLetterOrNumber() || QStringLiteral("_-./~:@").contains(text.at(0)) || ch > 0xffff;
}
} // namespace

TerminalView::TerminalView(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemAcceptsInputMethod, false);
    setFlag(ItemIsFocusScope, false);
    setActiveFocusOnTab(true);
    // Qt delivers presses only for the buttons named here; middle is needed for pasting and right
    // for programs that take the mouse.
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton | Qt::RightButton);
    // Promises that painting leaves no pixel uncovered, which paint() keeps by filling its whole
    // clip first.
    setOpaquePainting(true);
    setFillColor(m_background);
}

QFont TerminalView::terminalFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setStyleHint(QFont::TypeWriter);
    // A run of cells is drawn as one string, so kerning between its letters would push them off
    // their columns.
    font.setKerning(false);
    return font;
}

// Measured once and kept for the whole run, so a later change of the system font does not reach
// it. Both sides are at least 1 because other methods divide by them, and the height is rounded up
// so that rows begin on whole pixels.
QSizeF TerminalView::cellSize()
{
    static const QSizeF size = [] {
        const QFontMetricsF metrics(terminalFont());
        return QSizeF(std::max(1.0, metrics.horizontalAdvance(QLatin1Char('M'))), std::max(1.0, std::ceil(metrics.height())));
    }();
    return size;
}

// Fractions are cut off, so only whole cells count: with cells of 7 by 15, an area of 810 by 607
// gives 115 columns and 40 rows. The width of the result is columns and the height is rows.
QSize TerminalView::gridFor(QSizeF size)
{
    const QSizeF cell = cellSize();
    return {std::clamp(int(size.width() / cell.width()), 1, TerminalEmulator::maximumDimension),
            std::clamp(int(size.height() / cell.height()), 1, TerminalEmulator::maximumDimension)};
}

QObject* TerminalView::session() const
{
    return m_session;
}

void TerminalView::setSession(QObject* object)
{
    // An object of another type casts to null, so it detaches the current session just as null
    // does.
    auto* session = qobject_cast<TerminalSession*>(object);
    if (session == m_session) return;
    if (m_session) disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    // Offset and selection are positions in the former session's lines and mean nothing in the
    // next one.
    m_scrollOffset = 0;
    m_selectionStart = m_selectionEnd = {};
    if (m_session) {
        connect(m_session, &TerminalSession::screenChanged, this, &TerminalView::screenChanged);
        connect(m_session, &QObject::destroyed, this, [this] { updateAll(); });
        // Sets the baseline for screenChanged(). Starting from another count, lines that were
        // already there would be taken for new output and would move a view that is scrolled back.
        m_lastLineCount = m_session->withScreen([](const TerminalEmulator& e) { return e.lineCount(); });
        applyGrid();
    }
    Q_EMIT sessionChanged();
    updateAll();
}

void TerminalView::setForeground(const QColor& color)
{
    if (color == m_foreground) return;
    m_foreground = color;
    Q_EMIT colorsChanged();
    updateAll();
}

void TerminalView::setBackground(const QColor& color)
{
    if (color == m_background) return;
    m_background = color;
    setFillColor(color);
    Q_EMIT colorsChanged();
    updateAll();
}

void TerminalView::setSelectionColor(const QColor& color)
{
    if (color == m_selectionColor) return;
    m_selectionColor = color;
    Q_EMIT colorsChanged();
    updateAll();
}

void TerminalView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A mere move keeps the grid as it is.
    if (newGeometry.size() != oldGeometry.size()) applyGrid();
}

void TerminalView::applyGrid()
{
    // Without an area there is no grid to compute; the last one stays, and the session is not
    // squeezed to one cell while the item is being laid out.
    if (width() <= 0 || height() <= 0) return;
    const QSize grid = gridFor(size());
    const bool changed = grid != m_grid;
    m_grid = grid;
    if (m_session) {
        // Compared with the session's own size and not with m_grid, since a newly set session may
        // differ even when the view has not changed.
        const QSize current = m_session->withScreen([](const TerminalEmulator& e) { return QSize(e.columns(), e.rows()); });
        // resize() is given rows first, the reverse of QSize's width and height.
        if (current != grid) m_session->resize(grid.height(), grid.width());
    }
    if (changed) Q_EMIT gridChanged();
    updateAll();
}

void TerminalView::screenChanged()
{
    if (!m_session) return;
    const int lineCount = m_session->withScreen([](const TerminalEmulator& e) { return e.lineCount(); });
    // Growth of scrollback and screen together since the last signal. From 100 to 103 lines, a
    // view scrolled back by 10 goes to 13 and so keeps showing the same text.
    const int added = lineCount - m_lastLineCount;
    m_lastLineCount = lineCount;
    const std::vector<bool> dirty = m_session->takeDirtyRows();
    // Scrolled back, the shown lines stay where they are while output arrives.
    if (m_scrollOffset > 0 && added > 0) {
        // When the offset is already at its maximum this changes nothing and asks for no repaint,
        // hence the explicit updateAll() after it.
        setScrollOffset(m_scrollOffset + added);
        updateAll();
        return;
    }
    if (m_scrollOffset > 0) {
        updateAll();
        return;
    }
    // Only the rows that changed are painted again; a scroll marks them all. A whole repaint on
    // its way covers them: asking for rows now would narrow it to those rows.
    if (m_wholeUpdatePending) return;
    const qreal rowHeight = cellSize().height();
    int first = -1;
    // Joins neighbouring dirty rows into one rectangle. The loop goes one step past the end, where
    // isDirty is false, so that a run reaching the last row is closed too. With rows 2 and 3
    // dirty, first is 2 and row 4 closes the run as a rectangle two rows high.
    for (int row = 0; row <= int(dirty.size()); ++row) {
        const bool isDirty = row < int(dirty.size()) && dirty[size_t(row)];
        if (isDirty && first < 0) first = row;
        if (!isDirty && first >= 0) {
            update(QRectF(0, first * rowHeight, width(), (row - first) * rowHeight).toAlignedRect());
            first = -1;
        }
    }
}

int TerminalView::firstVisibleLine(const TerminalEmulator& e) const
{
    return std::max(0, e.lineCount() - e.rows() - m_scrollOffset);
}

void TerminalView::setScrollOffset(int offset)
{
    int maximum = 0;
    if (m_session) maximum = m_session->withScreen([](const TerminalEmulator& e) { return e.scrollbackCount(); });
    // 0 follows the newest output and the scrollback count shows the oldest line. Without a
    // session only 0 is possible, so callers may pass any sum.
    offset = std::clamp(offset, 0, maximum);
    if (offset == m_scrollOffset) return;
    m_scrollOffset = offset;
    Q_EMIT scrollOffsetChanged();
    updateAll();
}

void TerminalView::scrollToBottom()
{
    setScrollOffset(0);
}

void TerminalView::scrollLines(int lines)
{
    setScrollOffset(m_scrollOffset + lines);
}

// The foreground flag matters only for the default colour, which stands for a different view
// colour in text than behind it.
QColor TerminalView::resolve(TerminalEmulator::Color color, bool foreground) const
{
    switch (color.kind()) {
    case TerminalEmulator::Color::defaultColor: return foreground ? m_foreground : m_background;
    case TerminalEmulator::Color::indexed: return QColor::fromRgb(TerminalEmulator::indexedRgb(color.index()));
    case TerminalEmulator::Color::rgb: return QColor::fromRgb(color.rgbValue());
    }
    return m_foreground;
}

void TerminalView::updateAll()
{
    // Stays set until paint() has covered the whole item, and keeps screenChanged() from asking
    // for single rows meanwhile.
    m_wholeUpdatePending = true;
    update();
}

void TerminalView::releaseResources()
{
    QQuickPaintedItem::releaseResources();
    // The next texture starts blank.
    m_wholeUpdatePending = true;
}

void TerminalView::paint(QPainter* painter)
{
    const QSizeF cell = cellSize();
    // An empty clip is taken as the whole item.
    const QRectF clip = painter->clipBoundingRect().isEmpty() ? boundingRect() : painter->clipBoundingRect();
    if (clip.contains(boundingRect())) m_wholeUpdatePending = false;
    // Below the last whole row too: the part of a row that does not fit.
    painter->fillRect(clip, m_background);
    if (!m_session) return;
    // The first row is rounded down and the end up, so rows cut by the clip are drawn in full.
    // With rows 15 high, a clip from 30 to 60 gives 2 and 4, which means rows 2 and 3.
    const int firstRow = std::max(0, int(clip.top() / cell.height()));
    const int lastRow = int(std::ceil(clip.bottom() / cell.height()));

    // The rows to draw, copied under the lock so the reader thread waits as little as possible.
    struct Snapshot {
        std::vector<TerminalEmulator::Line> lines;
        int firstLine = 0;
        TerminalEmulator::Cursor cursor;
        int cursorLine = 0;
        bool reverse = false;
    };
    const Snapshot snapshot = m_session->withScreen([&](const TerminalEmulator& e) {
        Snapshot s;
        s.firstLine = firstVisibleLine(e) + firstRow;
        // The end is exclusive and stops at the screen's row count, since the strip below the last
        // whole row has no line to show.
        const int end = std::min(e.lineCount(), firstVisibleLine(e) + std::min(lastRow, e.rows()));
        for (int line = s.firstLine; line < end; ++line) s.lines.push_back(e.line(line));
        s.cursor = e.cursor();
        s.cursorLine = e.scrollbackCount() + s.cursor.row;
        s.reverse = e.reverseVideo();
        return s;
    });

    const QFont font = terminalFont();
    QFont boldFont = font;
    boldFont.setBold(true);
    const qreal ascent = QFontMetricsF(font).ascent();
    // A drag may run upwards or to the left, so the two ends are put in order before use.
    const Point selectionFrom = std::min(m_selectionStart, m_selectionEnd);
    const Point selectionTo = std::max(m_selectionStart, m_selectionEnd);
    const bool selection = m_selectionStart != m_selectionEnd;
    painter->setRenderHint(QPainter::TextAntialiasing, true);

    for (size_t index = 0; index < snapshot.lines.size(); ++index) {
        const TerminalEmulator::Line& line = snapshot.lines[index];
        const int lineNumber = snapshot.firstLine + int(index);
        // Follows the row in the view, while lineNumber follows the text; the two differ by the
        // first visible line.
        const qreal y = (firstRow + int(index)) * cell.height();
        const int columns = int(line.cells.size());
        int column = 0;
        // Attribute runs: neighbouring cells of one pen share a background and one text draw.
        while (column < columns) {
            const TerminalEmulator::Cell& first = line.cells[size_t(column)];
            int end = column;
            QString text;
            bool single = false;
            while (end < columns) {
                const TerminalEmulator::Cell& cell = line.cells[size_t(end)];
                if (cell.fg != first.fg || cell.bg != first.bg || cell.attributes != first.attributes) break;
                // Wide characters and clusters are placed on their own columns.
                const bool alone = cell.width == 2 || (!line.clusters.empty() && line.cellText(end).size() > 1);
                // Closes the current run before this cell, which then opens the next run by
                // itself.
                if (alone && end > column) break;
                if (!line.covered(end)) {
                    const std::u32string chars = line.cellText(end);
                    // An empty cell still adds a space, or the rest of the run would slide to the
                    // left.
                    text += chars.empty() ? QStringLiteral(" ") : QString::fromStdU32String(chars);
                }
                ++end;
                if (alone) {
                    // Also steps over the zero-width cell behind a wide character, so that runRect
                    // spans both columns.
                    if (end < columns && line.cells[size_t(end)].width == 0) ++end;
                    single = true;
                    break;
                }
            }
            bool reverse = (first.attributes & TerminalEmulator::reverse) != 0;
            // A reversed cell on a reversed screen is back to its normal colours.
            if (snapshot.reverse) reverse = !reverse;
            QColor fg = resolve(first.fg, true);
            QColor bg = resolve(first.bg, false);
            if (reverse) std::swap(fg, bg);
            const QRectF runRect(column * cell.width(), y, (end - column) * cell.width(), cell.height());
            // The clip is already filled with this colour, so only other backgrounds cost a fill.
            if (bg != m_background) painter->fillRect(runRect, bg);
            // Concealed text still gets its background, just no characters.
            if (!(first.attributes & TerminalEmulator::conceal) && !text.trimmed().isEmpty()) {
                QFont runFont = (first.attributes & TerminalEmulator::bold) ? boldFont : font;
                runFont.setItalic(first.attributes & TerminalEmulator::italic);
                runFont.setUnderline(first.attributes & TerminalEmulator::underline);
                runFont.setStrikeOut(first.attributes & TerminalEmulator::strike);
                painter->setFont(runFont);
                painter->setPen(fg);
                // Centred in its own cells and free to overhang them, since the glyph may come
                // from a font with another advance.
                if (single) painter->drawText(runRect, Qt::AlignCenter | Qt::TextDontClip, text);
                else painter->drawText(QPointF(runRect.left(), y + ascent), text);
            }
            column = end;
        }
        if (selection && lineNumber >= selectionFrom.line && lineNumber <= selectionTo.line) {
            const int from = lineNumber == selectionFrom.line ? selectionFrom.column : 0;
            const int to = lineNumber == selectionTo.line ? selectionTo.column : m_grid.width();
            if (to > from)
                painter->fillRect(QRectF(from * cell.width(), y, (to - from) * cell.width(), cell.height()), m_selectionColor);
        }
        // Focus shows as a translucent block, its absence as an outline. The half-pixel inset
        // keeps the outline inside its cell, so a repaint of that row erases it completely.
        if (lineNumber == snapshot.cursorLine && snapshot.cursor.visible) {
            const QRectF cursorRect(snapshot.cursor.column * cell.width(), y, cell.width(), cell.height());
            QColor color = m_foreground;
            if (hasActiveFocus()) {
                color.setAlphaF(0.55);
                painter->fillRect(cursorRect, color);
            } else {
                painter->setPen(color);
                painter->setBrush(Qt::NoBrush);
                painter->drawRect(cursorRect.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }
    }
}

// Here and on focus out a repaint is needed because the cursor changes its shape.
void TerminalView::focusInEvent(QFocusEvent* event)
{
    QQuickPaintedItem::focusInEvent(event);
    updateAll();
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QQuickPaintedItem::focusOutEvent(event);
    updateAll();
}

bool TerminalView::event(QEvent* event)
{
    // Focused, the shell gets every Ctrl+letter (Ctrl+K, Ctrl+N…) before the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary press instead of running
        // a shortcut. Only the Ctrl bit is tested, so Ctrl+Shift+C and Ctrl+Shift+V get through to
        // keyPressEvent() as well.
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & Qt::ControlModifier) && isLetter(key->key())) {
            event->accept();
            return true;
        }
    }
    return QQuickPaintedItem::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is removed so that the exact comparisons below also hold for keypad keys.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_C) {
        copySelection();
        return;
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_V) {
        pasteClipboard();
        return;
    }
    if (modifiers == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One row less than a full page, so that a line of the old page stays in sight.
        const int page = std::max(1, m_grid.height() - 1);
        scrollLines(key == Qt::Key_PageUp ? page : -page);
        return;
    }
    if (!m_session) {
        event->ignore();
        return;
    }
    int mods = vtermModifiers(modifiers);
    if (key == Qt::Key_Backtab) mods |= VTERM_MOD_SHIFT;
    bool sent = false;
    // Special keys go first: Return or Tab also carry text, and that text would be dropped as a
    // control character further down.
    if (const int special = vtermKey(key); special != VTERM_KEY_NONE) {
        m_session->sendKey(special, mods);
        sent = true;
    } else if ((modifiers & Qt::ControlModifier) && isLetter(key)) {
        // The letter is rebuilt from the key code, as the event's text may already be a control
        // code. Ctrl+C sends 'c' with the Ctrl flag.
        m_session->sendCharacter(char32_t(U'a' + (key - Qt::Key_A)), mods);
        sent = true;
    } else if ((modifiers & Qt::ControlModifier) && key >= 0x20 && key < 0x7f) {
        // Ctrl+Space, Ctrl+[, Ctrl+] … as the key's own character.
        m_session->sendCharacter(char32_t(QChar(key).toLower().unicode()), mods);
        sent = true;
    } else if (!event->text().isEmpty()) {
        for (const char32_t ch : event->text().toUcs4()) {
            // Control characters other than Escape are left out of typed text.
            if (ch < 0x20 && ch != 0x1b) continue;
            // Shift is already part of the character, as in 'A', and would otherwise be counted
            // twice.
            m_session->sendCharacter(ch, mods & ~VTERM_MOD_SHIFT);
            sent = true;
        }
    }
    if (!sent) {
        event->ignore();
        return;
    }
    // Reached only when something was sent, so a lone modifier key neither clears the selection
    // nor leaves the scrolled-back position.
    clearSelection();
    scrollToBottom();
}

void TerminalView::copySelection()
{
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it held.
    if (text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
}

void TerminalView::pasteClipboard()
{
    if (!m_session) return;
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return;
    m_session->paste(text);
    scrollToBottom();
}

QString TerminalView::selectedText() const
{
    if (!m_session || m_selectionStart == m_selectionEnd) return {};
    const Point from = std::min(m_selectionStart, m_selectionEnd);
    const Point to = std::max(m_selectionStart, m_selectionEnd);
    return m_session->withScreen([&](const TerminalEmulator& e) {
        QStringList lines;
        // For a selection from (3, 5) to (5, 2) the calls are text(5, -1), text(0, -1) and text(0,
        // 2). The second bound stops at the lines that still exist.
        for (int line = from.line; line <= to.line && line < e.lineCount(); ++line) {
            const int start = line == from.line ? from.column : 0;
            const int end = line == to.line ? to.column : -1;
            lines << e.line(line).text(start, end);
        }
        return lines.join(u'\n');
    });
}

QString TerminalView::visibleText() const
{
    if (!m_session) return {};
    return m_session->withScreen([&](const TerminalEmulator& e) {
        QStringList lines;
        const int first = firstVisibleLine(e);
        for (int line = first; line < std::min(e.lineCount(), first + e.rows()); ++line) lines << e.line(line).text();
        return lines.join(u'\n');
    });
}

TerminalView::Point TerminalView::pointAt(QPointF position) const
{
    const QSizeF cell = cellSize();
    const int row = std::clamp(int(position.y() / cell.height()), 0, m_grid.height() - 1);
    // Rounds to the nearest boundary between cells, so the result may equal the column count, one
    // past the last cell. With cells 7 wide, x = 10 gives column 1 and x = 11 gives column 2.
    // Points outside the item stick to its edge.
    const int column = std::clamp(int(std::lround(position.x() / cell.width())), 0, m_grid.width());
    const int first = m_session ? m_session->withScreen([&](const TerminalEmulator& e) { return firstVisibleLine(e); }) : 0;
    return {first + row, column};
}

void TerminalView::clearSelection()
{
    if (m_selectionStart == m_selectionEnd && !m_selecting) return;
    m_selectionStart = m_selectionEnd = {};
    m_selecting = false;
    Q_EMIT selectionChanged();
    updateAll();
}

// Grows from the clicked boundary in both directions while word characters follow. In "cd
// /usr/lib" column 5 gives 3 to 11, and column 2, right behind "cd", gives 0 to 2. The caller
// emits selectionChanged().
void TerminalView::selectWord(Point point)
{
    if (!m_session) return;
    m_session->withScreen([&](const TerminalEmulator& e) {
        if (point.line >= e.lineCount()) return 0;
        const auto& cells = e.line(point.line).cells;
        int from = std::min(point.column, int(cells.size()) - 1);
        int to = from;
        while (from > 0 && isWordCharacter(cells[size_t(from - 1)].ch)) --from;
        while (to < int(cells.size()) && isWordCharacter(cells[size_t(to)].ch)) ++to;
        m_selectionStart = {point.line, from};
        m_selectionEnd = {point.line, std::max(to, from)};
        return 0;
    });
}

void TerminalView::selectLine(Point point)
{
    m_selectionStart = {point.line, 0};
    m_selectionEnd = {point.line, m_grid.width()};
}

bool TerminalView::reportsMouse() const
{
    return m_session
           && m_session->withScreen([](const TerminalEmulator& e) { return e.mouseMode(); }) != TerminalEmulator::MouseMode::none;
}

// Needs a session, which its callers check first.
void TerminalView::reportMouse(QMouseEvent* event, bool pressed, bool moved)
{
    const QSizeF cell = cellSize();
    const int row = std::clamp(int(event->position().y() / cell.height()), 0, m_grid.height() - 1);
    // Cuts down to the cell under the pointer, where pointAt() rounds to a boundary, and so stays
    // below the column count.
    const int column = std::clamp(int(event->position().x() / cell.width()), 0, m_grid.width() - 1);
    const int mods = vtermModifiers(event->modifiers());
    // The position goes first, so that a press or release is reported where it happened.
    m_session->mouseMove(row, column, mods);
    // A move event has no button of its own, and the mapping below would turn that into 3.
    if (moved) return;
    const int button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::MiddleButton ? 2 : 3;
    m_session->mouseButton(button, pressed, mods);
}

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    forceActiveFocus(Qt::MouseFocusReason);
    // Shift keeps selection and paste for the user while a program takes the mouse.
    if (reportsMouse() && !(event->modifiers() & Qt::ShiftModifier)) {
        reportMouse(event, true, false);
        // Binds the following moves and the release to the program, even if Shift is pressed or
        // the mouse mode ends in between.
        m_pressedButton = event->button();
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        if (!m_session) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The primary selection comes first where the platform has one; the ordinary clipboard
        // stands in when it is empty.
        QString text = clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : QString();
        if (text.isEmpty()) text = clipboard->text();
        if (!text.isEmpty()) m_session->paste(text);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A click continues the series only if it comes soon enough and within 4 pixels of the last
    // one; otherwise counting restarts at 1. The second click takes a word, the third and later
    // ones the line.
    const bool near = m_lastClick.isValid() && m_lastClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
                      && QLineF(m_lastClickPosition, event->position()).length() < 4;
    m_clickCount = near ? m_clickCount + 1 : 1;
    m_lastClick.start();
    m_lastClickPosition = event->position();
    const Point point = pointAt(event->position());
    if (m_clickCount == 2) selectWord(point);
    else if (m_clickCount >= 3) selectLine(point);
    else m_selectionStart = m_selectionEnd = point;
    // Only a single click starts a drag, so a small movement after a double click does not replace
    // the chosen word.
    m_selecting = m_clickCount == 1;
    Q_EMIT selectionChanged();
    updateAll();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press came before it and was counted: words and lines are chosen there.
    event->accept();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressedButton) {
        if (m_session) reportMouse(event, true, true);
        return;
    }
    if (!m_selecting) return;
    // Only the end moves; the start stays where the button went down, even when the drag passes
    // above it.
    m_selectionEnd = pointAt(event->position());
    Q_EMIT selectionChanged();
    updateAll();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressedButton) {
        if (m_session) reportMouse(event, false, false);
        m_pressedButton = 0;
        return;
    }
    m_selecting = false;
    // The selection is also the primary selection, for a middle click elsewhere.
    if (QGuiApplication::clipboard()->supportsSelection() && m_selectionStart != m_selectionEnd)
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    Q_EMIT selectionChanged();
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    // Qt counts 120 units to a wheel notch: 240 gives 2 steps, which scroll 6 lines back. Less
    // than a notch gives 0 and is left to the item underneath.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->ignore();
        return;
    }
    if (reportsMouse()) {
        const int mods = vtermModifiers(event->modifiers());
        // To a program the wheel is a pair of buttons, 4 for up and 5 for down, pressed once for
        // each step.
        for (int i = 0; i < std::abs(steps); ++i) m_session->mouseButton(steps > 0 ? 4 : 5, true, mods);
        return;
    }
    scrollLines(steps * wheelLines);
}
