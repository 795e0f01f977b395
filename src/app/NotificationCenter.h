#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The program's notifications, one signal each, named as the notifications. Posted and
// received on the main thread.
class NotificationCenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static NotificationCenter& shared();
    // QML's instance is the process-wide one.
    static NotificationCenter* create(class QQmlEngine*, class QJSEngine*);

Q_SIGNALS:
    void newZudevChat();
    void openZudevSearch();
    // The application is about to quit: what must reach the disk is written now.
    void applicationWillTerminate();
    // "ZudevTranscriptScrollToBottom": the transcript on screen scrolls to its bottom, stabilising
    // (scrolling again shortly after) when asked.
    void zudevTranscriptScrollToBottom(bool stabilize);

private:
    NotificationCenter() = default;
};
