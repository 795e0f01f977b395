#pragma once

#include "window/layout/ContentView.h"
#include "window/transcript/TranscriptRowsModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AppModel;
class RuntimeDisplay;

// The chat column of one chat: its rows, widths and notices, and the rules that decide when
// the transcript is asked to scroll (to the bottom while it follows, or to the message an older
// page was put above). Reads the application model and the window's transcript state.
class ChatColumnState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(ContentViewState* contentView READ contentView WRITE setContentView NOTIFY contentViewChanged)
    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY threadIDChanged)
    Q_PROPERTY(double columnWidth READ columnWidth WRITE setColumnWidth NOTIFY widthsChanged)
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY widthsChanged)
    Q_PROPERTY(double userBubbleWidth READ userBubbleWidth NOTIFY widthsChanged)
    Q_PROPERTY(TranscriptRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool localMediaEnabled READ localMediaEnabled NOTIFY chatChanged)
    Q_PROPERTY(QString mediaDirectory READ mediaDirectory NOTIFY chatChanged)
    Q_PROPERTY(QString bottomRequestID READ bottomRequestID NOTIFY bottomRequestIDChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY noticesChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY noticesChanged)
    Q_PROPERTY(bool hasOlderMessages READ hasOlderMessages NOTIFY noticesChanged)
    Q_PROPERTY(QString olderMessagesText READ olderMessagesText NOTIFY noticesChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY turnChanged)
    Q_PROPERTY(bool generatingImage READ generatingImage NOTIFY turnChanged)
    Q_PROPERTY(QObject* liveDisplay READ liveDisplay NOTIFY turnChanged)
    Q_PROPERTY(bool hasGoal READ hasGoal NOTIFY turnChanged)
    // The running turn's changes as last measured (a LiveTurnMetrics), and whether the badge
    // shows them: a busy chat with at least one changed file.
    Q_PROPERTY(QVariant liveTurnMetrics READ liveTurnMetrics NOTIFY turnChanged)
    Q_PROPERTY(bool showsChangesBadge READ showsChangesBadge NOTIFY turnChanged)
    // The banner of an idle chat whose last message is the user's, unanswered. Worked out when
    // messages, busy state, chats or checkpoints change, never while drawing.
    Q_PROPERTY(bool showsRecoveryBanner READ showsRecoveryBanner NOTIFY recoveryChanged)
    Q_PROPERTY(bool recoveryWasInterrupted READ recoveryWasInterrupted NOTIFY recoveryChanged)
    Q_PROPERTY(QString recoveryText READ recoveryText NOTIFY recoveryChanged)
    // The interrupted turn's saved steps (a QList<ActivityTimelineEvent>).
    Q_PROPERTY(QVariant recoveryEvents READ recoveryEvents NOTIFY recoveryChanged)
    Q_PROPERTY(int attachmentsRevision READ attachmentsRevision NOTIFY attachmentsRevisionChanged)
    // The turns whose activity is open for the last send; a header binds its chevron to it.
    Q_PROPERTY(QStringList expandedTurns READ expandedTurns NOTIFY expansionChanged)

