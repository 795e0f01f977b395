// The main layout's rules: what the rail shows as current, what the main and right columns hold,
// the divider and rail-handle drags, and the rail's own destinations.

#include "app/ZudevLocalization.h"
#include "window/layout/ContentView.h"

#include <QMetaEnum>

#include <cmath>

namespace {
// Applies the upper bound last. With bounds 240 and 520, 200 gives 240 and 600 gives 520.
double clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }
} // namespace

// The order of the tests is the priority: shared chats cover everything, then the new-chat sheet,
// then search, then the code pane. Having no selected chat counts as a new chat, just as in
// mainContent().
ContentViewState::Destination ContentViewState::railSelection() const
{
    if (m_showSharedChats) return Destination::sharedChats;
    if (m_showNewChat || !hasSelectedThread()) return Destination::newChat;
    if (m_searchPresented) return Destination::search;
    // What the code pane shows: the open request only tells until the pane shows a chat's tabs, so
    // a terminal opened from a browser tab, or a tab chosen in the strip, moves the rail along.
    const std::optional<CodePaneMode> panel = m_shownPanelMode ? m_shownPanelMode : m_preferredPanelMode;
    if (m_showCode && panel == CodePaneMode::changes) return Destination::review;
    if (m_showCode && panel == CodePaneMode::projectFiles) return Destination::files;
    if (m_showCode && panel == CodePaneMode::browser) return Destination::browser;
    // Also reached with the code pane open in a mode that has no rail entry, such as agentTree.
    return Destination::home;
}

// The text is the enumerator's own name, so renaming a Destination changes what readers of this
// value must compare with.
QString ContentViewState::railSelectionValue() const
{
    return QString::fromLatin1(QMetaEnum::fromType<Destination>().valueToKey(int(railSelection())));
}

ContentViewState::MainContent ContentViewState::mainContent() const
{
    if (m_showSharedChats) return MainContent::sharedChats;
    // Without a selected chat the new-chat sheet stands in: the column is never empty.
    if (m_showNewChat || !hasSelectedThread()) return MainContent::newChat;
    return MainContent::chat;
}

QString ContentViewState::mainContentValue() const
{
    switch (mainContent()) {
    case MainContent::sharedChats:
        return QStringLiteral("sharedChats");
    case MainContent::newChat:
        return QStringLiteral("newChat");
    case MainContent::chat:
        return QStringLiteral("chat");
    }
    return {};
}

// The code pane wins over the activity rail, and the rail takes the column only where it fits
// inline. Elsewhere compactRailShown() offers it as a popover.
ContentViewState::RightColumn ContentViewState::rightColumn() const
{
    if (m_showSharedChats || m_showNewChat || !hasSelectedThread()) return RightColumn::none;
    if (m_showCode) return RightColumn::code;
    if (inlineRail() && m_showActivityRail) return RightColumn::rail;
    return RightColumn::none;
}

QString ContentViewState::rightColumnValue() const
{
    switch (rightColumn()) {
    case RightColumn::none:
        return QString();
    case RightColumn::code:
        return QStringLiteral("code");
    case RightColumn::rail:
        return QStringLiteral("rail");
    }
    return {};
}

bool ContentViewState::compactRailShown() const
{
    // The popover's flag may stay set while one of these conditions hides it; read this result,
    // not the flag, to know what is on screen.
    return m_showCompactRailPopover && !m_showSharedChats && !m_showNewChat && !m_showCode && !inlineRail() &&
           hasSelectedThread();
}

void ContentViewState::sidebarDragChanged(double translation)
{
    // The starting width is kept for the whole drag because each translation counts from the
    // drag's start. From 300, translations of 10 and then 20 give 310 and 320, not 330.
    if (!m_sidebarDragStart) m_sidebarDragStart = displayedSidebarWidth();
    setLiveSidebarWidth(clamp(*m_sidebarDragStart + translation, 240, 520));
}

void ContentViewState::sidebarDragEnded(double translation)
{
    // A drag that ends without an earlier change has no stored start, so the displayed width
    // stands in.
    const double start = m_sidebarDragStart.value_or(displayedSidebarWidth());
    setSidebarWidth(clamp(start + translation, 240, 520));
    m_sidebarDragStart.reset();
    setLiveSidebarWidth(std::nullopt);
}

