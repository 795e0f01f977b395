/*
 * Wires the main window's state to the user defaults, the application notifications and the
 * current model, and computes the pane widths. Settings are written straight to the defaults,
 * whose change signal returns here and becomes changed(), the one signal that makes the derived
 * widths be read again. The widths build on one another: the requested code width feeds the
 * displayed sidebar width, which in turn feeds the displayed code width. Switching models first
 * detaches the old one and answers its pending folder request, then connects the new one and hands
 * it to the sidebar and the transcript store.
 */
#include "window/layout/ContentView.h"

#include "app/NotificationCenter.h"
#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"
#include "settings/pages/Appearance.h"
#include "window/sidebar/SidebarState.h"
#include "window/transcript/TranscriptRow.h"

#include <cmath>

namespace {
const QString showSidebarKey = QStringLiteral("showSidebar");
const QString sidebarWidthKey = QStringLiteral("sidebarWidth");
const QString sidebarWidthTokenVersionKey = QStringLiteral("sidebarWidthTokenVersion");
const QString codeWidthKey = QStringLiteral("codeWidth");
const QString codeWidthIsCustomKey = QStringLiteral("codeWidthIsCustom");
const QString activityRailWidthKey = QStringLiteral("activityRailWidth");
const QString activityRailWidthTokenVersionKey = QStringLiteral("activityRailWidthTokenVersion");

// The setters below emit nothing themselves, so a setting whose key is absent here would change
// without the window noticing. The list must stay below the key constants, as these initializers
// run in order of definition.
const QStringList observedKeys = {showSidebarKey, sidebarWidthKey, sidebarWidthTokenVersionKey,
                                  codeWidthKey, codeWidthIsCustomKey, activityRailWidthKey,
                                  activityRailWidthTokenVersionKey, QStringLiteral("fontSize"),
                                  QStringLiteral("accent"), QStringLiteral("accentHex")};

double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

UserDefaults& defaults() { return UserDefaults::shared(); }
} // namespace

ContentViewState::ContentViewState(QObject* parent)
    : QObject(parent),
      m_sidebar(new SidebarState(this)),
      m_transcriptPresentationStore(new TranscriptPresentationStore(this)),
      m_sharedChatsViewID(newIdentifier()),
      m_codePaneRequestID(newIdentifier()),
      m_newChatPresentationID(newIdentifier())
{
    connect(&defaults(), &UserDefaults::changed, this, [this](const QString& key) {
        if (observedKeys.contains(key)) Q_EMIT changed();
    });
    // Closing the popover emits changed() again and re-enters this handler. The new value is
    // stored first, so the nested run finds no difference and returns.
    connect(this, &ContentViewState::changed, this, [this] {
        // The floating rail gives way as soon as the rail fits inline.
        const bool inline_ = inlineRail();
        if (inline_ == m_lastInlineRail) return;
        m_lastInlineRail = inline_;
        if (inline_ && m_appeared) setShowCompactRailPopover(false);
    });
    // Takes the real starting value, so that the first unrelated change is not mistaken for the
    // rail starting or ceasing to fit.
    m_lastInlineRail = inlineRail();
    NotificationCenter& notifications = NotificationCenter::shared();
    connect(&notifications, &NotificationCenter::newZudevChat, this, [this] { openNewChat(std::nullopt); });
    connect(&notifications, &NotificationCenter::openZudevSearch, this, [this] {
        // A search request is dropped, not postponed, while a new chat is being created.
        if (m_newChatCreating) return;
        setShowSharedChats(false);
        setSearchPresented(true);
    });
    connect(&notifications, &NotificationCenter::applicationWillTerminate, this, [this] {
        if (m_model) m_model->persistCurrentDraft();
    });
}

ContentViewState::~ContentViewState()
{
    m_archiveToastTimer.cancel();
    // The model outlives the window: it must not call into a gone one.
    if (m_model) m_model->setFolderPanel({});
}

// An object of another type casts to null and so detaches the current model.
void ContentViewState::setModelObject(QObject* model) { setModel(qobject_cast<AppModel*>(model)); }

