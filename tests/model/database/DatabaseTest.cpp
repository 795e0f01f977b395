/*
 * Tests the store's foundation: where its file lives, the schema it creates, how it upgrades an
 * older file, and how it behaves when opening or writing fails. Tests that need a particular file
 * build it in the sandbox, open a Database on it and inspect the outcome, often through a raw
 * SQLite connection that bypasses the store. The others use the fixture's ready-made store to
 * check read-only access, rollback, a refused write and waiting for a lock held by another
 * connection. Expected errors are compared by their text, which is either the store's own French
 * wording or SQLite's message passed through.
 */
#include "model/database/Database.h"
#include "model/StoreFixture.h"
#include "model/ZudevError.h"
#include "support/Checks.h"
#include "support/Sandbox.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {
QStringList columnNames(RawConnection& raw, const QString& table)
{
    QStringList names;
    for (const QStringList& row : raw.rows(QStringLiteral("PRAGMA table_info(%1)").arg(table))) names.append(row.at(1));
    return names;
}

// Splits on every single space. Where a list is spread over several literals, each piece but the
// last needs its trailing space, or two names would merge into one.
QStringList split(const char* names)
{
    return QString::fromLatin1(names).split(QLatin1Char(' '));
}
} // namespace

TEST(Database, DefaultPathIsInTheApplicationFolderAndCreatesNothing)
{
    // Asking for the default path only computes it; the folder must not appear until a store is
    // really opened there.
    EXPECT_EQ(Database::defaultPath(), Sandbox::dataHome() + QStringLiteral("/Zudev/zudev.sqlite"));
    EXPECT_FALSE(QFileInfo::exists(Sandbox::dataHome() + QStringLiteral("/Zudev")));
}

