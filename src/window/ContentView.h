#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

class TranscriptPresentationStore;

// The main window's state (ContentView.qml): pane flags, the window settings kept in user
// defaults, and the pane widths derived from them on every read. Every width rule works on
// W = window width − 52, the width right of the navigation rail.
class ContentViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Window settings ("showSidebar", "sidebarWidth"…), read from and written to user defaults.
    Q_PROPERTY(bool showSidebar READ showSidebar WRITE setShowSidebar NOTIFY changed)
    Q_PROPERTY(double sidebarWidth READ sidebarWidth WRITE setSidebarWidth NOTIFY changed)
    Q_PROPERTY(double codeWidth READ codeWidth WRITE setCodeWidth NOTIFY changed)
    Q_PROPERTY(bool codeWidthIsCustom READ codeWidthIsCustom WRITE setCodeWidthIsCustom NOTIFY changed)
    Q_PROPERTY(double activityRailWidth READ activityRailWidth WRITE setActivityRailWidth NOTIFY changed)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY changed)
    Q_PROPERTY(QString accent READ accent NOTIFY changed)
    Q_PROPERTY(QString accentHex READ accentHex NOTIFY changed)

    // View state, lost at quit.
    Q_PROPERTY(bool showNewChat MEMBER m_showNewChat NOTIFY changed)
    Q_PROPERTY(bool newChatCreating MEMBER m_newChatCreating NOTIFY changed)
    Q_PROPERTY(bool showManage MEMBER m_showManage NOTIFY changed)
    Q_PROPERTY(bool showSharedChats MEMBER m_showSharedChats NOTIFY changed)
    Q_PROPERTY(QString manageInitialTab MEMBER m_manageInitialTab NOTIFY changed)
    Q_PROPERTY(bool showCode MEMBER m_showCode NOTIFY changed)
    Q_PROPERTY(bool showActivityRail MEMBER m_showActivityRail NOTIFY changed)
    Q_PROPERTY(bool showCompactRailPopover MEMBER m_showCompactRailPopover NOTIFY changed)
    Q_PROPERTY(bool searchPresented MEMBER m_searchPresented NOTIFY changed)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY changed)

    // Derived widths.
    Q_PROPERTY(double requestedCodeWidth READ requestedCodeWidth NOTIFY changed)
    Q_PROPERTY(double displayedRailWidth READ displayedRailWidth NOTIFY changed)
    Q_PROPERTY(bool sidebarVisibleInLayout READ sidebarVisibleInLayout NOTIFY changed)
    Q_PROPERTY(double displayedSidebarWidth READ displayedSidebarWidth NOTIFY changed)
    Q_PROPERTY(bool inlineRail READ inlineRail NOTIFY changed)
    Q_PROPERTY(double displayedCodeWidth READ displayedCodeWidth NOTIFY changed)

    // The transcript's view state.
    Q_PROPERTY(bool followsTranscriptBottom READ followsTranscriptBottom WRITE setFollowsTranscriptBottom NOTIFY
                   transcriptStateChanged)
    Q_PROPERTY(bool showGoalCreator MEMBER m_showGoalCreator NOTIFY transcriptStateChanged)
    Q_PROPERTY(QString goalCreatorThreadID MEMBER m_goalCreatorThreadID NOTIFY transcriptStateChanged)
    Q_PROPERTY(QString customModelThreadID MEMBER m_customModelThreadID NOTIFY transcriptStateChanged)
    Q_PROPERTY(QString customModelText MEMBER m_customModelText NOTIFY transcriptStateChanged)

