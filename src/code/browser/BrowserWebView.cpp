/*
 * Puts a Qt WebEngine view behind the port interface a session talks to, and shows that view in a
 * pane. QuickWebViewPort builds the view from inline QML, forwards its signals and reads its state
 * through named properties. BrowserWebHost asks its session for the view once there is something
 * to load, then places and sizes it. The port owns the view and a host only borrows it as a visual
 * child, so the page survives when its pane goes away.
 */
#include "code/browser/BrowserWebView.h"

#include <QQmlComponent>
#include <QQmlEngine>

namespace {

// The engine's load events, reduced to the session's three, and the page's own title: the
// engine's `title` is the address for a page whose title is empty or missing, so after each
// load or title change the document is asked, in a world of our own, whether it has a title
// element and what its title is. The load's end does not wait for that answer.
const QByteArray webViewSource = R"qml(
import QtQuick
import QtWebEngine

WebEngineView {
    property bool pageTitleKnown: false
    property bool pageHasTitle: false
    property string pageOwnTitle: ""
    property int pageGeneration: 0
    signal pageStarted()
    signal pageFinished()
    signal pageFailed()
    signal pageTitleRead()
    signal pageTitleSettled()
    function readPageTitle(settling) {
        const generation = pageGeneration
        runJavaScript("document.querySelector('title') === null ? null : String(document.title).slice(0, 4096)",
                      WebEngineScript.ApplicationWorld, (result) => {
            if (generation !== pageGeneration) return
            pageHasTitle = typeof result === "string"
            pageOwnTitle = pageHasTitle ? result : ""
            pageTitleKnown = true
            if (settling) pageTitleSettled()
            else pageTitleRead()
        })
    }
    onTitleChanged: if (!loading) readPageTitle(false)
    onLoadingChanged: (info) => {
        if (info.status === WebEngineView.LoadStartedStatus) {
            ++pageGeneration
            pageTitleKnown = false
            pageStarted()
        } else if (info.status === WebEngineView.LoadSucceededStatus) {
            pageFinished()
            readPageTitle(true)
        } else {
            pageFailed()
        }
    }
}
)qml";

} // namespace

QuickWebViewPort::QuickWebViewPort(QQmlEngine* engine, QObject* parent) : WebViewPort(parent)
{
    QQmlComponent component(engine);
    component.setData(webViewSource, QUrl(QStringLiteral("qrc:/qt/qml/Zudev/BrowserWebEngineView.qml")));
    // On failure m_item stays null, and the methods below then do nothing or return empty values.
    QObject* made = component.create();
    m_item = qobject_cast<QQuickItem*>(made);
    if (!m_item) {
        qWarning("Browser web view: %s", qPrintable(component.errorString()));
        delete made;
        return;
    }
    m_item->setParent(this);
    // Without this the QML engine's garbage collector might delete an item that C++ still uses.
    QQmlEngine::setObjectOwnership(m_item, QQmlEngine::CppOwnership);
    // The signals are declared in the inline QML and have no C++ member pointers, so they are
    // connected by name. The signatures must match the QML text exactly; a mismatch shows up only
    // at run time, as a warning.
    connect(m_item, SIGNAL(pageStarted()), this, SLOT(onStarted()));
    connect(m_item, SIGNAL(pageFinished()), this, SLOT(onFinished()));
    connect(m_item, SIGNAL(pageFailed()), this, SLOT(onFailed()));
    connect(m_item, SIGNAL(titleChanged()), this, SLOT(onStateChanged()));
    connect(m_item, SIGNAL(pageTitleRead()), this, SLOT(onStateChanged()));
    connect(m_item, SIGNAL(pageTitleSettled()), this, SLOT(onTitleSettled()));
    connect(m_item, SIGNAL(urlChanged()), this, SLOT(onStateChanged()));
    // The history flags change with the loading state, sometimes after the load's own event.
    connect(m_item, SIGNAL(loadingChanged(QWebEngineLoadingInfo)), this, SLOT(onStateChanged()));
}