void ContentViewState::setModel(AppModel* model)
{
    if (m_model == model) return;
    if (m_model) {
        // Drops every connection from the old model to this object, lambdas included, since they
        // were made with this object as context.
        disconnect(m_model, nullptr, this, nullptr);
        m_model->setFolderPanel({});
    }
    // An open request belongs to the old model. The empty URL completes it as cancelled before the
    // new model takes over.
    answerFolderPanel(QUrl());
    m_model = model;
    m_lastSelectedThreadID = model ? model->selectedThreadID() : std::nullopt;
    // A model that comes after the window appeared (its store was locked): the chat it
    // restored is the first visit.
    if (m_appeared) m_history.recordNavigation(m_lastSelectedThreadID);
    if (model) {
        connect(model, &AppModel::selectedThreadIDChanged, this, &ContentViewState::selectionChanged);
        // The chats, machines or projects were replaced (and the model's memos dropped): the
        // selected chat and the project title may read differently.
        connect(model, &AppModel::sidebarRevisionChanged, this, &ContentViewState::changed);
        connect(model, &AppModel::errorTextChanged, this, &ContentViewState::errorTextChanged);
        connect(model, &AppModel::draftAttachmentsChanged, this, [this] {
            if (m_appeared && m_model) m_model->scheduleDraftSave();
        });
        // The window's folder panel serves the model; a request while one is open cancels it.
        QPointer<ContentViewState> self(this);
        // The callback is held by the model, so it captures a guarded pointer. Once the window is
        // gone it returns without calling the completion.
        model->setFolderPanel([self](const AppModel::FolderPanelRequest& request,
                                     std::function<void(std::optional<QString>)> completion) {
            if (!self) return;
            // Must come before the new completion is stored, or the earlier requester would never
            // get an answer.
            self->answerFolderPanel(QUrl());
            self->m_folderPanelCompletion = std::move(completion);
            // Emitted last, so a panel that answers at once already finds its completion in place.
            Q_EMIT self->folderPanelRequested(
                request.startFolder.isEmpty() ? QUrl() : QUrl::fromLocalFile(request.startFolder), request.message,
                request.prompt);
        });
    }
    m_sidebar->setModel(model);
    m_transcriptPresentationStore->observe(model);
    Q_EMIT modelChanged();
    Q_EMIT errorTextChanged();
    Q_EMIT changed();
}

void ContentViewState::answerFolderPanel(const QUrl& folder)
{
    if (!m_folderPanelCompletion) return;
    // Empties the member before the call, so a second answer does nothing and a completion that
    // asks for another folder does not lose its new request.
    const auto completion = std::exchange(m_folderPanelCompletion, {});
    completion(folder.isLocalFile() ? std::optional<QString>(folder.toLocalFile()) : std::nullopt);
}

std::optional<ChatThread> ContentViewState::selectedThread() const
{
    return m_model ? m_model->selectedThread() : std::nullopt;
}

QString ContentViewState::selectedThreadIDValue() const
{
    const std::optional<ChatThread> thread = selectedThread();
    return thread ? thread->id : QString();
}

