/*
 * Keeps the state of a browser pane: it follows the pane's active browser tab, holds that tab's
 * session and turns changes of session, history and pane into signals. A change of tabs leads to
 * followPane, which passes the session id, machine and tab id to setKey; setKey swaps the
 * session's connections and moves the visible mark in the store from the old key to the new one.
 * Titles flow the other way, through reportTitle to the pane's tab. The store and the history are
 * the shared ones unless others have been set.
 */
#include "state/pane/BrowserPane.h"

#include "code/browser/BrowserHistory.h"
#include "code/browser/BrowserSessionStore.h"
#include "code/pane/CodePane.h"
#include "state/AppModel.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {
const QString newTabRow = QStringLiteral("Nouvel onglet");
const QString copyRow = QStringLiteral("Copier l\u2019adresse");
const QString openRow = QStringLiteral("Ouvrir dans le navigateur par d\u00E9faut");

// The id joins title and symbol with a NUL. chooseMenuRow rebuilds it to recognise a row, so a
// symbol changed in menuRows must be changed there too, or the row does nothing.
QString rowID(const QString& title, const QString& symbol)
{
    return title + QChar(0) + symbol;
}
} // namespace

BrowserPaneState::BrowserPaneState(QObject* parent) : QObject(parent)
{
    connect(&history(), &BrowserHistory::visitsChanged, this, &BrowserPaneState::suggestionsChanged);
}

// The store keeps its visible mark per key and not per pane object, so the mark is withdrawn here;
// otherwise the session would still count as visible.
BrowserPaneState::~BrowserPaneState()
{
    if (m_onscreen && !m_threadID.isEmpty()) store().setVisible(m_threadID, false);
}

// Counts from the next lookup on. The session already held and its visible mark stay with the
// previous store, so set it before the first key.
void BrowserPaneState::setStore(BrowserSessionStore* store)
{
    m_store = store;
}

void BrowserPaneState::setHistory(BrowserHistory* history)
{
    // history() still returns the previous object here; after the assignment below it could no
    // longer be reached to disconnect it.
    disconnect(&this->history(), nullptr, this, nullptr);
    m_history = history;
    connect(&this->history(), &BrowserHistory::visitsChanged, this, &BrowserPaneState::suggestionsChanged);
    Q_EMIT suggestionsChanged();
}

BrowserSessionStore& BrowserPaneState::store() const
{
    return m_store ? *m_store : BrowserSessionStore::shared();
}

BrowserHistory& BrowserPaneState::history() const
{
    return m_history ? *m_history : BrowserHistory::shared();
}

void BrowserPaneState::setPane(CodePaneState* pane)
{
    // Setting the same pane again would otherwise connect tabsChanged a second time.
    if (m_pane == pane) return;
    if (m_pane) disconnect(m_pane, nullptr, this, nullptr);
    m_pane = pane;
    if (m_pane) {
        connect(m_pane, &CodePaneState::tabsChanged, this, &BrowserPaneState::followPane);
        connect(m_pane, &QObject::destroyed, this, [this] { m_pane = nullptr; });
    }
    // Also called when the pane was set to null; followPane then returns at once and the last
    // session is kept.
    followPane();
}

void BrowserPaneState::setModel(AppModel* model)
{
    if (m_model == model) return;
    if (m_model) disconnect(m_model, &QObject::destroyed, this, nullptr);
    m_model = model;
    if (m_model) connect(m_model, &QObject::destroyed, this, [this] { m_model = nullptr; });
    Q_EMIT modelChanged();
}

QObject* BrowserPaneState::modelObject() const
{
    return m_model;
}

void BrowserPaneState::setModelObject(QObject* model)
{
    // An object of another type casts to null, so it clears the model just as null does.
    setModel(qobject_cast<AppModel*>(model));
}

void BrowserPaneState::followPane()
{
    // Only while a browser tab is active: the pane is about to go when another tab is chosen.
    // Choosing it from a browser tab sets the active tab before the mode, so the tab decides.
    if (!m_pane || m_pane->contentKind() != QLatin1String("browser")) return;
    if (!m_pane->activeTabIsBrowser()) return;
    setKey(m_pane->activeBrowserSessionID(), m_pane->host(), m_pane->property("activeTabID").toString());
}

// Points this object at the session of `threadID`, or at none when the id is empty. The same id
// with a live session only passes the host to the store again: connections stay and no signal goes
// out.
void BrowserPaneState::setKey(const QString& threadID, const std::optional<Host>& host, const QString& tabID)
{
    // Set before the early return, so that titles go to the right tab even when the session stays
    // the same.
    m_tabID = tabID;
    if (threadID == m_threadID && m_session) {
        // The same tab asked again: the machine may have changed.
        m_session = store().session(threadID, host);
        return;
    }
    const QString old = m_threadID;
    // Without this the old session's changes would still reach sessionChanged and be taken for the
    // new one's.
    if (m_session) disconnect(m_session, nullptr, this, nullptr);
    m_threadID = threadID;
    m_session = threadID.isEmpty() ? nullptr : store().session(threadID, host);
    if (m_session) {
        connect(m_session, &BrowserSession::changed, this, &BrowserPaneState::sessionChanged);
        connect(m_session, &QObject::destroyed, this, [this] {
            Q_EMIT keyChanged();
            Q_EMIT stateChanged();
        });
    }
    // The starting point for sessionChanged: its next signal counts as a new title or machine only
    // if it differs from these values.
    m_lastTitle = m_session ? m_session->title() : QString();
    m_lastAlias = m_session ? m_session->sshAlias() : std::nullopt;
    if (m_onscreen) {
        // The old key goes off screen before the new one comes on.
        if (!old.isEmpty()) store().setVisible(old, false);
        if (!m_threadID.isEmpty()) store().setVisible(m_threadID, true);
        reportTitle();
    }
    Q_EMIT keyChanged();
    Q_EMIT stateChanged();
    Q_EMIT suggestionsChanged();
}

