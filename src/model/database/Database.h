#pragma once

#include "model/AccountUsage.h"
#include "model/database/DatabaseStatement.h"
#include "model/Goal.h"
#include "model/Models.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class TurnTextFile;
class ZudevError;

// The one gateway to the local SQLite store. One instance owns one connection, opened
// read-write (schema, migrations and first-run rows at open) or read-only. Not thread-safe:
// each instance is used by one thread at a time; other threads open their own. Every failing
// operation throws ZudevError::processFailed with SQLite's message; a missing row is never an
// error.
class Database {
public:
    // The application's store file; computing it creates nothing.
    static QString defaultPath();

    // Throws "Impossible de lire la base locale." (read-only) or "Impossible d’ouvrir la base
    // locale." (read-write) when the file cannot be opened.
    explicit Database(const std::optional<QString>& path = std::nullopt, bool readOnly = false);
    // A read-write connection for background upkeep (archive compaction): the schema is
    // brought up to date, but nothing is seeded and no account is rewritten.
    static std::unique_ptr<Database> openForMaintenance(const QString& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return m_path; }

    // The store format this build reads and writes, as the file records it (SQLite's
    // user_version). This build's format was never numbered, so its files read 0; a later build
    // whose format this one cannot write records a higher number, and the application's
    // read-write open then refuses the file without changing anything in it.
    static constexpr int schemaVersion = 0;

    // Writes whose cost grows with what they write (a finished answer) run here, on a thread of
    // their own, one at a time in the order handed over, so the caller's thread only hands them
    // over. `store` opens a read-write connection to `path` on first call (it throws as the
    // constructor does); the connection is closed once the write returns. `write` handles its
    // own failures: nothing it throws is caught. A `large` write (megabytes encoded and written)
    // gives the memory it freed back to the system once its connection is closed.
    using BackgroundWrite = std::function<void(const std::function<Database&()>& store)>;
    static void writeInBackground(const QString& path, BackgroundWrite write, bool large = false);
    // Returns once every write handed over so far is done.
    static void waitForBackgroundWrites();

    // By stored provider text, then name, in binary order: Claude, OpenRouter, Ravev; capitals
    // before lower case.
    QList<Account> accounts();
    void save(const Account& account);
    // Fails while a chat uses the account; its usage rows go with it.
    void deleteAccount(const QString& id);
    // This machine first, then by name.
    QList<Host> hosts();
    // Fails when another machine has the same SSH alias.
    void save(const Host& host);
    // The machines in one transaction, each saved as above: a refused one is left out with its
    // error at its index while the others are kept. A failure that ends the transaction throws
    // and saves none.
    QList<std::optional<ZudevError>> save(const QList<Host>& hosts);
    // Fails while a chat uses the machine; its project settings and usage rows go with it.
    void deleteHost(const QString& id);
    // Unreadable source lists read as the project's own folder.
    QList<ProjectConfiguration> projectConfigurations();
    void save(const ProjectConfiguration& configuration);

    // Claude usage, one row per account and machine: the primary window as the five-hour one,
    // the secondary as the seven-day one. A bucket without windows writes nothing.
    void saveClaudeUsage(const QString& accountID, const QString& hostID, const AccountUsageBucket& bucket,
                         Date observedAt);
    std::optional<AccountUsageSnapshot> claudeUsage(const QString& accountID, const QString& hostID);
    // The usage of the machine where the account was seen last.
    std::optional<AccountUsageSnapshot> latestClaudeUsage(const QString& accountID);

    // Chats, newest activity first.
    QList<ChatThread> threads();
    // Inserts, or updates every column but id and created_at.
    void save(const ChatThread& thread);
    // Everything that hangs off the chat goes with it; files on disk are left alone.
    void deleteThread(const QString& threadID);

