#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The finished pieces of a streaming paragraph, in order. Rows are only ever appended while the
// paragraph grows, so the views of the pieces above stay as they are.
class StreamingPiecesModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { TextRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList& pieces() const { return m_pieces; }
    void append(const QString& piece);
    void clear();

private:
    QStringList m_pieces;
};

// A paragraph that grows while an answer streams, shown as finished pieces above a live tail.
// A text view lays a paragraph out whole whenever it changes, so a long paragraph would be laid
// out again, whole, at every delta. Here the tail view holds only the last few lines: once its
// layout passes `lineBudget` lines, all but the last `keptLines` move into a new piece, cut where
// the tail's own layout starts a line. Each piece then wraps exactly as the whole paragraph does
// (wrapping is greedy), and an update lays out only the tail.
// Only the end of a line may still move as text arrives, so the kept lines stay in the tail.
class StreamingProseState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The tail view's document, read after each update to find its lines.
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int lineBudget READ lineBudget WRITE setLineBudget NOTIFY lineBudgetChanged)
    // Characters past the cut the tail view is given at most: a huge delta is shown a bounded
    // step at a time, one step per turn of the event loop.
    Q_PROPERTY(int tailLimit READ tailLimit WRITE setTailLimit NOTIFY tailLimitChanged)
    Q_PROPERTY(QString tail READ tail NOTIFY tailChanged)
    Q_PROPERTY(StreamingPiecesModel* pieces READ pieces CONSTANT)

public:
    static constexpr int keptLines = 3;

    explicit StreamingProseState(QObject* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    int lineBudget() const { return m_lineBudget; }
    void setLineBudget(int lines);
    int tailLimit() const { return m_tailLimit; }
    void setTailLimit(int characters);
    QString tail() const { return m_text.mid(m_cut, m_tailLimit); }
    // Whether part of the text waits for the next step.
    bool catchingUp() const { return m_text.size() - m_cut > m_tailLimit; }
    StreamingPiecesModel* pieces() { return &m_pieces; }
    // Where the tail starts in the text.
    qsizetype cut() const { return m_cut; }

    // The width or the look changed: the pieces' cuts no longer fall on line starts, so the
    // whole text goes back to the tail and is cut again.
    Q_INVOKABLE void restart();
    // Restarts when the tail view's width or font is no longer the one the pieces were cut for.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void textChanged();
    void documentChanged();
    void lineBudgetChanged();
    void tailLimitChanged();
    void tailChanged();

private:
    // Moves the tail's settled lines into a new piece when the tail is over budget.
    void split();

    QString m_text;
    QPointer<QQuickTextDocument> m_document;
    int m_lineBudget = 48;
    int m_tailLimit = 16384;
    QTimer m_step;
    qsizetype m_cut = 0;
    StreamingPiecesModel m_pieces;
    // What the pieces were cut for.
    double m_cutWidth = 0;
    QFont m_cutFont;
};
