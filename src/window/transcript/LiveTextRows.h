#pragma once

#include "window/transcript/AssistantMessageBody.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class RuntimeDisplay;

// A running turn's text shown as written (no Markdown), as rows of bounded pieces: a batch
// cuts again only the last piece and adds the new ones, and a view that makes its rows through
// MessageBlockMaker lays out only those in sight. So a batch costs what it added, however long
// the text; the whole text is neither copied nor shared.
class LiveTextRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The turn's RuntimeDisplay; its whole text is shown.
    Q_PROPERTY(QObject* display READ display WRITE setDisplay NOTIFY displayChanged)
    Q_PROPERTY(MessageBlocksModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool hasText READ hasText NOTIFY hasTextChanged)

public:
    explicit LiveTextRows(QObject* parent = nullptr);

    QObject* display() const;
    void setDisplay(QObject* display);
    MessageBlocksModel* rows() { return &m_rows; }
    bool hasText() const { return m_hasText; }

Q_SIGNALS:
    void displayChanged();
    void hasTextChanged();

private:
    void update();

    QPointer<RuntimeDisplay> m_display;
    QMetaObject::Connection m_connection;
    MessageBlocksModel m_rows;
    // The text lineage the rows were cut from.
    quint64 m_lineage = 0;
    bool m_hasText = false;
};