    // Messages come back oldest first, their stored text always decoded to plain text.
    QList<ChatMessage> messages(const QString& threadID);
    QList<ChatMessage> recentMessages(const QString& threadID, qint64 limit);
    // The same rows, oldest first, reading neither the text nor its decoding.
    QList<MessageHead> recentMessageHeads(const QString& threadID, qint64 limit);
    // The same for several chats: chat id to its newest messages, oldest first;
    // chats without messages are absent.
    QHash<QString, QList<ChatMessage>> recentMessagesByChat(const QStringList& threadIDs, qint64 limit);
    // The `limit` messages just before `before`, which the caller already holds.
    QList<ChatMessage> olderMessages(const QString& threadID, const ChatMessage& before, qint64 limit);
    std::optional<ChatMessage> messageFollowing(const ChatMessage& message);
    qint64 messageCount(const QString& threadID);
    std::optional<ChatMessage> message(const QString& id);
    // Stores the message as plain text, keeping everything that refers to it.
    void save(const ChatMessage& message);
    void saveAssistantMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments);

    QList<ChatAttachment> attachments(const QString& threadID);
    // Attachments per message id, each list in insertion order; messages without any have no key.
    QHash<QString, QList<ChatAttachment>> attachments(const QStringList& messageIDs);
    void save(const ChatAttachment& attachment);
    // Whether any message attachment still uses the file (draft and queue files do not count).
    bool isAttachmentPathReferenced(const QString& localPath);
    // Whether any chat's stored draft, or any queued message, still names the file.
    bool isDraftAttachmentPathReferenced(const QString& localPath);
    bool isQueuedAttachmentPathReferenced(const QString& localPath);

    // A user turn in one transaction: the message, its start checkpoint, its attachments, the
    // review comments it carries removed, when the draft was sent, the draft removed and, when
    // given, the chat row as the send leaves it.
    void saveUserTurn(const ChatMessage& message, const QList<ChatAttachment>& attachments,
                      const QStringList& reviewIDs, const std::optional<TurnCheckpoint>& checkpoint,
                      bool consumeDraft, const std::optional<ChatThread>& thread = std::nullopt);
    void saveScheduledTurn(const ChatMessage& message, const TurnCheckpoint& checkpoint);
    // Writes the snapshot without its timeline, then each timeline event as its own row.
    void save(const TurnCheckpoint& checkpoint);
    // A running turn's reply as its owner holds it: while `lineage` (never 0) stays the same the
    // reply only grew at its end, so a save asks `from` only for what it has not written yet.
    struct GrowingText {
        quint64 lineage = 0;
        qsizetype length = 0;
        std::function<QString(qsizetype from, qsizetype count)> from; // `count` units from a position
        // The most units one save writes, so that a large arrival is spread over several saves
        // instead of holding the caller long (with a lineage only).
        qsizetype most = std::numeric_limits<qsizetype>::max();
    };
    // The same save, the checkpoint's own text ignored and `text` written in its place: the
    // work and the bytes of a save follow what was added, not the reply's length. Returns false
    // when part of the reply was left for a later save (past `most`); what is stored is then
    // the reply's start.
    bool save(const TurnCheckpoint& checkpoint, const GrowingText& text);
    // An event seen again keeps its first position, its first timestamp and, when the new
    // state has none, its detail.
    void saveTurnCheckpointEvent(const QString& messageID, const ActivityTimelineEvent& event);
    std::optional<TurnCheckpoint> turnCheckpoint(const QString& messageID);
    // Turns that did not finish, least recently saved first.
    QList<TurnCheckpoint> activeTurnCheckpoints();
    void deleteTurnCheckpoint(const QString& messageID);
    // Agents this application asked to stop whose kill had not come when it quit: the next start
    // finishes the stop.
    void savePendingAgentStop(const ProcessIdentity& process);
    QList<ProcessIdentity> pendingAgentStops();
    void deletePendingAgentStop(const ProcessIdentity& process);

    void save(const TurnChanges& changes);
    // Keyed by the message id inside each record.
    QHash<QString, TurnChanges> turnChanges(const QStringList& messageIDs);
    std::optional<TurnChanges> latestTurnChanges(const QString& threadID);

    // Saving an existing comment changes only its text.
    void save(const ReviewComment& comment);
    void deleteReviewComment(const QString& id);
    QList<ReviewComment> reviewComments(const QString& threadID);

    // Goals, one per chat; an unknown stored status reads as paused.
    QList<ThreadGoal> goals();
    // Replaces the chat's goal whole, its id and creation time included.
    void save(const ThreadGoal& goal);
    void deleteGoal(const QString& threadID);

    struct Branch {
        ChatThread thread;
        ChatMessage message; // the copy of the edited message
    };
    // A new chat holding the conversation up to the user message `messageID`, with that
    // message's text replaced; the source chat is left untouched and the stored files are
    // shared. One transaction.
    Branch branchFromMessage(const ChatThread& source, const QString& messageID, const QString& editedText);

    // Creates the local chat of a shared chat (its id the shared id in lower case, linked to it),
    // or refreshes the one made before: un-archived, newer activity, new messages and
    // attachments added, nothing else changed. All or nothing; the French refusals of the
    // checks are thrown as ZudevError::processFailed.
    ChatThread importSharedChat(const CloudSharedChat& chat, const QString& cloudUserID, const QString& accountID,
                                const QString& hostID, const QString& workDirectory,
                                const QList<ChatAttachment>& attachments);
    // Ids compared in lower case.
    std::optional<QString> importedThreadID(const QString& cloudChatID, const QString& cloudUserID);
    struct CloudIdentity {
        QString chatID;
        QString userID;

        bool operator==(const CloudIdentity&) const = default;
    };
    // The chat id compared exactly.
    std::optional<CloudIdentity> importedCloudIdentity(const QString& threadID);
    // Sync wishes not yet applied: chat id → turn sync on.
    QHash<QString, bool> cloudSyncDesires();
    void setCloudSyncDesired(const QString& threadID, bool requested);
    void deleteCloudSyncDesire(const QString& threadID);

    // Archived chats that still hold long plain messages and have no completion row for their
    // current archiving, most recently archived first. A negative limit gives none.
    QStringList pendingArchiveCompactions(qint64 limit);
    // Rewrites the archived chat's long messages in compacted form, 32 per transaction, each
    // step re-checking that the chat is still archived as it was; records completion unless it
    // was restored meanwhile. Returns the bytes saved.
    qint64 compactArchivedThread(const QString& threadID, bool reclaimDisk);
    // Gives freed pages back to the file system (checkpoint, VACUUM, checkpoint). Never fails.
    void reclaimArchiveSpace();
    // Compaction that saved more bytes than this is worth a reclaim.
    static constexpr qint64 archiveReclaimThreshold = 16384;

    // Newest team first, each with its members in the order they joined.
    QList<AgentTeam> agentTeams();
    // One transaction: the team, the member chats, the members, then each member's first call.
    void createAgentTeam(const AgentTeam& team, const QList<ChatThread>& threads, const QList<ConversationCall>& calls);
    // One transaction: the member's chat, the member, its first call.
    void addAgentTeamMember(const AgentTeamMember& member, const ChatThread& thread, const ConversationCall& call);
    // Calls between chats of the team (root or member), oldest first.
    QList<ConversationCall> agentTeamCalls(const QString& teamID);
    std::optional<ConversationCall> conversationCall(const QString& id);
    // Calls still to dispatch or running, oldest first.
    QList<ConversationCall> queuedOrRunningConversationCalls();
    // The user's instructions addressed to a chat, oldest first.
    QList<ConversationCall> userInstructionCalls(const QString& targetThreadID);
    // A call already stored is left as it is.
    void saveConversationCall(const ConversationCall& call);
    // Stamps the change with the current time; an absent result clears a stored one.
    void updateConversationCall(const QString& id, const QString& status, const std::optional<QString>& result);

    struct Draft {
        QString text;
        QList<DraftAttachment> attachments;

        bool operator==(const Draft&) const = default;
    };
    Draft draft(const QString& threadID);
    // Replaces the chat's draft whole; an empty text without attachments removes it.
    void saveDraft(const QString& threadID, const QString& text, const QList<DraftAttachment>& attachments);

    // Every queue change raises the chat's queue revision and marks it dirty in the same transaction.
    QList<QueuedMessage> queuedMessages(const QString& threadID);
    QueuedMessage enqueueMessage(const QString& threadID, const QString& text,
                                 const QList<DraftAttachment>& attachments,
                                 const std::optional<ImageGenerationRequest>& imageRequest,
                                 const QStringList& reviewIDs, bool consumeDraft);
    void updateQueuedMessage(const QString& id, const QString& text);
    // Swaps the message's position with the one `offset` places away; nothing when outside the queue.
    void moveQueuedMessage(const QString& id, const QString& threadID, qint64 offset);
    void deleteQueuedMessage(const QString& id);
    qint64 queuedMessageSyncRevision(const QString& threadID);
    // Clears the dirty mark only if `revision` is still the current one.
    void markQueuedMessagesSynced(const QString& threadID, qint64 revision);
    QStringList queuedThreadIDs();
    QStringList queuedMessageSyncPendingThreadIDs();