public:
    explicit ChatColumnState(QObject* parent = nullptr);
    ~ChatColumnState() override;

    QObject* model() const;
    void setModel(QObject* model);
    ContentViewState* contentView() const { return m_contentView; }
    void setContentView(ContentViewState* view);
    QString threadID() const { return m_threadID; }
    void setThreadID(const QString& id);
    double columnWidth() const { return m_columnWidth; }
    void setColumnWidth(double width);

    // max(0, min(W − 32, 640 below 820 points, else 738)).
    static double contentWidth(double columnWidth);
    double contentWidth() const { return contentWidth(m_columnWidth); }
    double userBubbleWidth() const { return 0.7 * contentWidth(); }
    TranscriptRowsModel* rows() { return &m_rows; }
    // Media are shown only for a chat on this machine (a known host without alias).
    bool localMediaEnabled() const;
    QString mediaDirectory() const;
    // "<chat id>:<latest sent message id>", or "initial" in its place: a new one re-anchors.
    QString bottomRequestID() const;
    bool loading() const;
    bool loadFailed() const;
    bool hasOlderMessages() const;
    // "%d message précédent" / "%d messages précédents", translated and filled.
    QString olderMessagesText() const;
    bool busy() const;
    bool generatingImage() const;
    QObject* liveDisplay() const;
    bool hasGoal() const;
    QVariant liveTurnMetrics() const;
    bool showsChangesBadge() const;
    bool showsRecoveryBanner() const { return m_recovery.has_value(); }
    bool recoveryWasInterrupted() const { return m_recovery && m_recovery->wasInterrupted; }
    QString recoveryText() const { return m_recovery && m_recovery->checkpoint ? m_recovery->checkpoint->text : QString(); }
    QVariant recoveryEvents() const;
    int attachmentsRevision() const { return m_attachmentsRevision; }
    QStringList expandedTurns() const;

    // The running turn's user message: the last user message while the chat is busy.
    std::optional<QString> liveMessageID() const;

    Q_INVOKABLE void loadOlderMessages();
    // The message's files as maps (id, name, localPath, mimeType, byteCount, sizeText, isImage).
    Q_INVOKABLE QVariantList attachments(const QString& messageID) const;
    Q_INVOKABLE bool activityIsExpanded(const QString& turnID) const;
    Q_INVOKABLE void toggleActivity(const QString& turnID);
    // The list's viewport changed height (rule of the column: re-anchor while following).
    Q_INVOKABLE void viewportHeightChanged(double oldHeight, double newHeight);
    // The transcript grew or shrank (a decoded image, a highlighted block): the same rule.
    Q_INVOKABLE void contentHeightChanged(double oldHeight, double newHeight)
    {
        viewportHeightChanged(oldHeight, newHeight);
    }
    // The live view drew a change of the running turn.
    Q_INVOKABLE void liveDisplayUpdated();
    // The user came back to the bottom (true) or left it (false).
    Q_INVOKABLE void setFollowsBottom(bool follows);
    // "Réessayer ce tour": runs the unanswered turn again.
    Q_INVOKABLE void retryTurn();
    // An edited user message goes to a new chat up to it; true when the resend was accepted.
    Q_INVOKABLE bool editMessage(const QString& messageID, const QString& text);
    Q_INVOKABLE int attachmentCount(const QString& messageID) const;
    Q_INVOKABLE static void copyMessage(const QString& text);
    // The code pane on the turn's changes, on one file when a path is given.
    Q_INVOKABLE void openChanges(const QString& path);
    // The composer's goal command: no text opens the goal sheet, a text creates or edits the goal.
    Q_INVOKABLE bool slashGoal(const QString& text);
    // The goal sheet's save, for the chat the sheet was opened for.
    Q_INVOKABLE bool saveGoal(const QString& text);
    // The files chosen in the window's file panel go to the draft, one by one; a refused file
    // leaves its text in the model's error and the others are still added.
    Q_INVOKABLE void addAttachmentFiles(const QList<QUrl>& files);

Q_SIGNALS:
    void modelChanged();
    void contentViewChanged();
    void threadIDChanged();
    void widthsChanged();
    void chatChanged();
    void bottomRequestIDChanged();
    void noticesChanged();
    void turnChanged();
    void attachmentsRevisionChanged();
    void expansionChanged();
    void recoveryChanged();
    // Bring this row to the top of the viewport (after an older page landed).
    void scrollToRow(int row);
    // Go to the end at once, before the list lays anything out: the first rows of a chat came.
    void scrollToEnd();

private:
    void connectModel();
    void rebuildRows();
    void messagesChanged();
    void latestSentChanged();
    void chatStateChanged(const QString& threadID);
    void requestBottomLater();
    bool isSelected() const;
    bool follows() const;
    std::optional<QString> lastMessageID() const;
    std::optional<QString> latestSentMessageID() const;
    void refreshRecovery();

    struct Recovery {
        bool wasInterrupted = false;
        std::optional<TurnCheckpoint> checkpoint;

        bool operator==(const Recovery&) const = default;
    };

    QPointer<AppModel> m_model;
    QPointer<ContentViewState> m_contentView;
    QString m_threadID;
    double m_columnWidth = 0;
    TranscriptRowsModel m_rows;
    QList<QMetaObject::Connection> m_connections;
    std::optional<Recovery> m_recovery;
    // What the change rules compare against; taken when the chat is shown, so the first values
    // fire nothing.
    qsizetype m_messageCount = 0;
    bool m_busy = false;
    int m_attachmentsRevision = 0;
};
