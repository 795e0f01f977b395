/*
 * Runs a table of scenarios against a StatementCache over an in-memory SQLite database, then one
 * against a Database on disk. Each scenario gets a fresh Connection, so it starts from three
 * seeded rows and an empty cache. SQL goes through Statement objects that borrow from the cache,
 * while the checks compare the cache's own size with SQLite's list of prepared statements, so that
 * one left outside the cache would show. Teardown order matters: the cache must go before the
 * connection is closed.
 */
#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "support/Sandbox.h"

#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>

namespace {
// An in-memory connection with a small table and a cache over it. Closing it checks that
// every statement the cache kept was finalized first: sqlite3_close refuses otherwise.
struct Connection {
    sqlite3* db = nullptr;
    // Optional so that it can be built once db is open and destroyed before db is closed; a plain
    // member would outlive the destructor's body, where sqlite3_close runs.
    std::optional<StatementCache> cache;

    Connection()
    {
        sqlite3_open(":memory:", &db);
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, note TEXT);"
             "INSERT INTO t VALUES (1,'a','x'),(2,'b',NULL),(3,'c','z')");
        cache.emplace(db);
    }
    ~Connection()
    {
        cache.reset();
        EXPECT_EQ(sqlite3_close(db), SQLITE_OK) << sqlite3_errmsg(db);
    }

    void exec(const char* sql)
    {
        // ASSERT_EQ returns from this helper only: after a failing statement the calling case
        // still goes on.
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }

    // Column 0 of every row.
    QStringList texts(const QString& sql, const SQLValues& values = {})
    {
        // Released on return or on a throw. An INSERT gives no row, so its single step does the
        // work and the list stays empty.
        Statement statement(*cache, sql);
        statement.bind(values);
        QStringList result;
        while (statement.step()) result.append(statement.text(0));
        return result;
    }

    // Prepared statements open on the connection, and how many of them are mid-step.
    int prepared(bool busyOnly = false)
    {
        int count = 0;
        // Walks every statement of the connection, kept by the cache or not; a null argument asks
        // for the first one.
        for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
            if (!busyOnly || sqlite3_stmt_busy(s)) ++count;
        return count;
    }
};

const QString namesAfter = QStringLiteral("SELECT name FROM t WHERE id>? ORDER BY id");

struct Case {
    const char* name;
    std::function<void(Connection&)> run;
};

