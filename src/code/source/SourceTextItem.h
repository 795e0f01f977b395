#pragma once

#include "code/source/CodeHighlighting.h"

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

Q_DECLARE_METATYPE(StyledText)

// A file's coloured text, read-only, one fixed-height row per line with its number in a gutter.
// The item covers only the visible part of a Flickable (QML moves it along with the view and
// tells it where the view stands), so a file of any length costs one screen of drawing. The
// lines are cut on a pool thread; until the cut of the current revision is back, `ready` is
// false and nothing of an earlier text is drawn.
class SourceTextItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A StyledText, or a plain QString.
    Q_PROPERTY(QVariant styled READ styled WRITE setStyled NOTIFY styledChanged)
    // Names the text: a new value starts a new cut, read from `styled` once bindings settle.
    Q_PROPERTY(QString revision READ revision WRITE setRevision NOTIFY revisionChanged)
    Q_PROPERTY(int maxColumns READ maxColumns WRITE setMaxColumns NOTIFY geometryInputsChanged)
    Q_PROPERTY(double gutterWidth READ gutterWidth WRITE setGutterWidth NOTIFY geometryInputsChanged)
    Q_PROPERTY(double lineHeight READ lineHeight WRITE setLineHeight NOTIFY geometryInputsChanged)
    // The size of the visible area, which the content never gets narrower than.
    Q_PROPERTY(double viewportWidth READ viewportWidth WRITE setViewportWidth NOTIFY geometryInputsChanged)
    // Where the view stands in the content.
    Q_PROPERTY(double scrollX READ scrollX WRITE setScrollX NOTIFY scrollChanged)
    Q_PROPERTY(double scrollY READ scrollY WRITE setScrollY NOTIFY scrollChanged)
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY contentSizeChanged)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY contentSizeChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor numberColor READ numberColor WRITE setNumberColor NOTIFY appearanceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY readyChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)

public:
    // A place in the text: a line and a UTF-16 offset in it.
    struct Position {
        int line = 0;
        int column = 0;
        bool operator==(const Position&) const = default;
        auto operator<=>(const Position&) const = default;
    };

    static constexpr double verticalInset = 14;
    static constexpr double textGap = 12;  // between the number column and the text
    static constexpr double trailingRoom = 28;

    explicit SourceTextItem(QQuickItem* parent = nullptr);
    ~SourceTextItem() override;

    QVariant styled() const;
    void setStyled(const QVariant& styled);
    void setStyledText(const StyledText& styled);
    QString revision() const { return m_revision; }
    void setRevision(const QString& revision);
    int maxColumns() const { return m_maxColumns; }
    void setMaxColumns(int columns);
    double gutterWidth() const { return m_gutterWidth; }
    void setGutterWidth(double width);
    double lineHeight() const { return m_lineHeight; }
    void setLineHeight(double height);
    double viewportWidth() const { return m_viewportWidth; }
    void setViewportWidth(double width);
    double scrollX() const { return m_scrollX; }
    void setScrollX(double x);
    double scrollY() const { return m_scrollY; }
    void setScrollY(double y);
    double contentWidth() const;
    double contentHeight() const;
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color);
    QColor numberColor() const { return m_numberColor; }
    void setNumberColor(const QColor& color);
    bool ready() const { return m_ready; }
    int lineCount() const { return m_ready ? int(m_lines.size()) : 0; }
    bool hasSelection() const { return m_anchor != m_cursor; }

    // The place under a point of the item.
    Position positionAt(QPointF point);
    Position selectionStart() const { return std::min(m_anchor, m_cursor); }
    Position selectionEnd() const { return std::max(m_anchor, m_cursor); }
    void select(Position anchor, Position cursor);
    // The selected text as the file holds it (an empty line is empty, not its placeholder space).
    Q_INVOKABLE QString selectedText() const;
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void copy() const;
    // The y of a line's row in content coordinates.
    Q_INVOKABLE double rowY(int line) const { return verticalInset + line * m_lineHeight; }
    // The number as the gutter shows it (grouped in the user's locale).
    static QString lineNumberText(int line);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void styledChanged();
    void revisionChanged();
    void geometryInputsChanged();
    void scrollChanged();
    void contentSizeChanged();
    void appearanceChanged();
    void readyChanged();
    void selectionChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Prepared;
    void scheduleCut();
    void startCut();
    void applyCut(quint64 generation, const QString& revision, std::shared_ptr<const Prepared> prepared);
    int originalLength(int line) const;
    double textLeft() const { return m_gutterWidth + textGap; }
    void layoutLine(int line, QTextLayout& layout) const;

    StyledText m_styled;
    QString m_revision;
    QString m_preparedRevision;
    int m_maxColumns = 0;
    double m_gutterWidth = 58;
    double m_lineHeight = 19;
    double m_viewportWidth = 0;
    double m_scrollX = 0;
    double m_scrollY = 0;
    bool m_dark = false;
    QColor m_textColor = Qt::black;
    QColor m_numberColor = Qt::gray;
    bool m_ready = false;
    bool m_cutScheduled = false;
    quint64 m_generation = 0;
    QList<StyledText> m_lines;
    QString m_text;             // the prepared text, for copying
    QList<qsizetype> m_starts;  // where each prepared line starts in m_text
    Position m_anchor;
    Position m_cursor;
    QFont m_font;
};
