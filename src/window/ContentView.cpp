/*
 * Keeps the pane settings in user defaults and the passing view state in members, and works out
 * the pane widths from both. A setter for a stored setting only writes to the defaults; changed()
 * follows when the store reports the key, through the connection made in the constructor. The
 * setters for live widths and pane flags go through update(), which signals only a real change.
 * The displayed code width depends on the displayed sidebar width, which in turn uses the
 * requested code width and not the displayed one, so the calculation has no cycle.
 */
#include "window/ContentView.h"

#include "platform/UserDefaults.h"
#include "state/AppModel.h"
#include "window/TranscriptRow.h"

#include <cmath>

namespace {
const QString showSidebarKey = QStringLiteral("showSidebar");
const QString sidebarWidthKey = QStringLiteral("sidebarWidth");
const QString sidebarWidthTokenVersionKey = QStringLiteral("sidebarWidthTokenVersion");
const QString codeWidthKey = QStringLiteral("codeWidth");
const QString codeWidthIsCustomKey = QStringLiteral("codeWidthIsCustom");
const QString activityRailWidthKey = QStringLiteral("activityRailWidth");
const QString activityRailWidthTokenVersionKey = QStringLiteral("activityRailWidthTokenVersion");

// A key left out of this list would still be stored, but its change would not reach changed() and
// bindings would keep the old value. The list must stay below the key constants, because objects
// at namespace scope are initialised from top to bottom.
const QStringList observedKeys = {showSidebarKey, sidebarWidthKey, sidebarWidthTokenVersionKey,
                                  codeWidthKey, codeWidthIsCustomKey, activityRailWidthKey,
                                  activityRailWidthTokenVersionKey, QStringLiteral("fontSize"),
                                  QStringLiteral("accent"), QStringLiteral("accentHex")};

double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

UserDefaults& defaults() { return UserDefaults::shared(); }
} // namespace

ContentViewState::ContentViewState(QObject* parent)
    : QObject(parent), m_transcriptPresentationStore(new TranscriptPresentationStore(this))
{
    connect(&defaults(), &UserDefaults::changed, this, [this](const QString& key) {
        if (observedKeys.contains(key)) Q_EMIT changed();
    });
}

bool ContentViewState::showSidebar() const { return defaults().boolean(showSidebarKey, true); }
void ContentViewState::setShowSidebar(bool show) { defaults().set(showSidebarKey, show); }
double ContentViewState::sidebarWidth() const { return defaults().real(sidebarWidthKey, 288); }
void ContentViewState::setSidebarWidth(double width) { defaults().set(sidebarWidthKey, width); }
qint64 ContentViewState::sidebarWidthTokenVersion() const { return defaults().integer(sidebarWidthTokenVersionKey, 0); }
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

void ContentViewState::setWindowWidth(double width) { update(m_windowWidth, width); }
void ContentViewState::setWindowHeight(double height) { update(m_windowHeight, height); }

void ContentViewState::setShowCode(bool show) { update(m_showCode, show); }
void ContentViewState::setShowSharedChats(bool show) { update(m_showSharedChats, show); }
void ContentViewState::setLiveSidebarWidth(std::optional<double> width) { update(m_liveSidebarWidth, width); }
void ContentViewState::setLiveCodeWidth(std::optional<double> width) { update(m_liveCodeWidth, width); }
void ContentViewState::setLiveRailWidth(std::optional<double> width) { update(m_liveRailWidth, width); }
void ContentViewState::setTemporaryExpandedCodeWidth(std::optional<double> width)
{
    update(m_temporaryExpandedCodeWidth, width);
}

// A drag in progress wins over a temporary expansion, which wins over the stored width. The
// proportional width needs both a stored 700 and no custom flag. A 1512 window leaves 1460, and 47
// % of that is 686.2, raised to 700; a 2052 window leaves 2000 and gives 940.
double ContentViewState::requestedCodeWidth() const
{
    if (m_liveCodeWidth) return *m_liveCodeWidth;
    if (m_temporaryExpandedCodeWidth) return *m_temporaryExpandedCodeWidth;
    // Until the user sizes the pane, it follows 47 % of the usable width.
    if (!codeWidthIsCustom() && codeWidth() == 700) return clamp(paneWidth() * 0.47, 700, 1800);
    return codeWidth();
}

double ContentViewState::displayedRailWidth() const
{
    return clamp(m_liveRailWidth.value_or(activityRailWidth()), 300, 500);
}

bool ContentViewState::sidebarVisibleInLayout() const
{
    // An expanded code pane takes the sidebar's place at any window width; an ordinary one does so
    // only below 1000 usable, that is, a window narrower than 1052.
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
    // With a 288 sidebar the rail is inline from a window width of 52 + 288 + 900 = 1240.
    return paneWidth() - sidebar >= 900;
}