bool ContentViewState::showSidebar() const { return defaults().boolean(showSidebarKey, true); }
void ContentViewState::setShowSidebar(bool show) { defaults().set(showSidebarKey, show); }
double ContentViewState::sidebarWidth() const { return defaults().real(sidebarWidthKey, 288); }
void ContentViewState::setSidebarWidth(double width) { defaults().set(sidebarWidthKey, width); }
qint64 ContentViewState::sidebarWidthTokenVersion() const { return defaults().integer(sidebarWidthTokenVersionKey, 0); }
// requestedCodeWidth() compares with this same 700 to tell an untouched width, so the two values
// must change together.
double ContentViewState::codeWidth() const { return defaults().real(codeWidthKey, 700); }
void ContentViewState::setCodeWidth(double width) { defaults().set(codeWidthKey, width); }
bool ContentViewState::codeWidthIsCustom() const { return defaults().boolean(codeWidthIsCustomKey, false); }
void ContentViewState::setCodeWidthIsCustom(bool custom) { defaults().set(codeWidthIsCustomKey, custom); }
double ContentViewState::activityRailWidth() const { return defaults().real(activityRailWidthKey, 300); }
void ContentViewState::setActivityRailWidth(double width) { defaults().set(activityRailWidthKey, width); }
qint64 ContentViewState::activityRailWidthTokenVersion() const
{
    return defaults().integer(activityRailWidthTokenVersionKey, 0);
}
double ContentViewState::fontSize() const { return defaults().real(QStringLiteral("fontSize"), 14); }
QString ContentViewState::accent() const
{
    return defaults().string(QStringLiteral("accent")).value_or(QStringLiteral("blue"));
}
QString ContentViewState::accentHex() const
{
    return defaults().string(QStringLiteral("accentHex")).value_or(QStringLiteral("#339CFF"));
}
QColor ContentViewState::accentColor() const { return resolvedAccentColor(accent(), accentHex()); }

void ContentViewState::setWindowWidth(double width) { update(m_windowWidth, width); }

double ContentViewState::requestedCodeWidth() const
{
    // A running drag wins over the expanded width, which wins over the setting. With W = 2000 an
    // untouched setting gives 940; with W = 1460, 47 % is 686.2 and is raised to 700.
    if (m_liveCodeWidth) return *m_liveCodeWidth;
    if (m_temporaryExpandedCodeWidth) return *m_temporaryExpandedCodeWidth;
    // Until the user sizes the pane, it follows 47 % of the usable width.
    if (!codeWidthIsCustom() && codeWidth() == 700) return clamp(paneWidth() * 0.47, 700, 1800);
    return codeWidth();
}

double ContentViewState::displayedRailWidth() const
{
    // Limits are applied on reading, so a stored or dragged width outside 300 to 500 never reaches
    // the layout.
    return clamp(m_liveRailWidth.value_or(activityRailWidth()), 300, 500);
}

bool ContentViewState::sidebarVisibleInLayout() const
{
    // These cases hide the sidebar without touching its setting, except the middle one, which is
    // the setting itself.
    if (m_showSharedChats || !showSidebar() || m_temporaryExpandedCodeWidth) return false;
    if (!m_showCode) return true;
    return paneWidth() >= 1000;
}

double ContentViewState::preferredSidebarWidth() const
{
    return std::min(m_liveSidebarWidth.value_or(sidebarWidth()), 520.0);
}

bool ContentViewState::inlineRail() const
{
    // The setting and the preferred width, not whether the sidebar is laid out now.
    const double sidebar = showSidebar() ? preferredSidebarWidth() : 0;
    // displayedSidebarWidth() calls this method, so using the displayed width here would recurse.
    // With a 288 sidebar the rail fits from W = 1188.
    return paneWidth() - sidebar >= 900;
}

double ContentViewState::displayedSidebarWidth() const
{
    const double W = paneWidth();
    double reserve = 0;
    // Reserves the requested code width, but at most 60 % of W, or 300 if that is more. With W =
    // 1000 and 700 requested, 600 is reserved, the room left is raised from -60 to 240, and a
    // preferred 288 shrinks to 240.
    if (m_showCode) reserve = std::min(std::max(W * 0.6, 300.0), requestedCodeWidth());
    else if (inlineRail()) reserve = displayedRailWidth() + 20;
    const double room = std::max(W - reserve - (m_showCode ? 460 : 450), 240.0);
    // The 240-point floor applies to the room, not to the preference.
    return std::min(room, preferredSidebarWidth());
}

double ContentViewState::displayedCodeWidth() const
{
    // The sidebar is settled first, from the requested code width, so the two methods do not call
    // each other in a circle. Continuing with W = 1000, side is 250, which leaves 300 for code
    // instead of 700.
    const double side = sidebarVisibleInLayout() ? displayedSidebarWidth() + 10 : 0;
    return std::min(std::max(paneWidth() - side - 450, 300.0), requestedCodeWidth());
}

