/*
 * Stores and reads accounts, machines, project settings and the last Claude usage known for an
 * account on a machine. Reads pick columns by position, so the numbers in a row function must
 * follow its SELECT list. Saves are upserts: when the key already exists, the other columns of
 * that row are rewritten in place. The helpers at the top convert between columns and richer
 * values, and stored text that cannot be understood falls back to a usable value instead of
 * failing the whole read.
 */
#include "model/database/Database.h"
#include "model/ModelsJSON.h"
#include "model/ZudevError.h"

#include <QJsonArray>
#include <sqlite3.h>

namespace {
Account accountFromRow(const Statement& row)
{
    // Any other text, other letter case included, is a Ravev account.
    return {row.text(0), row.text(1), fromRawText<Provider>(row.text(2)).value_or(Provider::ravev), row.text(3),
            row.boolean(4)};
}

// Falls back to the project's own directory as soon as one part of the text is unusable. For the
// project /p, the text ["/a",3] gives {/p} and not {/a}, because a partial list would quietly drop
// sources. An empty array is valid and gives an empty list.
QStringList sourceDirectoriesFromText(const QString& stored, const QString& directory)
{
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8());
    if (!document.isArray()) return {directory};
    QStringList directories;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString()) return {directory};
        directories.append(value.toString());
    }
    return directories;
}

// The platform's writer escapes every "/" as "\/"; files shared with other builds keep that
// form. "/" only occurs inside strings here, so escaping every one is exact.
QString sourceDirectoriesText(const QStringList& directories)
{
    // The directory /a/b is stored as ["\/a\/b"]. A JSON parser reads "\/" as a plain "/", so
    // sourceDirectoriesFromText needs no reverse step.
    return StoredJSON::text(QJsonArray::fromStringList(directories)).replace(QLatin1Char('/'), QStringLiteral("\\/"));
}

// Rebuilds one window from its two columns. The used column decides whether the window exists,
// while the reset date may be missing on its own. The length in minutes comes from the caller,
// since the query reads none from the table.
std::optional<AccountUsageWindow> usageWindow(const Statement& row, int usedColumn, int resetColumn, qint64 minutes)
{
    if (row.isNull(usedColumn)) return std::nullopt;
    return AccountUsageWindow{row.integer(usedColumn), minutes, row.optionalDate(resetColumn)};
}
} // namespace

// MARK: accounts

QList<Account> Database::accounts()
{
    return rows<Account>(
        QStringLiteral("SELECT id,name,provider,config_directory,is_default FROM accounts ORDER BY provider,name"), {},
        accountFromRow);
}

void Database::save(const Account& account)
{
    // There is no column list, so the five values must match the table's columns in number and
    // order. The upsert updates the existing row, whereas INSERT OR REPLACE would delete it and
    // insert a new one.
    run(QStringLiteral("INSERT INTO accounts VALUES (?,?,?,?,?)\n"
                       "ON CONFLICT(id) DO UPDATE SET name=excluded.name, provider=excluded.provider,\n"
                       "config_directory=excluded.config_directory, is_default=excluded.is_default"),
        {account.id, account.name, rawText(account.provider), account.configDirectory, account.isDefault});
}

void Database::deleteAccount(const QString& id)
{
    run(QStringLiteral("DELETE FROM accounts WHERE id=?"), {id});
}

// MARK: machines

QList<Host> Database::hosts()
{
    // The test "ssh_alias IS NOT NULL" yields 0 or 1, so machines without an alias come first and
    // the others follow, each group sorted by name.
    return rows<Host>(QStringLiteral("SELECT id,name,ssh_alias,work_directory FROM hosts ORDER BY ssh_alias IS NOT "
                                     "NULL,name"),
                      {}, [](const Statement& row) {
                          return Host{row.text(0), row.text(1), row.optionalText(2), row.text(3)};
                      });
}

void Database::save(const Host& host)
{
    // These values are also bound by table position, so a change to the columns of hosts must be
    // matched here.
    run(QStringLiteral("INSERT INTO hosts VALUES (?,?,?,?)\n"
                       "ON CONFLICT(id) DO UPDATE SET name=excluded.name, ssh_alias=excluded.ssh_alias,\n"
                       "work_directory=excluded.work_directory"),
        {host.id, host.name, host.sshAlias, host.workDirectory});
}

// Saves the machines in one transaction but reports refusals one by one. The result has the size
// and order of the input, and an empty entry means that machine was saved. If the second of three
// is refused, only entry 1 holds an error and the other two are still written.
QList<std::optional<ZudevError>> Database::save(const QList<Host>& hosts)
{
    QList<std::optional<ZudevError>> errors(hosts.size());
    transaction([&] {
        for (qsizetype k = 0; k < hosts.size(); ++k) {
            try {
                save(hosts[k]);
            } catch (const ZudevError& error) {
                // A refused row leaves the transaction open; anything that ended it fails the batch.
                if (sqlite3_get_autocommit(m_db.get())) throw;
                // SQLite can roll back a transaction by itself, for example on a full disk, and
                // its autocommit flag is then non-zero. Without the rethrow above, the loop would
                // go on outside the transaction and report earlier machines as saved although
                // their rows were undone.
                errors[k] = error;
            }
        }
    });
    return errors;
}

