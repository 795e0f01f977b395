#pragma once

#include "runtime/terminal/TerminalEmulator.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class TerminalSession;

// Draws a TerminalSession and types into it: rows of cells in the fixed-pitch font at 12 px,
// repainted at most once per frame and only where rows changed; keys become the bytes the
// program expects; selection by drag, double click (a word) and triple click (a line); copy and
// paste with Ctrl+Shift+C / Ctrl+Shift+V and the middle button; the wheel and Shift+PgUp/PgDn
// scroll back, any typed key returns to the bottom; mouse reports to programs that ask.
class TerminalView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QColor foreground READ foreground WRITE setForeground NOTIFY colorsChanged)
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY colorsChanged)
    Q_PROPERTY(int columns READ columns NOTIFY gridChanged)
    Q_PROPERTY(int rows READ rows NOTIFY gridChanged)
    Q_PROPERTY(int scrollOffset READ scrollOffset NOTIFY scrollOffsetChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)

public:
    explicit TerminalView(QQuickItem* parent = nullptr);

    static QFont terminalFont();
    static QSizeF cellSize();
    // Columns (width) and rows (height) that fit `size`, at least 1 × 1.
    static QSize gridFor(QSizeF size);

    QObject* session() const;
    void setSession(QObject* session);
    QColor foreground() const { return m_foreground; }
    void setForeground(const QColor& color);
    QColor background() const { return m_background; }
    void setBackground(const QColor& color);
    QColor selectionColor() const { return m_selectionColor; }
    void setSelectionColor(const QColor& color);
    int columns() const { return m_grid.width(); }
    int rows() const { return m_grid.height(); }
    int scrollOffset() const { return m_scrollOffset; }
    bool hasSelection() const { return m_selecting || m_selectionStart != m_selectionEnd; }

    Q_INVOKABLE void copySelection();
    Q_INVOKABLE void pasteClipboard();
    Q_INVOKABLE void scrollToBottom();
    Q_INVOKABLE void scrollLines(int lines);
    // The selected text, lines joined by line feeds.
    Q_INVOKABLE QString selectedText() const;
    // The text of the shown rows, for tests and accessibility.
    Q_INVOKABLE QString visibleText() const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sessionChanged();
    void colorsChanged();
    void gridChanged();
    void scrollOffsetChanged();
    void selectionChanged();

protected:
    bool event(QEvent* event) override;
    void releaseResources() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A place in the text: absolute line (scroll-back first) and column.
    struct Point {
        int line = 0;
        int column = 0;
        auto operator<=>(const Point&) const = default;
    };
    void screenChanged();
    // Repaints the whole item. A new texture (a new size or scene) starts transparent, which an
    // opaque item shows black: its first paint must be whole, not just the rows that changed.
    void updateAll();
    void applyGrid();
    Point pointAt(QPointF position) const;
    int firstVisibleLine(const TerminalEmulator& emulator) const;
    void setScrollOffset(int offset);
    void selectWord(Point point);
    void selectLine(Point point);
    void clearSelection();
    bool reportsMouse() const;
    void reportMouse(QMouseEvent* event, bool pressed, bool moved);
    QColor resolve(TerminalEmulator::Color color, bool foreground) const;

    QPointer<TerminalSession> m_session;
    QSize m_grid{1, 1};
    QColor m_foreground{26, 28, 31};
    QColor m_background{Qt::white};
    QColor m_selectionColor{100, 150, 230, 110};
    int m_scrollOffset = 0;
    int m_lastLineCount = 0;
    Point m_selectionStart;
    Point m_selectionEnd;
    bool m_selecting = false;
    int m_clickCount = 0;
    QElapsedTimer m_lastClick;
    QPointF m_lastClickPosition;
    int m_pressedButton = 0;
    bool m_wholeUpdatePending = true; // written in paint() too, while the GUI thread waits
};