// The code pane lies right of its divider: dragging left widens it.
void ContentViewState::codeDragChanged(double translation)
{
    if (!m_codeDragStart) m_codeDragStart = displayedCodeWidth();
    setLiveCodeWidth(clamp(*m_codeDragStart - translation, 300, 1800));
}

void ContentViewState::codeDragEnded(double translation)
{
    const double start = m_codeDragStart.value_or(displayedCodeWidth());
    setCodeWidth(clamp(start - translation, 300, 1800));
    setCodeWidthIsCustom(true);
    // The dragged width replaces a temporary expansion, which would otherwise remain set beside
    // the newly stored width.
    setTemporaryExpandedCodeWidth(std::nullopt);
    setLiveCodeWidth(std::nullopt);
    m_codeDragStart.reset();
}

void ContentViewState::railDragChanged(double translation)
{
    if (!m_railDragStart) m_railDragStart = displayedRailWidth();
    // The rail also widens to the left: from 320, a translation of -40 gives 360, while +40 stops
    // at 300.
    setLiveRailWidth(clamp(*m_railDragStart - translation, 300, 500));
}

void ContentViewState::railDragEnded(double translation)
{
    const double start = m_railDragStart.value_or(displayedRailWidth());
    setActivityRailWidth(clamp(start - translation, 300, 500));
    setLiveRailWidth(std::nullopt);
    m_railDragStart.reset();
}

void ContentViewState::stepRailWidth(int direction)
{
    // Moves 20 points at a time and stops at the drag's own limits, so 490 steps up to 500. A
    // direction of 0 changes nothing.
    if (direction > 0) setActivityRailWidth(std::min(displayedRailWidth() + 20, 500.0));
    else if (direction < 0) setActivityRailWidth(std::max(displayedRailWidth() - 20, 300.0));
}

QString ContentViewState::pointsText(double width) const
{
    // std::round rounds halves away from zero.
    return ZudevLocalization::format(QStringLiteral("%lld points"), {qint64(std::round(width))});
}

// Clears every overlay and the code request but keeps the selected chat. With no chat selected,
// railSelection() therefore still answers newChat.
void ContentViewState::goHome()
{
    setSearchPresented(false);
    setShowSharedChats(false);
    setShowNewChat(false);
    update(m_preferredCodePath, std::optional<QString>());
    update(m_preferredPanelMode, std::optional<CodePaneMode>());
    setShowCode(false);
    setTemporaryExpandedCodeWidth(std::nullopt);
    setShowSidebar(true);
}

void ContentViewState::showSharedChatsDestination()
{
    setSearchPresented(false);
    setShowNewChat(false);
    setShowCompactRailPopover(false);
    setShowCode(false);
    setTemporaryExpandedCodeWidth(std::nullopt);
    update(m_preferredCodePath, std::optional<QString>());
    update(m_preferredPanelMode, std::optional<CodePaneMode>());
    // Turned on last, once the views it replaces are off.
    setShowSharedChats(true);
}

void ContentViewState::openLocalChatFromSharedChats(const QString& threadID)
{
    // Turned off explicitly: if the chosen chat is already the selected one, selectionChanged()
    // returns early and would leave the shared chats up.
    setShowSharedChats(false);
    if (m_model) m_model->selectThread(threadID);
}

void ContentViewState::openCloudSettings()
{
    // The tab is set before the settings are shown, so they open on it rather than on the default.
    setManageInitialTab(QStringLiteral("Cloud Zudev"));
    setShowManage(true);
}

QSizeF ContentViewState::manageCardSize(QSizeF window)
{
    // Leaves 32 points of the window free in each direction, up to a limit. A window of 1200 by
    // 700 gives 1040 by 668; one narrower than 32 gives a width of 0, never a negative one.
    return {std::min(std::max(window.width() - 32, 0.0), 1040.0), std::min(std::max(window.height() - 32, 0.0), 740.0)};
}

void ContentViewState::closeCodePane()
{
    setShowCode(false);
    // Hands the column back to the activity rail, which rightColumn() then shows if it fits
    // inline.
    setShowActivityRail(true);
    setTemporaryExpandedCodeWidth(std::nullopt);
}
