/*
 * Presents one browser tab to QML by reading its BrowserSession on demand; the inline getters keep
 * no copies of the session's values. Each of them tests m_session first, so with no session the
 * new-tab page shows, nothing loads, the error is empty, and reload, back and forward are off.
 * Properties share a few signals: keyChanged for the pane, thread and session, stateChanged for
 * what the toolbar and menu draw. Wishes that concern the rest of the pane are declared as signals
 * to the owner.
 */
#pragma once

#include "code/browser/BrowserSession.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

class AppModel;
class BrowserHistory;
class BrowserSessionStore;
class CodePaneState;

// The rules of one browser tab's pane: which session it shows, what its toolbar enables, the
// new-tab page's suggestions, and the store's view of whether the tab is on screen.
class BrowserPaneState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CodePaneState* pane READ pane WRITE setPane NOTIFY keyChanged)
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(bool onscreen READ onscreen WRITE setOnscreen NOTIFY onscreenChanged)
    Q_PROPERTY(QString threadID READ threadID NOTIFY keyChanged)
    Q_PROPERTY(BrowserSession* session READ session NOTIFY keyChanged)
    Q_PROPERTY(bool showsNewTabPage READ showsNewTabPage NOTIFY stateChanged)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool reloadEnabled READ reloadEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString reloadSymbol READ reloadSymbol NOTIFY stateChanged)
    Q_PROPERTY(QString reloadHelp READ reloadHelp NOTIFY stateChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY stateChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY stateChanged)
    Q_PROPERTY(QVariantList menuRows READ menuRows NOTIFY stateChanged)
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)

public:
    static constexpr int shownSuggestions = 8;

    explicit BrowserPaneState(QObject* parent = nullptr);
    ~BrowserPaneState() override;

    // Tests: another store and history, and their own opener.
    void setStore(BrowserSessionStore* store);
    void setHistory(BrowserHistory* history);
    // Emits nothing: no property depends on the opener, so QML has nothing to read again.
    void setOpenURL(std::function<void(const QUrl&)> open) { m_openURL = std::move(open); }

    CodePaneState* pane() const { return m_pane; }
    void setPane(CodePaneState* pane);
    AppModel* model() const { return m_model; }
    void setModel(AppModel* model);
    // Only declared here because AppModel is an incomplete type in this header, and its pointer
    // cannot be converted to QObject* without the full class.
    QObject* modelObject() const;
    void setModelObject(QObject* model);
    // The tab's key and machine; the pane's active browser tab when a pane is set.
    void setKey(const QString& threadID, const std::optional<Host>& host, const QString& tabID = QString());

    bool onscreen() const { return m_onscreen; }
    void setOnscreen(bool onscreen);

    QString threadID() const { return m_threadID; }
    // May be null, and can become null between two calls when the session is destroyed; callers
    // test it each time.
    BrowserSession* session() const { return m_session; }
    // True both without a session and with one that has no page yet. A first connection therefore
    // shows the new-tab page and the progress together: hasPage() is false while isConnecting() is
    // true.
    bool showsNewTabPage() const { return !m_session || !m_session->hasPage(); }
    bool showsProgress() const { return m_session && (m_session->isLoading() || m_session->isConnecting()); }
    QString errorText() const { return m_session ? m_session->connectionErrorText() : QString(); }
    // Connecting counts even before there is a page, so the button already works during the first
    // connection.
    bool reloadEnabled() const { return m_session && (m_session->hasPage() || m_session->isConnecting()); }
    QString reloadSymbol() const;
    QString reloadHelp() const;
    bool canGoBack() const { return m_session && m_session->canGoBack(); }
    bool canGoForward() const { return m_session && m_session->canGoForward(); }
    // {id, title, symbol, disabled}
    QVariantList menuRows() const;
    // {url, title}: the first eight recent pages of this tab's machine.
    QVariantList suggestions() const;

    Q_INVOKABLE void reloadOrStop();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    Q_INVOKABLE void openSuggestion(const QString& url);
    Q_INVOKABLE void chooseMenuRow(const QString& id);
    Q_INVOKABLE void openTerminal();
    Q_INVOKABLE void openFiles();
    Q_INVOKABLE void openSideChat();
    Q_INVOKABLE void openNewPage();

Q_SIGNALS:
    void keyChanged();
    void modelChanged();
    void onscreenChanged();
    // Carries every property computed from the session's page, loading, connection and navigation.
    // A new property of that kind must name this signal as its NOTIFY, or its bindings keep the
    // old value.
    void stateChanged();
    void suggestionsChanged();
    // The owner's five callbacks.
    void terminalRequested();
    void filesRequested();
    void sideChatRequested();
    void newPageRequested();
    void titleChange(const QString& title);

private:
    void followPane();
    void sessionChanged();
    void reportTitle();
    BrowserSessionStore& store() const;
    BrowserHistory& history() const;

    // Cleared when they go.
    CodePaneState* m_pane = nullptr;
    AppModel* m_model = nullptr;
    BrowserSessionStore* m_store = nullptr;
    BrowserHistory* m_history = nullptr;
    std::function<void(const QUrl&)> m_openURL;
    QString m_threadID;
    QString m_tabID;
    // Not owned. The QPointer turns null when the session is destroyed, which is what the null
    // tests in the getters rely on; a raw pointer would dangle there.
    QPointer<BrowserSession> m_session;
    QString m_lastTitle;
    std::optional<QString> m_lastAlias;
    bool m_onscreen = false;
};