private:
    struct ConnectionCloser {
        void operator()(sqlite3* connection) const;
    };

    enum class Purpose { application, maintenance };
    Database(const QString& path, Purpose purpose);

    void openReadWrite(Purpose purpose);
    // Throws when the file records a format newer than schemaVersion.
    void refuseNewerFormat() const;
    void foldWALInBackground();
    void open(int flags, const QString& failure);
    void prepareSchema(Purpose purpose);
    QStringList columns(const QString& table);
    void migrateGoalColumns();
    void migrateThreadColumns();
    void migrateMessageColumns();
    // Stores of an earlier build kept a running turn's text in a table of rows: they become its
    // text file, and the table goes.
    void moveCheckpointTextRows();
    bool hasMetadataFlag(const QString& key);
    // First-run rows, once per file, and the account refresh of every application open.
    void seedAccounts();
    void refreshAccounts();
    void seedHosts();

    // Runs SQL text (one or more statements) without results.
    void execute(const QString& sql);
    // Runs one write statement.
    void run(const QString& sql, const SQLValues& values = {});
    // Calls `row` for every result row, in SQLite's order.
    void read(const QString& sql, const SQLValues& values, const std::function<void(const Statement&)>& row);
    template <typename Record, typename Map>
    QList<Record> rows(const QString& sql, const SQLValues& values, Map map)
    {
        QList<Record> records;
        read(sql, values, [&](const Statement& statement) { records.append(map(statement)); });
        return records;
    }
    // The first result row only, or nullopt when there is none.
    template <typename Record, typename Map>
    std::optional<Record> firstRow(const QString& sql, const SQLValues& values, Map map)
    {
        Statement statement(*m_statements, sql);
        statement.bind(values);
        if (!statement.step()) return std::nullopt;
        return map(statement);
    }
    // BEGIN IMMEDIATE, body, COMMIT; ROLLBACK and rethrow the first error. Never nested.
    void transaction(const std::function<void()>& body);
    // Calls `each` with consecutive slices of at most 400 ids.
    static void forEachSlice(const QStringList& ids, const std::function<void(const QStringList&)>& each);
    static QString placeholders(qsizetype count);

    std::optional<double> archivingTime(const QString& threadID);
    enum class CallSelection { byID, withinTeam, queuedOrRunning, userInstructions };
    static QString callSelectionText(CallSelection selection);
    QList<ConversationCall> conversationCalls(CallSelection selection, const SQLValues& values);
    void insertAgentTeamMember(const AgentTeamMember& member);

    void saveMessageRow(const ChatMessage& message, const SQLValue& text);
    void bumpQueuedMessageRevision(const QString& threadID);
    void deleteDraftRows(const QString& threadID);
    TurnCheckpoint hydrateCheckpoint(const QString& snapshotJSON);
    // A running turn's text as this connection last stored it: its length in UTF-16 units, and
    // the file it went to, kept open to be extended (none while the text is empty).
    struct StoredText {
        qint64 length = 0;
        std::shared_ptr<TurnTextFile> file;
    };
    bool saveCheckpointRows(const TurnCheckpoint& checkpoint, const GrowingText* growing);
    // What was last stored for the message, when its file still ends as written then.
    std::optional<StoredText> writtenCheckpointText(const QString& messageID);
    // The text goes to `file` with the time of the save, `savedAt`.
    void saveCheckpointText(const QString& file, const QString& messageID, const QString& text, Date savedAt);
    bool saveCheckpointText(const QString& file, const QString& messageID, const GrowingText& text, Date savedAt);
    // Appends `part` after what is stored, or replaces what is stored by it.
    StoredText writeCheckpointText(const QString& file, const std::optional<StoredText>& appendTo, const QString& part,
                                   Date savedAt);
    // Checkpoints deleted with their chat or message take their text files with them, once the
    // deletion commits; the files of a rolled-back deletion stay.
    void watchDroppedTurnTexts();
    void removeDroppedTurnTexts();
    // Files left by checkpoints that are gone (a crash between the two) are removed at open.
    void sweepTurnTexts();

    QString m_path;
    // What the connection's commits report to, so declared before it: it outlives the connection.
    std::shared_ptr<void> m_walFolding;
    // Checkpoints the open transaction deleted, noted by the connection: declared before it too.
    struct DroppedTexts {
        QList<std::pair<QString, bool>> messages; // id, whether its file is scrubbed
        bool keptElsewhere = false;               // set while a finished turn's checkpoint is dropped
    };
    DroppedTexts m_droppedTexts;
    std::unique_ptr<sqlite3, ConnectionCloser> m_db;
    // Declared after the connection: destroyed, and its statements finalized, before it closes.
    std::unique_ptr<StatementCache> m_statements;
    // The running turns' texts as last written, by message: a text that only grew is written
    // as the part that was added. A text saved whole is kept to compare the next one with; a
    // growing text is known by its lineage and length alone, so its owner's copy stays unshared.
    struct WrittenText {
        quint64 lineage = 0; // 0: saved whole, compared through `text`
        StoredText stored;
        QString text;
        // The snapshot as last written, without its time: a save that changes nothing else
        // leaves the row alone and puts its time in the text's file.
        std::optional<TurnCheckpoint> snapshot = {};
    };
    QHash<QString, WrittenText> m_checkpointTexts;
};
