#pragma once

#include "code/diff/DiffPresentation.h"

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// A diff line's gutter drawn as one item: the accent strip, the shaded number column and the
// number, or in its place the "+" that opens the comment editor, which a click on it sends as
// `comment`. A long diff makes one per line, or two per side-by-side row, so a gutter of separate
// rectangles, a text item and a button's loader cost the frame that brings rows in several items
// each.
class DiffGutterPaint : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int number READ number WRITE setNumber NOTIFY numberChanged)
    // A DiffDisplayLine kind name ("addition"…).
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
    // The palette's primary and tertiary text colours, which shade a context line.
    Q_PROPERTY(QColor primary READ primary WRITE setPrimary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor tertiary READ tertiary WRITE setTertiary NOTIFY appearanceChanged)
    // The pointer is over the line, or the line's comment editor is open: the "+" takes the
    // number's place.
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY buttonShownChanged)
    Q_PROPERTY(bool isEditing READ isEditing WRITE setEditing NOTIFY buttonShownChanged)
    Q_PROPERTY(bool numberShown READ numberShown NOTIFY buttonShownChanged)
    Q_PROPERTY(bool buttonShown READ buttonShown NOTIFY buttonShownChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY accentChanged)

public:
    explicit DiffGutterPaint(QQuickItem* parent = nullptr);

    int number() const { return m_number; }
    void setNumber(int number);
    QString kind() const { return m_kindName; }
    void setKind(const QString& kind);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor primary() const { return m_primary; }
    void setPrimary(const QColor& color);
    QColor tertiary() const { return m_tertiary; }
    void setTertiary(const QColor& color);
    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered);
    bool isEditing() const { return m_editing; }
    void setEditing(bool editing);
    bool numberShown() const;
    bool buttonShown() const;
    QColor accent() const;
    // Where the "+" is drawn and takes clicks.
    static QRectF buttonRect();

    void paint(QPainter* painter) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

Q_SIGNALS:
    void numberChanged();
    void kindChanged();
    void appearanceChanged();
    void accentChanged();
    void buttonShownChanged();
    void comment();

private:
    void changedLook(bool accentToo);
    // Sets the hover or the editing flag, either of which shows the "+".
    void setButtonCondition(bool& condition, bool value);
    // Makes the pointing hand the first time the "+" shows, and shows or hides it with the "+".
    void showButton(bool wasShown);

    int m_number = -1;
    QString m_kindName = QStringLiteral("context");
    DiffDisplayLine::Kind m_kind = DiffDisplayLine::Kind::context;
    bool m_dark = false;
    QColor m_primary = Qt::black;
    QColor m_tertiary = Qt::gray;
    bool m_hovered = false;
    bool m_editing = false;
    bool m_buttonPressed = false;
    // The pointing hand over the "+", made the first time it shows.
    QQuickItem* m_buttonCursor = nullptr;
    QFont m_font;
    QFont m_symbolFont;
};
