#pragma once

#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTextLayout>
#include <QtQml/qqmlregistration.h>
#include <memory>

class DiffLineSource;

// The code of one diff line: laid out once with its token runs, coloured for the appearance
// when drawn, never as rich text. Only the part inside the viewport is painted, so a line of
// a hundred thousand columns costs one row's width of pixels.
class DiffLineText : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A DiffRowsModel or a ContinuousReviewModel.
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY lineChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY lineChanged)
    // "old" or "new" for a side-by-side cell, "" for a unified line.
    Q_PROPERTY(QString side READ side WRITE setSide NOTIFY lineChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    // How far the line is scrolled out of view on the left: drawing starts there.
    Q_PROPERTY(double clipLeft READ clipLeft WRITE setClipLeft NOTIFY clipLeftChanged)
    // The width of the whole line.
    Q_PROPERTY(double textWidth READ textWidth NOTIFY lineChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision WRITE setSelectionRevision)
    // Bumped by the source when the lines it holds were replaced (a diff arriving in stages):
    // the line is laid out again.
    Q_PROPERTY(int linesRevision READ linesRevision WRITE setLinesRevision)

public:
    explicit DiffLineText(QQuickItem* parent = nullptr);
    ~DiffLineText() override;

    QObject* source() const { return m_source; }
    void setSource(QObject* source);
    int row() const { return m_row; }
    void setRow(int row);
    QString side() const { return m_side; }
    void setSide(const QString& side);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    double clipLeft() const { return m_clipLeft; }
    void setClipLeft(double left);
    double textWidth();
    int selectionRevision() const { return m_selectionRevision; }
    void setSelectionRevision(int revision);
    int linesRevision() const { return m_linesRevision; }
    void setLinesRevision(int revision);

    // The UTF-16 offset nearest to `x` (item coordinates).
    Q_INVOKABLE int offsetAt(double x);

    void paint(QPainter* painter) override;

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

Q_SIGNALS:
    void lineChanged();
    void appearanceChanged();
    void clipLeftChanged();

private:
    const DiffLineSource* lineSource() const;
    void invalidate();
    QTextLayout* layout();

    QPointer<QObject> m_source;
    int m_row = -1;
    QString m_side;
    bool m_dark = false;
    QColor m_color = Qt::black;
    double m_clipLeft = 0;
    int m_selectionRevision = 0;
    int m_linesRevision = 0;
    std::unique_ptr<QTextLayout> m_layout;
    QFont m_font;
};
