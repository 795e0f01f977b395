/*
 * Decides when a list may be pulled to its bottom, and pulls it there. The observer reads the
 * list's position through its properties and passes each change of them to the controller, which
 * compares it with the last position to tell whether the user left the bottom. Requests, from the
 * id property or the notification, are scheduled and checked again when they run. userInput has to
 * be called before the move it causes is reported, or that move does not count as the user's.
 */
#include "window/transcript/TranscriptScrollPositionObserver.h"

#include "app/NotificationCenter.h"
#include "platform/MainQueue.h"

#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUuid>
#include <cmath>

namespace {
// A jump is looked for only when the content exceeds the viewport by more than this, before and
// now, and the viewport stood further than this from the top.
constexpr double jumpMargin = 48;
constexpr double topTolerance = 16;

double now() { return Clock::shared().monotonic(); }
} // namespace

BottomFollowController::BottomFollowController(std::function<std::optional<ScrollGeometry>()> geometry,
                                               std::function<void()> scrollToBottom,
                                               std::function<void(bool)> onBottomChange, QObject* parent)
    : QObject(parent),
      m_geometry(std::move(geometry)),
      m_scrollToBottom(std::move(scrollToBottom)),
      m_onBottomChange(std::move(onBottomChange))
{
}

// detach clears everything, so the request and the detachment are saved around it. The handled id
// is not saved, which lets a request that is pending or was already handled run again for the list
// that appears.
void BottomFollowController::attach()
{
    const auto requested = m_requestedBottomID;
    const bool stabilize = m_stabilizeRequestedBottom;
    const bool detached = m_manualScrollDetached;
    const auto navigation = m_navigationBottomID;
    const bool hasNavigation = m_hasNavigationRequest;
    detach();
    m_requestedBottomID = requested;
    m_stabilizeRequestedBottom = stabilize;
    m_manualScrollDetached = detached;
    m_navigationBottomID = navigation;
    m_hasNavigationRequest = hasNavigation;
    m_attached = true;
    if (const auto geometry = m_geometry()) rememberPosition(*geometry);
    scheduleBottomScrollIfNeeded();
}

void BottomFollowController::detach()
{
    m_attached = false;
    m_lastReported.reset();
    m_previousDocumentHeight.reset();
    m_previousViewportHeight.reset();
    m_previousOrigin.reset();
    m_previousDocumentMinY.reset();
    m_requestedBottomID.reset();
    m_handledBottomID.reset();
    m_navigationBottomID.reset();
    m_userScrollUntil = 0;
    m_hasNavigationRequest = false;
    m_stabilizeRequestedBottom = false;
    m_manualScrollDetached = false;
}

void BottomFollowController::rememberPosition(const ScrollGeometry& geometry)
{
    m_previousDocumentHeight = geometry.documentHeight;
    m_previousViewportHeight = geometry.viewportHeight;
    m_previousOrigin = geometry.viewportY;
    m_previousDocumentMinY = geometry.documentMinY;
}

void BottomFollowController::report(bool atBottom)
{
    // An empty last report equals neither value, so the first report after detach goes out.
    if (m_lastReported == atBottom) return;
    m_lastReported = atBottom;
    if (m_onBottomChange) m_onBottomChange(atBottom);
}

// Input at 10 s sets 10.5 s: up to then moves count as the user's and mayScroll refuses.
void BottomFollowController::userInput() { m_userScrollUntil = now() + userScrollWindow; }

void BottomFollowController::reportCurrentPosition()
{
    if (!m_attached) return;
    const auto current = m_geometry();
    if (!current) return;
    // Worked out before rememberPosition overwrites the origin it compares with. Less than 1 point
    // of movement is not a scroll.
    const bool userMoved = m_previousOrigin && m_userScrollUntil >= now() &&
                           std::abs(current->viewportY - *m_previousOrigin) >= 1;

    // A jump to the top of a long transcript detaches even without input of the user's.
    bool remembered = false;
    // With a document of 2000 and a viewport of 600, both with the top at 0, a change from 900 to
    // 10 is a jump: 1400 and 900 exceed 48 and 10 is within 16, so following stops.
    if (m_previousDocumentHeight && m_previousViewportHeight && m_previousOrigin &&
        *m_previousDocumentHeight - *m_previousViewportHeight > jumpMargin &&
        current->documentHeight - current->viewportHeight > jumpMargin) {
        // Measured against the top of its own time: rows made above the first one move the top.
        const double before = *m_previousOrigin - m_previousDocumentMinY.value_or(current->documentMinY);
        const double fromTop = current->viewportY - current->documentMinY;
        if (before > jumpMargin) {
            rememberPosition(*current);
            remembered = true;
            if (fromTop <= topTolerance) {
                m_manualScrollDetached = true;
                report(false);
                return;
            }
        }
    }
    if (!remembered) rememberPosition(*current);

    if (userMoved) {
        const double distance = current->distanceFromBottom();
        // The user's own move sets this both ways: at 1398 in a document of 2000 with a viewport
        // of 600 the distance is 2 and following resumes, at 1390 it is 10 and following stops.
        m_manualScrollDetached = distance > bottomTolerance;
        report(distance <= bottomTolerance);
    }
}

void BottomFollowController::requestBottomScroll(const std::optional<QString>& id, bool stabilize,
                                                 bool resetsManualScroll)
{
    // The flag tells "no request yet" from a request that carries no id. Repeating the same id
    // leaves a detachment alone.
    if (resetsManualScroll && !(m_hasNavigationRequest && m_navigationBottomID == id)) {
        m_hasNavigationRequest = true;
        m_navigationBottomID = id;
        m_manualScrollDetached = false;
    }
    if (m_requestedBottomID == id) return;
    m_requestedBottomID = id;
    m_stabilizeRequestedBottom = stabilize;
    scheduleBottomScrollIfNeeded();
}