const Case cases[] = {
    {"the same SQL twice reads fresh rows through one kept statement",
     [](Connection& c) {
         EXPECT_EQ(c.texts(namesAfter, {1}), QStringList({"b", "c"}));
         c.exec("INSERT INTO t VALUES (4,'d',NULL)");
         EXPECT_EQ(c.texts(namesAfter, {0}), QStringList({"a", "b", "c", "d"}));
         EXPECT_EQ(c.cache->size(), 1);
         EXPECT_EQ(c.prepared(), 1);
     }},
    {"a nested use of the same SQL gets its own statement, finalized after",
     [](Connection& c) {
         Statement outer(*c.cache, namesAfter);
         outer.bind({0});
         QStringList outerNames, innerNames;
         while (outer.step()) {
             outerNames.append(outer.text(0));
             // Runs while outer stands on its first row. Were both to share one sqlite3_stmt, the
             // inner run would move outer and its list would not be a, b, c.
             if (outerNames.size() == 1) innerNames = c.texts(namesAfter, {1});
         }
         EXPECT_EQ(outerNames, QStringList({"a", "b", "c"}));
         EXPECT_EQ(innerNames, QStringList({"b", "c"}));
         // outer is still alive, so the one statement left is its own: the inner one was not kept
         // as a duplicate.
         EXPECT_EQ(c.prepared(), 1);
     }},
    {"an exception between rows leaves the statement reset and reusable",
     [](Connection& c) {
         try {
             Statement statement(*c.cache, namesAfter);
             statement.bind({0});
             statement.step();
             throw std::runtime_error("caller gave up");
         } catch (const std::runtime_error&) {
         }
         EXPECT_EQ(c.prepared(true), 0);
         EXPECT_EQ(c.texts(namesAfter, {2}), QStringList({"c"}));
     }},
    {"a failing step leaves the statement reusable",
     [](Connection& c) {
         const QString insert = QStringLiteral("INSERT INTO t (name) VALUES (?)");
         // 'a' is already there, so the UNIQUE constraint fails the step. Only 'd' is added
         // afterwards, and the count goes from 3 to 4.
         EXPECT_THROW(c.texts(insert, {QStringLiteral("a")}), ZudevError);
         c.texts(insert, {QStringLiteral("d")});
         EXPECT_EQ(c.texts(QStringLiteral("SELECT count(*) FROM t")), QStringList({"4"}));
     }},
    {"bindings do not carry over: an explicit NULL or an unbound parameter reads NULL",
     [](Connection& c) {
         const QString pair = QStringLiteral("SELECT coalesce(?1,'null') || coalesce(?2,'null')");
         EXPECT_EQ(c.texts(pair, {QStringLiteral("x"), QStringLiteral("y")}), QStringList({"xy"}));
         // std::nullopt must replace the 'y' of the previous run. The next call binds nothing, and
         // sqlite3_reset alone keeps old bindings, so they have to be cleared between uses.
         EXPECT_EQ(c.texts(pair, {QStringLiteral("x"), std::nullopt}), QStringList({"xnull"}));
         EXPECT_EQ(c.texts(pair, {}), QStringList({"nullnull"}));
     }},
    {"a kept statement follows a column added after it was prepared",
     [](Connection& c) {
         const QString star = QStringLiteral("SELECT * FROM t WHERE id=1");
         c.texts(star);
         c.exec("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'e'");
         Statement statement(*c.cache, star);
         ASSERT_TRUE(statement.step());
         EXPECT_EQ(statement.text(3), QStringLiteral("e"));
     }},
    {"a kept statement neither blocks DETACH nor reads the database attached before",
     [](Connection& c) {
         const QString other = QStringLiteral("SELECT v FROM aux.u");
         c.exec("ATTACH ':memory:' AS aux; CREATE TABLE aux.u (v TEXT); INSERT INTO aux.u VALUES ('first')");
         EXPECT_EQ(c.texts(other), QStringList({"first"}));
         // DETACH fails while a read on that database is unfinished. The name aux then stands for
         // a new database, and the same SQL text has to be resolved against it.
         c.exec("DETACH aux; ATTACH ':memory:' AS aux;"
                "CREATE TABLE aux.u (v TEXT); INSERT INTO aux.u VALUES ('second')");
         EXPECT_EQ(c.texts(other), QStringList({"second"}));
     }},
    {"past its capacity the cache drops idle statements, never one in use",
     [](Connection& c) {
         Statement held(*c.cache, namesAfter);
         held.bind({0});
         ASSERT_TRUE(held.step());
         // Each pass makes a new text (SELECT 0, SELECT 1, ...). held counts towards the capacity:
         // otherwise prepared() would find one statement more.
         for (int i = 0; i < StatementCache::capacity + 8; ++i) c.texts(QStringLiteral("SELECT %1").arg(i));
         EXPECT_EQ(c.cache->size(), StatementCache::capacity);
         EXPECT_EQ(c.prepared(), StatementCache::capacity);
         // held stood on 'a'; had it been reset to make room, this step would give 'a' again.
         ASSERT_TRUE(held.step());
         EXPECT_EQ(held.text(0), QStringLiteral("b"));
     }},
};
} // namespace

TEST(StatementCache, Cases)
{
    for (const Case& testCase : cases) {
        // Declared before the connection, so the close check in its destructor is still reported
        // under the case's name.
        SCOPED_TRACE(testCase.name);
        Connection connection;
        testCase.run(connection);
    }
}

// The last connection to close checkpoints the WAL and removes it, which it cannot do while a
// kept statement is left unfinalized.
TEST(StatementCache, StoreClosesCleanlyWithKeptStatements)
{
    const QString path = Sandbox::root() + QStringLiteral("/cache.sqlite");
    {
        Database store(path);
        store.threads();
        store.recentMessages(QStringLiteral("T"), 80);
        store.recentMessages(QStringLiteral("T"), 80);
        // Without this, the file's absence after the block would prove nothing.
        ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral("-wal")));
    }
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
}