void BrowserPaneState::setOnscreen(bool onscreen)
{
    if (m_onscreen == onscreen) return;
    m_onscreen = onscreen;
    if (!m_threadID.isEmpty()) store().setVisible(m_threadID, onscreen);
    // setKey reports no title while off screen, so a session chosen in that time has its title
    // passed on now.
    if (onscreen) reportTitle();
    Q_EMIT onscreenChanged();
}

void BrowserPaneState::reportTitle()
{
    if (!m_session) return;
    const QString title = m_session->title();
    Q_EMIT titleChange(title);
    if (m_pane && !m_tabID.isEmpty()) m_pane->setBrowserTabTitle(m_tabID, title);
}

// The session has one signal for all its changes, so title and alias are compared with the last
// values seen. A new title renames the tab, a new alias announces other suggestions, and
// stateChanged goes out each time.
void BrowserPaneState::sessionChanged()
{
    if (m_session && m_session->title() != m_lastTitle) {
        m_lastTitle = m_session->title();
        reportTitle();
    }
    if (m_session && m_session->sshAlias() != m_lastAlias) {
        m_lastAlias = m_session->sshAlias();
        Q_EMIT suggestionsChanged();
    }
    Q_EMIT stateChanged();
}

QString BrowserPaneState::reloadSymbol() const
{
    return m_session && m_session->isLoading() ? QStringLiteral("xmark") : QStringLiteral("arrow.clockwise");
}

QString BrowserPaneState::reloadHelp() const
{
    return m_session && m_session->isLoading() ? tr("Arr\u00EAter le chargement") : tr("Actualiser la page");
}

QVariantList BrowserPaneState::menuRows() const
{
    const bool noPage = showsNewTabPage();
    auto row = [](const QString& title, const QString& symbol, bool disabled) {
        return QVariantMap{{QStringLiteral("id"), rowID(title, symbol)},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("symbol"), symbol},
                           {QStringLiteral("disabled"), disabled}};
    };
    return {row(newTabRow, QStringLiteral("plus"), false), row(copyRow, QStringLiteral("doc.on.doc"), noPage),
            row(openRow, QStringLiteral("arrow.up.right.square"), noPage)};
}

QVariantList BrowserPaneState::suggestions() const
{
    QVariantList rows;
    // The history is asked with the session's alias, or with none when there is no session. The
    // cut below also works on a list shorter than `shownSuggestions`.
    const QList<BrowserVisit> visits = history().suggestions(m_session ? m_session->sshAlias() : std::nullopt);
    for (const BrowserVisit& visit : visits.mid(0, shownSuggestions))
        rows.append(QVariantMap{{QStringLiteral("url"), visit.url}, {QStringLiteral("title"), visit.title}});
    return rows;
}

void BrowserPaneState::reloadOrStop()
{
    if (!m_session) return;
    if (m_session->isLoading()) m_session->stopLoading();
    else m_session->reload();
}

void BrowserPaneState::goBack()
{
    if (m_session) m_session->goBack();
}

void BrowserPaneState::goForward()
{
    if (m_session) m_session->goForward();
}

void BrowserPaneState::openSuggestion(const QString& url)
{
    if (!m_session) return;
    m_session->setAddress(url);
    m_session->navigate();
}

void BrowserPaneState::chooseMenuRow(const QString& id)
{
    // Handled first because a new tab needs neither a session nor a page, unlike the two other
    // rows.
    if (id == rowID(newTabRow, QStringLiteral("plus"))) return openNewPage();
    // Checked again although menuRows disables these rows, since the page may have gone after the
    // rows were built.
    if (!m_session || !m_session->hasPage()) return;
    if (id == rowID(copyRow, QStringLiteral("doc.on.doc"))) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_session->address());
    } else if (id == rowID(openRow, QStringLiteral("arrow.up.right.square"))) {
        // Takes the web view's own URL and not the session's address; with no web view or an empty
        // URL nothing is opened.
        const QUrl url = m_session->webView() ? m_session->webView()->url() : QUrl();
        if (url.isEmpty()) return;
        // A handler set on this object goes before the model's service; with neither of them the
        // choice has no effect.
        if (m_openURL) m_openURL(url);
        else if (m_model && m_model->services().openURL) m_model->services().openURL(url);
    }
}

// The signal goes out with or without a pane, so a listener can act on the request by itself. The
// three methods below work the same way.
void BrowserPaneState::openTerminal()
{
    if (m_pane) m_pane->openTab(QStringLiteral("terminal"), QString());
    Q_EMIT terminalRequested();
}

void BrowserPaneState::openFiles()
{
    if (m_pane) m_pane->openTab(QStringLiteral("projectFiles"), QString());
    Q_EMIT filesRequested();
}

void BrowserPaneState::openSideChat()
{
    if (m_pane) m_pane->openTab(QStringLiteral("sideChat"), QString());
    Q_EMIT sideChatRequested();
}

void BrowserPaneState::openNewPage()
{
    if (m_pane) m_pane->openNewBrowserTab();
    Q_EMIT newPageRequested();
}
