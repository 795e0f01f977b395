#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The draft of a one-line field (BufferedTextField.qml): typing changes only the draft; the
// owner's text is written once per pause of `delayMilliseconds`, or at once on Return, loss of
// focus or when the field goes away. An outside change of the owner's text replaces the draft.
class BufferedTextFieldState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The owner's text: set by the owner's binding; written back through `published`.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(int delayMilliseconds READ delayMilliseconds WRITE setDelayMilliseconds NOTIFY delayChanged)

public:
    explicit BufferedTextFieldState(QObject* parent = nullptr);
    ~BufferedTextFieldState() override;

    QString text() const { return m_text; }
    // The owner's text changed (whatever the cause).
    void setText(const QString& text);
    QString draft() const { return m_draft; }
    // The user edited the field.
    void setDraft(const QString& draft);
    int delayMilliseconds() const { return m_delayMilliseconds; }
    void setDelayMilliseconds(int milliseconds);
    bool isWaiting() const { return m_pending.isPending(); }

    // Return, loss of focus and disappearance all write the draft at once.
    Q_INVOKABLE void publish();

Q_SIGNALS:
    void textChanged();
    void draftChanged();
    void delayChanged();
    // The field wrote `text` to its owner.
    void published(const QString& text);

private:
    QString m_text;
    QString m_draft;
    QString m_lastPublished;
    int m_delayMilliseconds = 180;
    bool m_started = false;
    ScheduledCall m_pending;
};
