/*
 * Brings a store to the current table layout, whether the file is new or older. A script creates
 * the tables and indexes that do not exist yet, then each migration asks SQLite which columns a
 * table has and adds the ones it lacks. The script has to come first: the migrations need their
 * tables to exist, while IF NOT EXISTS leaves an older table exactly as it was, missing columns
 * included. Rows that belong to a chat go with it through cascades, whereas threads refer to
 * accounts and hosts without one, so enforced foreign keys refuse to delete an account or host
 * that still has chats.
 */
#include "model/database/Database.h"

namespace {
// The store's file format. Columns that migrations append to older files (see below) are not
// declared here for threads and messages, so every file ends with the same column order.
const char* const schemaScript = R"SQL(
CREATE TABLE IF NOT EXISTS metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    provider TEXT NOT NULL,
    config_directory TEXT NOT NULL,
    is_default INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS hosts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    ssh_alias TEXT UNIQUE,
    work_directory TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS project_settings (
    host_id TEXT NOT NULL,
    directory TEXT NOT NULL,
    name TEXT NOT NULL,
    source_directories_json TEXT NOT NULL,
    is_pinned INTEGER NOT NULL DEFAULT 0,
    section TEXT NOT NULL DEFAULT 'Projets',
    is_hidden INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(host_id, directory),
    FOREIGN KEY(host_id) REFERENCES hosts(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS threads (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    account_id TEXT NOT NULL,
    host_id TEXT NOT NULL,
    work_directory TEXT NOT NULL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    is_pinned INTEGER NOT NULL DEFAULT 0,
    is_ready INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY(account_id) REFERENCES accounts(id),
    FOREIGN KEY(host_id) REFERENCES hosts(id)
);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL,
    role TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at REAL NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS queued_messages (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL,
    text TEXT NOT NULL,
    attachments_json TEXT NOT NULL,
    image_request_json TEXT,
    created_at REAL NOT NULL,
    position INTEGER NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS queued_messages_order ON queued_messages(thread_id,position,created_at);
CREATE TABLE IF NOT EXISTS queued_message_sync (
    thread_id TEXT PRIMARY KEY,
    revision INTEGER NOT NULL,
    dirty INTEGER NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS archive_compactions (
    thread_id TEXT PRIMARY KEY,
    archived_at REAL NOT NULL,
    completed_at REAL NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS cloud_imports (
    thread_id TEXT PRIMARY KEY,
    cloud_user_id TEXT NOT NULL,
    cloud_chat_id TEXT NOT NULL,
    UNIQUE(cloud_user_id, cloud_chat_id),
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS cloud_sync_desires (
    thread_id TEXT PRIMARY KEY,
    requested INTEGER NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS conversation_calls (
    id TEXT PRIMARY KEY,
    source_thread_id TEXT NOT NULL,
    source_message_id TEXT NOT NULL,
    target_thread_id TEXT NOT NULL,
    prompt TEXT NOT NULL,
    mode TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'queued',
    result TEXT,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    FOREIGN KEY(source_thread_id) REFERENCES threads(id) ON DELETE CASCADE,
    FOREIGN KEY(target_thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS conversation_calls_pending ON conversation_calls(status,created_at);
CREATE TABLE IF NOT EXISTS agent_teams (
    id TEXT PRIMARY KEY,
    root_thread_id TEXT NOT NULL,
    root_message_id TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    rationale TEXT NOT NULL,
    created_at REAL NOT NULL,
    FOREIGN KEY(root_thread_id) REFERENCES threads(id) ON DELETE CASCADE,
    FOREIGN KEY(root_message_id) REFERENCES messages(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS agent_teams_by_root ON agent_teams(root_thread_id,created_at DESC);
CREATE TABLE IF NOT EXISTS agent_team_members (
    thread_id TEXT PRIMARY KEY,
    team_id TEXT NOT NULL,
    parent_thread_id TEXT NOT NULL,
    name TEXT NOT NULL,
    role TEXT NOT NULL,
    created_at REAL NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE,
    FOREIGN KEY(team_id) REFERENCES agent_teams(id) ON DELETE CASCADE,
    FOREIGN KEY(parent_thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS agent_team_members_by_team ON agent_team_members(team_id,created_at);
CREATE INDEX IF NOT EXISTS messages_page_cursor ON messages(thread_id, created_at, id);
CREATE INDEX IF NOT EXISTS threads_by_updated ON threads(updated_at DESC);
CREATE TABLE IF NOT EXISTS attachments (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    name TEXT NOT NULL,
    local_path TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    byte_count INTEGER NOT NULL,
    FOREIGN KEY(message_id) REFERENCES messages(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS attachments_by_message ON attachments(message_id);
CREATE INDEX IF NOT EXISTS attachments_by_thread ON attachments(thread_id);
CREATE TABLE IF NOT EXISTS turn_changes (
    message_id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL,
    files_json TEXT NOT NULL,
    captured_at REAL NOT NULL,
    FOREIGN KEY(message_id) REFERENCES messages(id) ON DELETE CASCADE,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS turn_changes_by_thread ON turn_changes(thread_id, captured_at DESC);
CREATE TABLE IF NOT EXISTS turn_checkpoints (
    message_id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL,
    snapshot_json TEXT NOT NULL,
    updated_at REAL NOT NULL,
    FOREIGN KEY(message_id) REFERENCES messages(id) ON DELETE CASCADE,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS turn_checkpoints_by_thread ON turn_checkpoints(thread_id);
CREATE TABLE IF NOT EXISTS turn_checkpoint_events (
    message_id TEXT NOT NULL,
    event_id TEXT NOT NULL,
    ordinal INTEGER NOT NULL,
    event_json TEXT NOT NULL,
    PRIMARY KEY(message_id, event_id),
    FOREIGN KEY(message_id) REFERENCES turn_checkpoints(message_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS turn_checkpoint_events_order ON turn_checkpoint_events(message_id, ordinal);
CREATE TABLE IF NOT EXISTS review_comments (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL,
    file_path TEXT NOT NULL,
    side TEXT NOT NULL,
    line_number INTEGER NOT NULL,
    code TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at REAL NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS review_comments_by_thread ON review_comments(thread_id, created_at, id);
CREATE TABLE IF NOT EXISTS drafts (
    thread_id TEXT PRIMARY KEY,
    text TEXT NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS draft_attachments (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL,
    name TEXT NOT NULL,
    local_path TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    byte_count INTEGER NOT NULL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS draft_attachments_by_thread ON draft_attachments(thread_id);
CREATE TABLE IF NOT EXISTS thread_goals (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL UNIQUE,
    text TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    active_since REAL,
    accumulated_seconds REAL NOT NULL,
    auto_continue_enabled INTEGER NOT NULL DEFAULT 1,
    continuation_interval REAL NOT NULL DEFAULT 3600,
    next_run_at REAL,
    FOREIGN KEY(thread_id) REFERENCES threads(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS account_usage_snapshots (
    account_id TEXT NOT NULL,
    host_id TEXT NOT NULL,
    five_hour_used INTEGER,
    five_hour_reset REAL,
    seven_day_used INTEGER,
    seven_day_reset REAL,
    observed_at REAL NOT NULL,
    PRIMARY KEY(account_id, host_id),
    FOREIGN KEY(account_id) REFERENCES accounts(id) ON DELETE CASCADE,
    FOREIGN KEY(host_id) REFERENCES hosts(id) ON DELETE CASCADE
);
)SQL";

// Pairs a column with the ALTER TABLE that creates it. The name must be exactly the one the
// statement adds: if they differed, the column would look missing on the next open and SQLite
// would reject the repeated ALTER as a duplicate.
struct AddedColumn {
    const char* name;
    const char* statement;
};

// Appended in this order, so files migrated from any older shape agree on column positions.
const AddedColumn goalColumns[] = {
    {"auto_continue_enabled", "ALTER TABLE thread_goals ADD COLUMN auto_continue_enabled INTEGER NOT NULL DEFAULT 1"},
    {"continuation_interval", "ALTER TABLE thread_goals ADD COLUMN continuation_interval REAL NOT NULL DEFAULT 3600"},
    {"next_run_at", "ALTER TABLE thread_goals ADD COLUMN next_run_at REAL"},
};

// In a new file the script has already declared is_pinned and is_ready, so those two entries are
// skipped and the other five are appended. SQLite accepts a NOT NULL column on a filled table only
// with a non-null default, hence the DEFAULT 0 on the flags. The nullable columns stay NULL in
// existing rows, and threadFromRow reads them as optionals. A new column belongs at the end of the
// list, or files that already have the later ones would end up with another order.
const AddedColumn threadColumns[] = {
    {"archived_at", "ALTER TABLE threads ADD COLUMN archived_at REAL"},
    {"is_pinned", "ALTER TABLE threads ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0"},
    {"is_ready", "ALTER TABLE threads ADD COLUMN is_ready INTEGER NOT NULL DEFAULT 0"},
    {"model", "ALTER TABLE threads ADD COLUMN model TEXT"},
    {"reasoning_effort", "ALTER TABLE threads ADD COLUMN reasoning_effort TEXT"},
    {"source_directory", "ALTER TABLE threads ADD COLUMN source_directory TEXT"},
    {"worktree_branch", "ALTER TABLE threads ADD COLUMN worktree_branch TEXT"},
};

// The defaults describe rows written before these columns existed: their text is stored as it is,
// and 'plain' with length 0 is also what saveMessageRow writes for a fresh message.
const AddedColumn messageColumns[] = {
    {"text_encoding", "ALTER TABLE messages ADD COLUMN text_encoding TEXT NOT NULL DEFAULT 'plain'"},
    {"text_original_length", "ALTER TABLE messages ADD COLUMN text_original_length INTEGER NOT NULL DEFAULT 0"},
};
} // namespace

// Runs on every read-write open. The steps go by no version number (schemaVersion only turns
// away newer files): each looks at the columns it needs, so an interrupted open resumes at the
// first missing piece next time.
void Database::prepareSchema(Purpose purpose)
{
    // Harmless to repeat on each open, since its statements all carry IF NOT EXISTS. For the same
    // reason, editing a table's declaration in the script changes new files only; an existing file
    // needs a migration step too.
    execute(QString::fromUtf8(schemaScript));
    migrateGoalColumns();
    // Only the application itself fills in accounts and hosts. Another purpose gets the same
    // tables and columns, but no seeded rows from here.
    if (purpose == Purpose::application) {
        seedAccounts();
        refreshAccounts();
    }
    migrateThreadColumns();
    migrateMessageColumns();
    moveCheckpointTextRows();
    if (purpose == Purpose::application) seedHosts();
}

// Lists a table's columns in their stored order. An unknown table gives an empty list rather than
// an error, so a misspelt name would make all columns look missing.
QStringList Database::columns(const QString& table)
{
    return rows<QString>(QStringLiteral("PRAGMA table_info(%1)").arg(table), {},
                         [](const Statement& row) { return row.text(1); });
}

namespace {
// Count is deduced from the array, so a list can grow without a separate length to keep in step.
// The function is not a member of Database, which is why each caller passes execute wrapped in a
// lambda.
template <std::size_t Count>
void addMissing(const QStringList& present, const AddedColumn (&added)[Count],
                const std::function<void(const QString&)>& execute)
{
    // `present` is read once and not refreshed as columns are added, which is enough while each
    // name occurs once in a list. An open cut short after the first ALTER finds that column next
    // time and goes on with the second.
    for (const AddedColumn& column : added)
        if (!present.contains(QLatin1String(column.name))) execute(QLatin1String(column.statement));
}
} // namespace

// Does nothing in a new file, where the script already declares all three columns. It matters for
// a file whose thread_goals table was created without them: existing goals then get auto-continue
// on, an interval of 3600 and no next run.
void Database::migrateGoalColumns()
{
    addMissing(columns(QStringLiteral("thread_goals")), goalColumns, [this](const QString& sql) { execute(sql); });
}

void Database::migrateThreadColumns()
{
    // Taken before the drop below, so it may still name remote_id afterwards. That has no effect
    // on the additions, as threadColumns has no such entry.
    const QStringList present = columns(QStringLiteral("threads"));
    // SQLite has no IF EXISTS for dropping a column, so the check is what lets this run on each
    // open; without it, a file that no longer has remote_id would fail here.
    if (present.contains(QLatin1String("remote_id"))) execute(QStringLiteral("ALTER TABLE threads DROP COLUMN remote_id"));
    addMissing(present, threadColumns, [this](const QString& sql) { execute(sql); });
}

// Both columns are added in a new file as well, because the script declares messages without them.
void Database::migrateMessageColumns()
{
    addMissing(columns(QStringLiteral("messages")), messageColumns, [this](const QString& sql) { execute(sql); });
    // Created here and not in the script because it covers text_encoding: in a file that lacks the
    // column, the script would fail on this index before the migration could add it. An index over
    // another migrated column must likewise wait until that column has been added.
    execute(QStringLiteral("CREATE INDEX IF NOT EXISTS messages_archive_scan ON messages(thread_id,text_encoding,id)"));
}