void BottomFollowController::requestFromNotification(bool stabilize)
{
    if (!m_attached) return;
    // A fresh id per notification, so two in a row both count as new. The navigation id stays, and
    // with it any detachment.
    m_requestedBottomID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_stabilizeRequestedBottom = stabilize;
    scheduleBottomScrollIfNeeded();
}

// Asked when a scroll is about to run, not only when it is requested: by then a newer id, user
// input or a lost list can have made it void.
bool BottomFollowController::mayScroll(const QString& id) const
{
    return m_attached && m_requestedBottomID == id && !m_manualScrollDetached && m_userScrollUntil < now() &&
           m_geometry().has_value();
}

void BottomFollowController::scheduleBottomScrollIfNeeded()
{
    if (!m_requestedBottomID || m_requestedBottomID == m_handledBottomID || !m_attached) return;
    // Marked when scheduled, so a request that mayScroll refuses is dropped, not retried. One made
    // while unattached returns above and stays pending.
    m_handledBottomID = m_requestedBottomID;
    const QString id = *m_requestedBottomID;
    const bool stabilize = m_stabilizeRequestedBottom;
    // After the current pass of the event loop, once the list has laid out what changed.
    postToMain(this, [this, id, stabilize] {
        if (!mayScroll(id)) return;
        m_scrollToBottom();
        if (!stabilize) return;
        // Each pass asks again: input at 0.1 s stops the one at 0.18 s.
        for (const double delay : {0.06, 0.18}) {
            Clock::shared().after(delay, this, [this, id] {
                if (mayScroll(id)) m_scrollToBottom();
            });
        }
    });
}

// The controller is a member and also a child of the observer. Members are destroyed before the
// QObject base deletes its children, so it has left the child list by then.
TranscriptScrollPositionObserver::TranscriptScrollPositionObserver(QObject* parent)
    : QObject(parent),
      m_controller([this] { return geometry(); }, [this] { scrollToBottom(); },
                   [this](bool atBottom) { Q_EMIT bottomChange(atBottom); }, this)
{
    connect(&NotificationCenter::shared(), &NotificationCenter::zudevTranscriptScrollToBottom, this,
            [this](bool stabilize) { m_controller.requestFromNotification(stabilize); });
}

TranscriptScrollPositionObserver::~TranscriptScrollPositionObserver() = default;

void TranscriptScrollPositionObserver::requestBottomScroll(bool stabilize)
{
    Q_EMIT NotificationCenter::shared().zudevTranscriptScrollToBottom(stabilize);
}

void TranscriptScrollPositionObserver::setList(QObject* list)
{
    if (list == m_list) return;
    for (const auto& connection : std::as_const(m_listConnections)) disconnect(connection);
    m_listConnections.clear();
    m_controller.detach();
    m_list = list;
    if (list) {
        // Signals are matched by name, so the list needs no fixed type; one it lacks gives index
        // -1 and is skipped.
        const QMetaMethod report = metaObject()->method(metaObject()->indexOfMethod("reportCurrentPosition()"));
        for (const char* name : {"contentYChanged()", "contentHeightChanged()", "heightChanged()", "originYChanged()"}) {
            const int index = list->metaObject()->indexOfSignal(name);
            if (index >= 0) m_listConnections.append(connect(list, list->metaObject()->method(index), this, report));
        }
        m_controller.attach();
        // The detach above cleared the requested id, so the current one counts as new and is
        // scheduled.
        m_controller.requestBottomScroll(m_bottomRequestID, true, true);
        if (auto* item = qobject_cast<QQuickItem*>(list)) {
            m_listConnections.append(connect(item, &QQuickItem::windowChanged, this, &TranscriptScrollPositionObserver::watchFirstFrame));
            watchFirstFrame(item->window());
        }
    }
    Q_EMIT listChanged();
}

void TranscriptScrollPositionObserver::watchFirstFrame(QQuickWindow* window)
{
    for (const auto& connection : std::as_const(m_frameConnections)) disconnect(connection);
    m_frameConnections.clear();
    // opening only goes from true to false, so later lists are not watched.
    if (!window || !m_opening) return;
    // A frame that polished the list with rows: its own swap is the one that shows them.
    m_frameConnections.append(connect(window, &QQuickWindow::afterAnimating, this, [this] {
        m_rowsPolished = m_list && m_list->property("count").toInt() > 0;
    }));
    // Queued: the render thread may send it.
    m_frameConnections.append(connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            // A frame animated while the list was still empty does not end the opening.
            if (!m_rowsPolished) return;
            for (const auto& connection : std::as_const(m_frameConnections)) disconnect(connection);
            m_frameConnections.clear();
            m_opening = false;
            Q_EMIT openingChanged();
        },
        Qt::QueuedConnection));
}

void TranscriptScrollPositionObserver::setBottomRequestID(const QString& id)
{
    if (id == m_bottomRequestID) return;
    m_bottomRequestID = id;
    m_controller.requestBottomScroll(id, true, true);
    Q_EMIT bottomRequestIDChanged();
}

std::optional<ScrollGeometry> TranscriptScrollPositionObserver::geometry() const
{
    if (!m_list) return std::nullopt;
    // A list not laid out yet (its window still sizing) has no viewport to follow.
    if (m_list->property("height").toDouble() <= 0) return std::nullopt;
    return ScrollGeometry{m_list->property("originY").toDouble(), m_list->property("contentHeight").toDouble(),
                          m_list->property("contentY").toDouble(), m_list->property("height").toDouble()};
}

void TranscriptScrollPositionObserver::scrollToBottom()
{
    if (m_list) QMetaObject::invokeMethod(m_list, "positionViewAtEnd");
}
