#pragma once

#include "code/source/CodeHighlighting.h"

#include <QFont>
#include <QMetaProperty>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTextLayout>
#include <QtQml/qqmlregistration.h>
#include <memory>

class DiffLineSource;

// The code of one diff line: laid out once as plain text and drawn run by run in its tokens'
// colours, never as rich text. Colours cut no shaping run (each cut would be shaped on its
// own), and only the part inside the viewport is painted, so a line of a hundred thousand
// columns costs one row's width of pixels.
class DiffLineText : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A DiffRowsModel or a ContinuousReviewModel: the line, its selection, and the presses and
    // drags that select.
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY lineChanged)
    // The list of rows, whose rows a drag goes on selecting across.
    Q_PROPERTY(QQuickItem* list READ list WRITE setList NOTIFY listChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY lineChanged)
    // "old" or "new" for a side-by-side cell, "" for a unified line.
    Q_PROPERTY(QString side READ side WRITE setSide NOTIFY lineChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    // The width of the unified row or side-by-side cell that holds the text, and where that
    // cell begins in its row (the right column's offset).
    Q_PROPERTY(double rowWidth READ rowWidth WRITE setRowWidth NOTIFY placeChanged)
    Q_PROPERTY(double originX READ originX WRITE setOriginX NOTIFY placeChanged)
    // How far the line is scrolled out of view on the left: drawing starts there, and the item
    // stands there (its x is startX + clipLeft), so its image spans the view at most.
    Q_PROPERTY(double clipLeft READ clipLeft NOTIFY placeChanged)
    // Presses land on the whole cell in view, past the end of a short line: it may be wider
    // than the item, which is only as wide as its drawn text.
    Q_PROPERTY(double areaWidth READ areaWidth NOTIFY placeChanged)
    // The width of the whole line.
    Q_PROPERTY(double textWidth READ textWidth NOTIFY lineChanged)

public:
    explicit DiffLineText(QQuickItem* parent = nullptr);
    ~DiffLineText() override;

    QObject* source() const { return m_source; }
    void setSource(QObject* source);
    QQuickItem* list() const { return m_list; }
    void setList(QQuickItem* list);
    int row() const { return m_row; }
    void setRow(int row);
    QString side() const { return m_side; }
    void setSide(const QString& side);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    double rowWidth() const { return m_rowWidth; }
    void setRowWidth(double width);
    double originX() const { return m_originX; }
    void setOriginX(double x);
    double clipLeft() const { return m_clipLeft; }
    double areaWidth() const { return m_areaWidth; }
    double textWidth();
    // Where the text begins in its cell, after the gutter.
    static constexpr double startX = 62;

    // The UTF-16 offset nearest to `x` (item coordinates).
    Q_INVOKABLE int offsetAt(double x);

    void paint(QPainter* painter) override;
    bool contains(const QPointF& point) const override;

protected:
    void componentComplete() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

Q_SIGNALS:
    void lineChanged();
    void appearanceChanged();
    void placeChanged();
    void listChanged();

private Q_SLOTS:
    // The source's selection moved, or the lines it holds were replaced (a diff arriving in
    // stages): the line is looked at again.
    void selectionMoved();
    void linesReplaced();
    // Follows the list's sideways scroll and width, the cell's width and the text's own.
    void place();

private:
    DiffLineSource* lineSource() const;
    void invalidate();
    double listContentX() const;
    QTextLayout* layout();
    void drawRange(QPainter* painter, const QTextLine& line, const QPointF& origin, int from, int length,
                   const QColor& color) const;

    QPointer<QObject> m_source;
    QPointer<QQuickItem> m_list;
    QMetaProperty m_contentX;
    int m_row = -1;
    QString m_side;
    bool m_dark = false;
    QColor m_color = Qt::black;
    double m_rowWidth = 0;
    double m_originX = 0;
    double m_clipLeft = 0;
    double m_areaWidth = 0;
    std::unique_ptr<QTextLayout> m_layout;
    // The row, side or lines changed since the layout was made: it is kept if the line it
    // shows is the same (a row moved by an insertion above, a stage that coloured it alike).
    bool m_layoutStale = false;
    QList<TokenRun> m_runs;
    // Right-to-left text: what is in view need not be one stretch of characters.
    bool m_bidirectional = false;
    QFont m_font;
};