TEST(Database, NewFileHasTheWholeSchemaInWALMode)
{
    // Neither "deep" nor "er" exists yet, so opening for writing has to create the missing folders
    // as well as the file.
    const QString path = Sandbox::root() + QStringLiteral("/deep/er/store.sqlite");
    { Database store(path); }
    ASSERT_TRUE(QFileInfo::exists(path));

    // The store is already closed, so what this connection sees is what was left in the file.
    RawConnection raw(path);
    // Columns are compared in order, so a new column has to be added here at the place where the
    // schema declares it.
    const std::pair<const char*, const char*> tables[] = {
        {"metadata", "key value"},
        {"accounts", "id name provider config_directory is_default"},
        {"hosts", "id name ssh_alias work_directory"},
        {"project_settings", "host_id directory name source_directories_json is_pinned section is_hidden"},
        {"threads", "id title account_id host_id work_directory created_at updated_at is_pinned is_ready archived_at "
                    "model reasoning_effort source_directory worktree_branch"},
        {"messages", "id thread_id role text created_at text_encoding text_original_length"},
        {"queued_messages", "id thread_id text attachments_json image_request_json created_at position"},
        {"queued_message_sync", "thread_id revision dirty"},
        {"archive_compactions", "thread_id archived_at completed_at"},
        {"cloud_imports", "thread_id cloud_user_id cloud_chat_id"},
        {"cloud_sync_desires", "thread_id requested"},
        {"conversation_calls", "id source_thread_id source_message_id target_thread_id prompt mode status result "
                               "created_at updated_at"},
        {"agent_teams", "id root_thread_id root_message_id title rationale created_at"},
        {"agent_team_members", "thread_id team_id parent_thread_id name role created_at"},
        {"attachments", "id message_id thread_id name local_path mime_type byte_count"},
        {"turn_changes", "message_id thread_id files_json captured_at"},
        {"turn_checkpoints", "message_id thread_id snapshot_json updated_at"},
        {"turn_checkpoint_events", "message_id event_id ordinal event_json"},
        {"review_comments", "id thread_id file_path side line_number code text created_at"},
        {"drafts", "thread_id text"},
        {"draft_attachments", "id thread_id name local_path mime_type byte_count"},
        {"thread_goals", "id thread_id text status created_at updated_at active_since accumulated_seconds "
                         "auto_continue_enabled continuation_interval next_run_at"},
        {"account_usage_snapshots", "account_id host_id five_hour_used five_hour_reset seven_day_used seven_day_reset "
                                    "observed_at"},
    };
    QStringList expectedTables;
    for (const auto& [table, columns] : tables) {
        expectedTables.append(QLatin1String(table));
        EXPECT_EQ(columnNames(raw, QLatin1String(table)), split(columns)) << table;
    }
    // Sorted to line up with the ORDER BY name of the query below. Comparing the complete lists
    // also catches a table that exists in the file but is not described above.
    expectedTables.sort();
    EXPECT_EQ(expectedTables.size(), 23);

    QStringList actualTables;
    for (const QStringList& row : raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")))
        actualTables.append(row.first());
    EXPECT_EQ(actualTables, expectedTables);

    QStringList indexes;
    // SQLite makes the sqlite_autoindex entries by itself for PRIMARY KEY and UNIQUE constraints.
    // They are filtered out so that only explicitly created indexes are compared.
    for (const QStringList& row : raw.rows(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name")))
        indexes.append(row.first());
    EXPECT_EQ(indexes, split("agent_team_members_by_team agent_teams_by_root attachments_by_message "
                             "attachments_by_thread conversation_calls_pending draft_attachments_by_thread "
                             "messages_archive_scan messages_page_cursor queued_messages_order review_comments_by_thread "
                             "threads_by_updated turn_changes_by_thread turn_checkpoint_events_order "
                             "turn_checkpoints_by_thread"));
    // WAL mode is recorded in the database file, which is why a fresh connection that never asked
    // for it still reports it.
    EXPECT_EQ(raw.value(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
}

TEST(Database, OlderFileMigratesOnceAndKeepsItsRows)
{
    const QString path = Sandbox::root() + QStringLiteral("/old.sqlite");
    {
        RawConnection raw(path);
        // An early form of the schema: threads has no archive, pin or model columns but still a
        // remote_id, messages has no encoding columns, and thread_goals has no continuation
        // columns. Many later tables are absent. One row or more per table lets the test see what
        // happens to existing data.
        ASSERT_TRUE(raw.exec(QStringLiteral(R"SQL(
            CREATE TABLE accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL, provider TEXT NOT NULL,
                config_directory TEXT NOT NULL, is_default INTEGER NOT NULL);
            CREATE TABLE hosts (id TEXT PRIMARY KEY, name TEXT NOT NULL, ssh_alias TEXT UNIQUE, work_directory TEXT NOT NULL);
            CREATE TABLE threads (id TEXT PRIMARY KEY, title TEXT NOT NULL, account_id TEXT NOT NULL,
                host_id TEXT NOT NULL, work_directory TEXT NOT NULL, created_at REAL NOT NULL,
                updated_at REAL NOT NULL, remote_id TEXT,
                FOREIGN KEY(account_id) REFERENCES accounts(id), FOREIGN KEY(host_id) REFERENCES hosts(id));
            CREATE TABLE messages (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL, role TEXT NOT NULL,
                text TEXT NOT NULL, created_at REAL NOT NULL,
                FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE);
            CREATE TABLE thread_goals (id TEXT PRIMARY KEY, thread_id TEXT NOT NULL UNIQUE, text TEXT NOT NULL,
                status TEXT NOT NULL, created_at REAL NOT NULL, updated_at REAL NOT NULL, active_since REAL,
                accumulated_seconds REAL NOT NULL,
                FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE);
            INSERT INTO accounts VALUES ('A','Ravev','Ravev','/p',1);
            INSERT INTO hosts VALUES ('H','Ce Mac',NULL,'/home/me');
            INSERT INTO threads VALUES ('T','Ancien','A','H','/home/me/p',100.5,200.25,'remote-7');
            INSERT INTO messages VALUES ('M1','T','user','Bonjour',150.0);
            INSERT INTO messages VALUES ('M2','T','assistant','Salut',160.0);
            INSERT INTO thread_goals VALUES ('G','T','Finir','active',100.0,120.0,NULL,42.0);
        )SQL"))) << qPrintable(raw.lastError);
    }

    // Gathers the SQL text of every schema object through a new connection, so two results can be
    // compared to tell whether an open altered the schema.
    auto snapshot = [&] {
        RawConnection raw(path);
        return raw.rows(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"));
    };

    {
        Database store(path);
        const QList<ChatThread> threads = store.threads();
        ASSERT_EQ(threads.size(), 1);
        EXPECT_EQ(threads[0].title, QStringLiteral("Ancien"));
        EXPECT_EQ(threads[0].updatedAt, Date{200.25});
        // Columns added by the migration must give old chats neutral values: not archived and not
        // pinned.
        EXPECT_FALSE(threads[0].archivedAt);
        EXPECT_FALSE(threads[0].isPinned);
        EXPECT_EQ(store.messages(QStringLiteral("T")),
                  (QList<ChatMessage>{{"M1", "T", "user", "Bonjour", Date{150.0}},
                                      {"M2", "T", "assistant", "Salut", Date{160.0}}}));
    }

    RawConnection raw(path);
    // remote_id is gone, and archived_at comes before is_pinned, whereas a new file has it after
    // is_ready. The same table thus has two column orders in the field, so queries on threads must
    // name their columns and not count on positions.
    EXPECT_EQ(columnNames(raw, QStringLiteral("threads")),
              split("id title account_id host_id work_directory created_at updated_at archived_at is_pinned is_ready "
                    "model reasoning_effort source_directory worktree_branch"));
    EXPECT_EQ(columnNames(raw, QStringLiteral("messages")),
              split("id thread_id role text created_at text_encoding text_original_length"));
    // Old messages were stored as they are, so they are marked plain with an original length of 0.
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT text_encoding,text_original_length FROM messages ORDER BY id")),
              (QList<QStringList>{{"plain", "0"}, {"plain", "0"}}));
    // The existing text and the 42 accumulated seconds survive, while the added columns are filled
    // in: auto-continue on, an interval of 3600 seconds and no next run.
    EXPECT_EQ(raw.rows(QStringLiteral(
                  "SELECT text,accumulated_seconds,auto_continue_enabled,continuation_interval,next_run_at FROM thread_goals")),
              (QList<QStringList>{{"Finir", "42.0", "1", "3600.0", "NULL"}}));
    // This index belongs to a table that already existed, so the upgrade has to add indexes to old
    // tables too, not just to the ones it creates.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name='messages_archive_scan'")),
              QStringLiteral("1"));

    const auto migrated = snapshot();
    { Database again(path); }
    // Opening a second time must find nothing left to do. A migration step that ran again would
    // change the schema text or, for the count below, lose or double the messages.
    EXPECT_EQ(snapshot(), migrated);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM messages")), QStringLiteral("2"));
}

TEST(Database, FailedOpensReportTheirOwnTexts)
{
    // The second argument opens the store read-only. In that mode a missing file is an error, and
    // neither the file nor its folder may be created, unlike a normal open.
    const QString missing = Sandbox::root() + QStringLiteral("/absent/store.sqlite");
    EXPECT_EQ(errorText([&] { Database store(missing, true); }), QStringLiteral("Impossible de lire la base locale."));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(Sandbox::root() + QStringLiteral("/absent")));

    const QString folder = Sandbox::root() + QStringLiteral("/folder.sqlite");
    // A folder sits where the database file should be, so SQLite cannot open the path at all and
    // the store answers with its own text.
    QDir().mkpath(folder);
    EXPECT_EQ(errorText([&] { Database store(folder); }), QStringLiteral("Impossible d’ouvrir la base locale."));

    const QString notADatabase = Sandbox::root() + QStringLiteral("/text.sqlite");
    // Repeated 20 times, the text is over a thousand bytes, well past the 100-byte header of a
    // SQLite file. SQLite looks at the content only when a statement first needs it, so the
    // failure comes after the open itself and carries SQLite's message.
    Sandbox::writeFile(notADatabase, QByteArray("Ceci n’est pas une base SQLite, mais un texte assez long.").repeated(20));
    EXPECT_EQ(errorText([&] { Database store(notADatabase); }), QStringLiteral("file is not a database"));

    // The path runs through a regular file, so the folder cannot be created. Only the start of the
    // message is compared.
    const QString underAFile = notADatabase + QStringLiteral("/inner/store.sqlite");
    EXPECT_TRUE(errorText([&] { Database store(underAFile); }).startsWith(QStringLiteral("Impossible de créer le dossier")));
}

TEST_F(StoreTest, ReadOnlyConnectionReadsButCannotWrite)
{
    savedThread(QStringLiteral("T"));
    // Opened while the fixture's store is still connected to the same file, so reading and writing
    // connections coexist here.
    Database reader(path, true);
    EXPECT_EQ(reader.threads().size(), 1);
    EXPECT_EQ(errorText([&] { reader.deleteThread(QStringLiteral("T")); }),
              QStringLiteral("attempt to write a readonly database"));
    EXPECT_EQ(store->threads().size(), 1);
}

TEST_F(StoreTest, FailingTransactionLeavesNoRowsAndRethrowsTheBodysError)
{
    savedThread(QStringLiteral("T"));
    const ChatMessage reply = message(QStringLiteral("M"), QStringLiteral("T"), 10, QStringLiteral("assistant"));
    // The second attachment names a message that does not exist.
    const QList<ChatAttachment> attachments{attachment(QStringLiteral("A1"), QStringLiteral("M"), QStringLiteral("T")),
                                            attachment(QStringLiteral("A2"), QStringLiteral("GONE"), QStringLiteral("T"))};
    EXPECT_EQ(errorText([&] { store->saveAssistantMessage(reply, attachments); }),
              QStringLiteral("FOREIGN KEY constraint failed"));
    // The message row was valid, as was the first attachment. Both must disappear because the
    // message and its attachments are saved as one unit.
    EXPECT_FALSE(store->message(QStringLiteral("M")));
    EXPECT_TRUE(store->attachments(QStringLiteral("T")).isEmpty());

    // The connection is usable again: nothing was left open.
    store->saveAssistantMessage(reply, {attachments[0]});
    EXPECT_EQ(store->attachments(QStringLiteral("T")).size(), 1);
}

// A file-size limit (ulimit -f) does not end the application: the write fails (EFBIG), and the
// store reports the refused write in French, with what to do.
TEST_F(StoreTest, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess)
{
    savedThread(QStringLiteral("T"));
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    // Only the soft limit is lowered, to 262,144 bytes. The hard limit stays, so the process may
    // raise the soft one again without privileges. Going over the limit raises SIGXFSZ, which ends
    // a process by default; the write returns an error only where that signal is ignored or
    // handled.
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit applies to the whole process. The guard restores it on every way out, so later
    // tests can write normally.
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &original); });

    QString failure;
    // Up to 200 replies of 8,192 characters make 1,638,400, far more than the limit, and the loop
    // stops at the first refused write.
    for (int i = 0; i < 200 && failure.isEmpty(); ++i) {
        ChatMessage reply = message(QStringLiteral("M%1").arg(i), QStringLiteral("T"), i, QStringLiteral("assistant"));
        reply.text = QString(8192, QLatin1Char('a' + i % 26));
        failure = errorText([&] { store->saveAssistantMessage(reply, {}); });
        // errorText gives this marker when nothing was thrown. It is turned back into an empty
        // string, which the loop condition takes as "keep writing"; if no write ever failed, the
        // final comparison would fail on it.
        if (failure == QStringLiteral("(no error)")) failure.clear();
    }
    EXPECT_EQ(failure, ZudevError::storeUnwritable().errorDescription());
}

TEST_F(StoreTest, WriteWaitsForAnotherConnectionsTransaction)
{
    savedThread(QStringLiteral("T"));
    std::atomic<bool> holding = false;
    std::thread other([&] {
        RawConnection raw(path);
        // IMMEDIATE takes the write lock at once, before any row is touched. The flag is set after
        // the update, so the main thread starts its own write while the lock is held.
        raw.exec(QStringLiteral("BEGIN IMMEDIATE"));
        raw.exec(QStringLiteral("UPDATE threads SET title='Autre' WHERE id='T'"));
        holding = true;
        // Holds the lock long enough for the other write to run into it. That write has to wait
        // for the commit instead of failing with a busy error.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        raw.exec(QStringLiteral("COMMIT"));
    });
    while (!holding) std::this_thread::yield();

    EXPECT_NO_THROW(store->save(message(QStringLiteral("M"), QStringLiteral("T"), 10)));
    // Covers the path that saves a message with its attachments in a transaction, next to the
    // plain save above.
    EXPECT_NO_THROW(store->saveAssistantMessage(message(QStringLiteral("R"), QStringLiteral("T"), 11), {}));
    // Joined before the checks, so the other transaction has ended when the title is read. Finding
    // both messages and the title "Autre" shows that neither side's write was lost.
    other.join();
    EXPECT_EQ(store->messageCount(QStringLiteral("T")), 2);
    EXPECT_EQ(store->threads().first().title, QStringLiteral("Autre"));
}