public:
    static constexpr double navigationRailWidth = 52;
    static constexpr int currentSidebarWidthTokenVersion = 4;
    static constexpr int currentActivityRailWidthTokenVersion = 1;

    explicit ContentViewState(QObject* parent = nullptr);

    bool showSidebar() const;
    void setShowSidebar(bool show);
    double sidebarWidth() const;
    void setSidebarWidth(double width);
    qint64 sidebarWidthTokenVersion() const;
    double codeWidth() const;
    void setCodeWidth(double width);
    bool codeWidthIsCustom() const;
    void setCodeWidthIsCustom(bool custom);
    double activityRailWidth() const;
    void setActivityRailWidth(double width);
    qint64 activityRailWidthTokenVersion() const;
    double fontSize() const;
    QString accent() const;
    QString accentHex() const;

    double windowWidth() const { return m_windowWidth; }
    void setWindowWidth(double width);
    double windowHeight() const { return m_windowHeight; }
    void setWindowHeight(double height);

    void setShowCode(bool show);
    void setShowSharedChats(bool show);
    void setLiveSidebarWidth(std::optional<double> width);
    void setLiveCodeWidth(std::optional<double> width);
    void setLiveRailWidth(std::optional<double> width);
    void setTemporaryExpandedCodeWidth(std::optional<double> width);

    double requestedCodeWidth() const;
    double displayedRailWidth() const;
    bool sidebarVisibleInLayout() const;
    double displayedSidebarWidth() const;
    bool inlineRail() const;
    double displayedCodeWidth() const;

    // The one presentation of the transcript's messages and records, made with the window.
    TranscriptPresentationStore* transcriptPresentationStore() const { return m_transcriptPresentationStore; }
    // Subscribes the presentation to the application model, once, when the window first shows.
    Q_INVOKABLE void observeModel(QObject* model);

    bool followsTranscriptBottom() const { return m_followsTranscriptBottom; }
    void setFollowsTranscriptBottom(bool follows);
    // Expanded activities belong to the message sent last: a newer send collapses them all.
    bool activityIsExpanded(const QString& turnID, const std::optional<QString>& latestSentMessageID) const;
    void toggleActivity(const QString& turnID, const std::optional<QString>& latestSentMessageID);
    // The expanded turns, or none when they belong to an older send.
    QSet<QString> expandedActivitySection(const std::optional<QString>& latestSentMessageID) const;
    void setShowGoalCreator(bool show, const QString& threadID);
    bool showGoalCreator() const { return m_showGoalCreator; }
    QString goalCreatorThreadID() const { return m_goalCreatorThreadID; }

    // Once per appearance of the window: widths still at an old default move to the current
    // one; a width the user chose stays, only its version is raised.
    Q_INVOKABLE void migrateStoredWidths();

Q_SIGNALS:
    void changed();
    void transcriptStateChanged();
    // A turn's activity was opened or closed.
    void activityExpansionChanged();
    // The code pane is asked to show `path` (may be empty) in `mode` ("changes"…); the code pane
    // answers it once it exists.
    void openCodePanel(const QString& path, const QString& mode, bool createsNewTab);

private:
    double paneWidth() const { return m_windowWidth - navigationRailWidth; }
    template <typename T>
    void update(T& field, const T& value)
    {
        if (field == value) return;
        field = value;
        Q_EMIT changed();
    }
    // The preferred sidebar width, live during a drag, never above 520.
    double preferredSidebarWidth() const;

    bool m_showNewChat = false;
    bool m_newChatCreating = false;
    bool m_showManage = false;
    bool m_showSharedChats = false;
    QString m_manageInitialTab = QStringLiteral("Comptes");
    bool m_showCode = false;
    bool m_showActivityRail = true;
    bool m_showCompactRailPopover = false;
    bool m_searchPresented = false;
    double m_windowWidth = 1512;
    double m_windowHeight = 900;
    std::optional<double> m_liveSidebarWidth;
    std::optional<double> m_liveCodeWidth;
    std::optional<double> m_temporaryExpandedCodeWidth;
    std::optional<double> m_liveRailWidth;

    TranscriptPresentationStore* m_transcriptPresentationStore = nullptr;
    bool m_followsTranscriptBottom = true;
    QSet<QString> m_expandedActivityMessageIDs;
    std::optional<QString> m_activityExpansionSendID;
    bool m_showGoalCreator = false;
    QString m_goalCreatorThreadID;
    QString m_customModelThreadID;
    QString m_customModelText;
};
