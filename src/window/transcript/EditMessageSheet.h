#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The inline editor of a sent user message (InlineMessageEditor.qml): the size of its text area,
// fixed from the stored text when it opens, whether Send is allowed, and whether the last send
// was refused.
class MessageEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString messageText MEMBER m_messageText NOTIFY inputsChanged)
    Q_PROPERTY(double fontSize MEMBER m_fontSize NOTIFY inputsChanged)
    Q_PROPERTY(double userBubbleWidth MEMBER m_userBubbleWidth NOTIFY inputsChanged)
    Q_PROPERTY(int attachmentCount MEMBER m_attachmentCount NOTIFY inputsChanged)
    Q_PROPERTY(QString text MEMBER m_text NOTIFY textChanged)
    Q_PROPERTY(double editorWidth READ editorWidth NOTIFY inputsChanged)
    Q_PROPERTY(double editorHeight READ editorHeight NOTIFY inputsChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY textChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    // "1 pièce jointe conservée" / "3 pièces jointes conservées"; empty without attachments.
    Q_PROPERTY(QString attachmentNote READ attachmentNote NOTIFY inputsChanged)

public:
    explicit MessageEditorState(QObject* parent = nullptr);

    double editorWidth() const { return initialEditorSize(m_messageText, m_fontSize, m_userBubbleWidth).width(); }
    double editorHeight() const { return initialEditorSize(m_messageText, m_fontSize, m_userBubbleWidth).height(); }
    bool canSend() const { return canSend(m_text, m_attachmentCount); }
    bool failed() const { return m_failed; }
    QString attachmentNote() const;

    // Width: the bubble's less 28, within 260…720. Height: the stored text measured with word
    // wrap at the width less 12, plus 16, rounded up, within 38…160.
    static QSizeF initialEditorSize(const QString& messageText, double fontSize, double userBubbleWidth);
    static bool canSend(const QString& text, int attachmentCount);

    // The outcome of a send: a refused one keeps the editor open with its note.
    Q_INVOKABLE void sent(bool accepted);

Q_SIGNALS:
    void inputsChanged();
    void textChanged();
    void failedChanged();

private:
    QString m_messageText;
    double m_fontSize = 14;
    double m_userBubbleWidth = 0;
    int m_attachmentCount = 0;
    QString m_text;
    bool m_failed = false;
};