void Database::deleteHost(const QString& id)
{
    run(QStringLiteral("DELETE FROM hosts WHERE id=?"), {id});
}

// MARK: project settings

QList<ProjectConfiguration> Database::projectConfigurations()
{
    return rows<ProjectConfiguration>(
        QStringLiteral("SELECT host_id,directory,name,source_directories_json,is_pinned,section,is_hidden FROM "
                       "project_settings"),
        {}, [](const Statement& row) {
            // Read ahead of the other columns because it serves twice: as a field, and as the
            // fallback for the source directories.
            const QString directory = row.text(1);
            return ProjectConfiguration{row.text(0),        directory,   row.text(2),
                                        sourceDirectoriesFromText(row.text(3), directory),
                                        row.boolean(4),     row.text(5), row.boolean(6)};
        });
}

void Database::save(const ProjectConfiguration& configuration)
{
    // The key is the machine together with the directory, so the same path on two machines has
    // separate settings.
    run(QStringLiteral("INSERT INTO project_settings\n"
                       "    (host_id,directory,name,source_directories_json,is_pinned,section,is_hidden)\n"
                       "VALUES (?,?,?,?,?,?,?)\n"
                       "ON CONFLICT(host_id,directory) DO UPDATE SET\n"
                       "    name=excluded.name, source_directories_json=excluded.source_directories_json,\n"
                       "    is_pinned=excluded.is_pinned, section=excluded.section, is_hidden=excluded.is_hidden"),
        {configuration.hostID, configuration.directory, configuration.name,
         sourceDirectoriesText(configuration.sourceDirectories), configuration.isPinned, configuration.section,
         configuration.isHidden});
}

// MARK: Claude usage

void Database::saveClaudeUsage(const QString& accountID, const QString& hostID, const AccountUsageBucket& bucket,
                               Date observedAt)
{
    // A bucket without windows writes nothing, so the last known figures and their observation
    // time stay in place.
    if (!bucket.primary && !bucket.secondary) return;
    // Only the two windows are kept: the primary always in the five-hour columns, the
    // secondary in the seven-day ones.
    const auto used = [](const std::optional<AccountUsageWindow>& window) {
        // A window that is missing beside a present one still overwrites its columns. The row thus
        // describes a single observation, not a mix of an old and a new one.
        return window ? SQLValue(window->usedPercent) : SQLValue();
    };
    const auto reset = [](const std::optional<AccountUsageWindow>& window) {
        return window ? SQLValue(window->resetsAt) : SQLValue();
    };
    run(QStringLiteral("INSERT INTO account_usage_snapshots\n"
                       "    (account_id,host_id,five_hour_used,five_hour_reset,seven_day_used,seven_day_reset,observed_at)\n"
                       "VALUES (?,?,?,?,?,?,?)\n"
                       "ON CONFLICT(account_id,host_id) DO UPDATE SET\n"
                       "    five_hour_used=excluded.five_hour_used,\n"
                       "    five_hour_reset=excluded.five_hour_reset,\n"
                       "    seven_day_used=excluded.seven_day_used,\n"
                       "    seven_day_reset=excluded.seven_day_reset,\n"
                       "    observed_at=excluded.observed_at"),
        {accountID, hostID, used(bucket.primary), reset(bucket.primary), used(bucket.secondary),
         reset(bucket.secondary), observedAt});
}

std::optional<AccountUsageSnapshot> Database::claudeUsage(const QString& accountID, const QString& hostID)
{
    return firstRow<AccountUsageSnapshot>(
        QStringLiteral("SELECT five_hour_used,five_hour_reset,seven_day_used,seven_day_reset,observed_at\n"
                       "FROM account_usage_snapshots WHERE account_id=? AND host_id=?"),
        {accountID, hostID}, [&](const Statement& row) {
            // The windows last 5 × 60 = 300 minutes and 7 × 24 × 60 = 10080 minutes. These lengths
            // are fixed by the column pair being read, because saveClaudeUsage stores only the
            // percentage and the reset date.
            const AccountUsageBucket bucket{QStringLiteral("claude"), QStringLiteral("Claude"),
                                            usageWindow(row, 0, 1, 300), usageWindow(row, 2, 3, 10080)};
            return AccountUsageSnapshot{accountID, hostID, row.date(4), AccountUsageState::available({bucket})};
        });
}

std::optional<AccountUsageSnapshot> Database::latestClaudeUsage(const QString& accountID)
{
    // Finds the machine with the newest observation, then lets claudeUsage read the row so that
    // the mapping lives in one place. With observations at 10:00 on one machine and 10:05 on
    // another, the second one's figures are returned as a whole.
    const std::optional<QString> hostID =
        firstRow<QString>(QStringLiteral("SELECT host_id FROM account_usage_snapshots\n"
                                         "WHERE account_id=? ORDER BY observed_at DESC LIMIT 1"),
                          {accountID}, [](const Statement& row) { return row.text(0); });
    if (!hostID) return std::nullopt;
    return claudeUsage(accountID, *hostID);
}