// Gives the sidebar what is left after the code pane or the inline rail and the middle column.
// With code shown, 1000 usable and 700 requested, the reserve is 600, the room 1000 - 600 - 460 is
// negative and becomes 240, and a preference of 288 is shown as 240.
double ContentViewState::displayedSidebarWidth() const
{
    const double W = paneWidth();
    double reserve = 0;
    if (m_showCode) reserve = std::min(std::max(W * 0.6, 300.0), requestedCodeWidth());
    else if (inlineRail()) reserve = displayedRailWidth() + 20;
    const double room = std::max(W - reserve - (m_showCode ? 460 : 450), 240.0);
    // The 240-point floor applies to the room, not to the preference.
    return std::min(room, preferredSidebarWidth());
}

// The 450 and the 10 taken off here add up to the 460 that displayedSidebarWidth takes off while
// code is shown. For 1000 usable and a 240 sidebar, 1000 - 250 - 450 leaves 300. The 300 floor
// limits the room only: a smaller requested width is used as it is.
double ContentViewState::displayedCodeWidth() const
{
    const double side = sidebarVisibleInLayout() ? displayedSidebarWidth() + 10 : 0;
    return std::min(std::max(paneWidth() - side - 450, 300.0), requestedCodeWidth());
}

void ContentViewState::migrateStoredWidths()
{
    // The version is raised whether or not a width matched, so the move happens once and a width
    // of 274 chosen later is kept. Writing the width first makes an interrupted run harmless: 288
    // is not near any old default when the check repeats.
    if (sidebarWidthTokenVersion() <= 3) {
        const double width = sidebarWidth();
        // The tolerance catches stored values slightly off a default: 274.5 moves to 288, while
        // 271 is exactly 2 away from 273 and stays.
        for (const double oldDefault : {273.0, 275.0, 260.0}) {
            if (std::abs(width - oldDefault) < 2) {
                setSidebarWidth(288);
                break;
            }
        }
        defaults().set(sidebarWidthTokenVersionKey, currentSidebarWidthTokenVersion);
    }
    // A missing version reads as 0, so a fresh profile passes through here too; its default rail
    // width of 300 is 8 away from 308 and is left alone.
    if (activityRailWidthTokenVersion() == 0) {
        if (std::abs(activityRailWidth() - 308) < 2) setActivityRailWidth(300);
        defaults().set(activityRailWidthTokenVersionKey, currentActivityRailWidthTokenVersion);
    }
}

void ContentViewState::observeModel(QObject* model)
{
    // An object that is not an AppModel, or null, is ignored.
    if (auto* appModel = qobject_cast<AppModel*>(model)) m_transcriptPresentationStore->observe(appModel);
}

void ContentViewState::setFollowsTranscriptBottom(bool follows)
{
    if (follows == m_followsTranscriptBottom) return;
    m_followsTranscriptBottom = follows;
    Q_EMIT transcriptStateChanged();
}

bool ContentViewState::activityIsExpanded(const QString& turnID, const std::optional<QString>& latestSentMessageID) const
{
    // Two empty ids compare equal, so activities can be expanded before any message has been sent.
    return m_activityExpansionSendID == latestSentMessageID && m_expandedActivityMessageIDs.contains(turnID);
}

void ContentViewState::toggleActivity(const QString& turnID, const std::optional<QString>& latestSentMessageID)
{
    // The set of an older send is cleared here, at the next toggle, and not when the message is
    // sent; until then the readers hide it by comparing ids.
    if (m_activityExpansionSendID != latestSentMessageID) {
        m_expandedActivityMessageIDs.clear();
        m_activityExpansionSendID = latestSentMessageID;
    }
    // remove() returns true when the turn was expanded, so one line both closes an open turn and
    // opens a closed one.
    if (!m_expandedActivityMessageIDs.remove(turnID)) m_expandedActivityMessageIDs.insert(turnID);
    Q_EMIT activityExpansionChanged();
    Q_EMIT transcriptStateChanged();
}

QSet<QString> ContentViewState::expandedActivitySection(const std::optional<QString>& latestSentMessageID) const
{
    return m_activityExpansionSendID == latestSentMessageID ? m_expandedActivityMessageIDs : QSet<QString>();
}

void ContentViewState::setShowGoalCreator(bool show, const QString& threadID)
{
    // Both fields are set before the signal, so a listener does not see the new flag with the
    // previous thread.
    m_showGoalCreator = show;
    m_goalCreatorThreadID = threadID;
    Q_EMIT transcriptStateChanged();
}