QuickWebViewPort::~QuickWebViewPort()
{
    delete m_item.data();
}

void QuickWebViewPort::load(const QUrl& url)
{
    // Assigning the view's url property is what starts the navigation.
    if (m_item) m_item->setProperty("url", url);
}

void QuickWebViewPort::stop()
{
    if (m_item) QMetaObject::invokeMethod(m_item, "stop");
}

void QuickWebViewPort::reload()
{
    if (m_item) QMetaObject::invokeMethod(m_item, "reload");
}

void QuickWebViewPort::goBack()
{
    if (m_item) QMetaObject::invokeMethod(m_item, "goBack");
}

void QuickWebViewPort::goForward()
{
    if (m_item) QMetaObject::invokeMethod(m_item, "goForward");
}

QUrl QuickWebViewPort::url() const
{
    return m_item ? m_item->property("url").toUrl() : QUrl();
}

// Null means no title, and the session then shows its new-tab text. Until the document has
// answered, the engine's title stands in, with empty treated as none. Afterwards only the
// document's answer counts: a page without a title element gives null, one with an empty element
// gives an empty string.
QString QuickWebViewPort::title() const
{
    if (!m_item) return QString();
    if (!m_item->property("pageTitleKnown").toBool()) {
        const QString title = m_item->property("title").toString();
        return title.isEmpty() ? QString() : title;
    }
    if (!m_item->property("pageHasTitle").toBool()) return QString();
    // An empty title is a title, never none.
    const QString own = m_item->property("pageOwnTitle").toString();
    return own.isNull() ? QStringLiteral("") : own;
}

bool QuickWebViewPort::isLoading() const
{
    return m_item && m_item->property("loading").toBool();
}

bool QuickWebViewPort::canGoBack() const
{
    return m_item && m_item->property("canGoBack").toBool();
}

bool QuickWebViewPort::canGoForward() const
{
    return m_item && m_item->property("canGoForward").toBool();
}

BrowserWebHost::BrowserWebHost(QQuickItem* parent) : QQuickItem(parent)
{
    setClip(true);
}

BrowserWebHost::~BrowserWebHost()
{
    detach();
}

// The old view is released and the old session disconnected before the switch; otherwise changes
// in the previous tab would keep calling attach() here.
void BrowserWebHost::setSession(BrowserSession* session)
{
    if (m_session == session) return;
    detach();
    if (m_session) disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (m_session) connect(m_session, &BrowserSession::changed, this, &BrowserWebHost::attach);
    attach();
    Q_EMIT sessionChanged();
}

void BrowserWebHost::componentComplete()
{
    QQuickItem::componentComplete();
    attach();
}

// Runs after a session switch, on component completion and on every changed() of the session, so
// it must be repeatable: an attached view is only positioned and sized again. Before completion it
// does nothing, and componentComplete() makes up for that.
void BrowserWebHost::attach()
{
    if (!isComponentComplete() || !m_session) return;
    // The engine starts only for a tab that loads something.
    if (!m_session->needsWebView()) return;
    QQuickItem* view = m_session->webViewItem(qmlEngine(this));
    if (!view) return;
    // Takes the view over even if another host still shows it, since an item has one visual
    // parent.
    if (view->parentItem() != this) view->setParentItem(this);
    m_view = view;
    view->setPosition(QPointF(0, 0));
    view->setSize(size());
}

void BrowserWebHost::detach()
{
    // Another host may have taken the view in the meantime; only the current visual parent may
    // remove it. The item itself stays alive with its port.
    if (m_view && m_view->parentItem() == this) m_view->setParentItem(nullptr);
    m_view = nullptr;
}

void BrowserWebHost::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The view has no anchors, so its size follows the host by hand, and only while it is still
    // shown here.
    if (m_view && m_view->parentItem() == this) m_view->setSize(newGeometry.size());
}
