#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class QQuickWindow;

// Where the transcript's viewport stands in its document, y growing downwards (the list's
// originY, contentHeight, contentY and height).
struct ScrollGeometry {
    double documentMinY = 0;
    double documentHeight = 0;
    double viewportY = 0;
    double viewportHeight = 0;

    double distanceFromBottom() const { return documentMinY + documentHeight - (viewportY + viewportHeight); }
    bool operator==(const ScrollGeometry&) const = default;
};

// Keeps the transcript at its bottom while the user has not scrolled away. It reports when the
// user leaves the bottom or comes back to it, carries out bottom-scroll requests (optionally
// twice more, 60 ms and 180 ms later, for content still being laid out) and drops every
// request while the user scrolls (0.5 s after their last input) or after they scrolled away.
// Times are monotonic, from the Clock seam. Main thread.
class BottomFollowController : public QObject {
    Q_OBJECT

public:
    static constexpr double userScrollWindow = 0.5;
    static constexpr double bottomTolerance = 4;

    // `geometry` reads the current position (none while no list is attached); `scrollToBottom`
    // moves the list to its bottom; `onBottomChange` hears about the user's moves.
    BottomFollowController(std::function<std::optional<ScrollGeometry>()> geometry,
                           std::function<void()> scrollToBottom, std::function<void(bool)> onBottomChange,
                           QObject* parent = nullptr);

    // A list appears; a request made before it is carried out now. Keeps the pending request
    // and the user's detachment.
    void attach();
    void detach();
    bool isAttached() const { return m_attached; }

    // At every move or size change of the list.
    void reportCurrentPosition();
    // Wheel, scroll bar drag or navigation key over the list.
    void userInput();
    // The host's re-anchoring request: a new id cancels a manual detachment and scrolls.
    void requestBottomScroll(const std::optional<QString>& id, bool stabilize, bool resetsManualScroll);
    // A request from anywhere (the notification): never cancels a detachment.
    void requestFromNotification(bool stabilize);

    bool manualScrollDetached() const { return m_manualScrollDetached; }
    std::optional<bool> lastReported() const { return m_lastReported; }

    void setOnBottomChange(std::function<void(bool)> callback) { m_onBottomChange = std::move(callback); }

private:
    void rememberPosition(const ScrollGeometry& geometry);
    void scheduleBottomScrollIfNeeded();
    bool mayScroll(const QString& id) const;
    void report(bool atBottom);

    std::function<std::optional<ScrollGeometry>()> m_geometry;
    std::function<void()> m_scrollToBottom;
    std::function<void(bool)> m_onBottomChange;

    bool m_attached = false;
    std::optional<bool> m_lastReported;
    std::optional<double> m_previousDocumentHeight;
    std::optional<double> m_previousViewportHeight;
    std::optional<double> m_previousOrigin;
    std::optional<double> m_previousDocumentMinY;
    double m_userScrollUntil = 0;
    std::optional<QString> m_requestedBottomID;
    std::optional<QString> m_handledBottomID;
    std::optional<QString> m_navigationBottomID;
    bool m_hasNavigationRequest = false;
    bool m_stabilizeRequestedBottom = false;
    bool m_manualScrollDetached = false;
};

// The controller for QML: placed beside the transcript's list, which it follows through its
// geometry properties and scrolls with positionViewAtEnd(). Answers the process-wide
// notification "ZudevTranscriptScrollToBottom".
class TranscriptScrollPositionObserver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* list READ list WRITE setList NOTIFY listChanged)
    Q_PROPERTY(QString bottomRequestID READ bottomRequestID WRITE setBottomRequestID NOTIFY bottomRequestIDChanged)
    Q_PROPERTY(bool manualScrollDetached READ manualScrollDetached NOTIFY bottomChange)
    // True until a frame has shown the list's first rows: the list makes no rows ahead of its
    // viewport before that, so a chat that opens is drawn sooner.
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)

public:
    explicit TranscriptScrollPositionObserver(QObject* parent = nullptr);
    ~TranscriptScrollPositionObserver() override;

    // Posts "ZudevTranscriptScrollToBottom".
    static void requestBottomScroll(bool stabilize);

    QObject* list() const { return m_list; }
    void setList(QObject* list);
    QString bottomRequestID() const { return m_bottomRequestID; }
    void setBottomRequestID(const QString& id);
    bool manualScrollDetached() const { return m_controller.manualScrollDetached(); }
    BottomFollowController& controller() { return m_controller; }
    bool opening() const { return m_opening; }

    Q_INVOKABLE void userInput() { m_controller.userInput(); }
    Q_INVOKABLE void reportCurrentPosition() { m_controller.reportCurrentPosition(); }

Q_SIGNALS:
    void listChanged();
    void bottomRequestIDChanged();
    // The user brought the transcript to its bottom (true) or left it (false).
    void bottomChange(bool atBottom);
    void openingChanged();

private:
    void watchFirstFrame(QQuickWindow* window);
    std::optional<ScrollGeometry> geometry() const;
    void scrollToBottom();

    QPointer<QObject> m_list;
    QString m_bottomRequestID;
    QList<QMetaObject::Connection> m_listConnections;
    QList<QMetaObject::Connection> m_frameConnections;
    bool m_rowsPolished = false;
    bool m_opening = true;
    BottomFollowController m_controller;
};
