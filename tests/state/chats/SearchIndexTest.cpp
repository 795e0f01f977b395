/*
 * Checks that an index built from projects, chats and machines finds the right entries, whether it
 * scans them all or reuses the hits of an earlier query. The fixture holds a small set of data,
 * and lastScanCount() tells which of the two ways a query took. Fresh indexes, which have nothing
 * cached yet, give the reference answers for random typing and for threads. matches() updates its
 * cache even on a const index, so the scan count of a step depends on the queries before it.
 */
#include "state/chats/SearchIndex.h"

#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <vector>

namespace {
Host machine(const QString& id, const QString& name, std::optional<QString> alias = std::nullopt)
{
    return Host{id, name, std::move(alias), QStringLiteral("/home/me")};
}

ChatThread chat(const QString& id, const QString& title, const QString& hostID, const QString& folder,
                bool archived = false)
{
    ChatThread thread;
    thread.id = id;
    thread.title = title;
    thread.accountID = QStringLiteral("acct");
    thread.hostID = hostID;
    thread.workDirectory = folder;
    // Having a date is what makes the chat archived; its value plays no part in these tests.
    if (archived) thread.archivedAt = Date{1'700'000'000.0};
    return thread;
}

ProjectGroup project(const Host& host, const QString& directory, const QString& name = QString())
{
    ProjectGroup group{host, directory, {}, std::nullopt};
    // Without a name the group has no configuration, and is then found by its directory or its
    // machine.
    if (!name.isEmpty())
        group.configuration = ProjectConfiguration{host.id, directory, name, {}, false, QStringLiteral("Projets"), false};
    return group;
}

// The ids read as machine id, colon, directory, as in "S:/srv/api". They keep the order of the
// matches, so comparing lists checks the order too.
QStringList projectIDs(const SearchMatches& matches)
{
    QStringList ids;
    for (const ProjectGroup& group : matches.projects) ids.append(group.id());
    return ids;
}

QStringList threadIDs(const SearchMatches& matches)
{
    QStringList ids;
    for (const ChatThread& thread : matches.threads) ids.append(thread.id);
    return ids;
}

// Two machines sharing an id, a machine-less chat, an archived chat, accents in both forms.
struct SearchIndexTest : testing::Test {
    const Host local = machine(QStringLiteral("L"), QStringLiteral("Portable"));
    const Host twin = machine(QStringLiteral("L"), QStringLiteral("Jumeau"));
    const Host server = machine(QStringLiteral("S"), QStringLiteral("Serveur"), QStringLiteral("srv"));
    // The order matters: `local` and `twin` share the id "L", and the first one gives its name to
    // the entries. "portable" therefore finds them and "jumeau" finds nothing.
    const QList<Host> hosts{local, twin, server};
    const QList<ProjectGroup> projects{
        project(local, QStringLiteral("/")),
        project(local, QStringLiteral("/home/me/Zudev"), QStringLiteral("Éditeur")),
        project(server, QStringLiteral("/srv/api")),
    };
    // Members are initialized in the order they are declared, so the lists must stay above the
    // index built from them.
    const QList<ChatThread> threads{
        chat(QStringLiteral("T1"), QStringLiteral("Réparer l'API"), QStringLiteral("S"), QStringLiteral("/srv/api")),
        chat(QStringLiteral("T2"), QStringLiteral("Ecrire la doc"), QStringLiteral("L"), QStringLiteral("/home/me/docs")),
        chat(QStringLiteral("T3"), QStringLiteral("Ancien travail"), QStringLiteral("L"), QStringLiteral("/home/me/old"),
             true),
        chat(QStringLiteral("T4"), QStringLiteral("Orphelin"), QStringLiteral("GONE"), QStringLiteral("/tmp/nulle")),
        chat(QStringLiteral("T5"), QStringLiteral("e\u0301te\u0301 API"), QStringLiteral("S"), QStringLiteral("/srv/ete")),
    };
    SearchIndex index{projects, threads, hosts, QLocale(QLocale::French, QLocale::France)};
};

TEST_F(SearchIndexTest, FindsByFoldedTitleFolderAndMachine)
{
    // Folding removes differences of case and of composed or decomposed form, but keeps accents:
    // "été" finds T5 and "ete a" does not. "doc/home" would match T2 if its title and folder were
    // joined, since one ends in "doc" and the other starts with "/home".
    const struct {
        const char* name;
        QString query;
        QStringList projects;
        QStringList threads;
    } cases[] = {
        {"capitals find lower case", QStringLiteral("ÉDITEUR"), {"L:/home/me/Zudev"}, {}},
        {"capital É finds é", QStringLiteral("Ét"), {}, {"T5"}},
        {"plain e does not find é", QStringLiteral("ete a"), {}, {}},
        {"decomposed query finds precomposed text", QStringLiteral("re\u0301parer"), {}, {"T1"}},
        {"precomposed query finds decomposed text", QStringLiteral("été"), {}, {"T5"}},
        {"folder", QStringLiteral("/srv/"), {"S:/srv/api"}, {"T1", "T5"}},
        {"machine name", QStringLiteral("serveur"), {"S:/srv/api"}, {"T1", "T5"}},
        {"root project by its machine's name", QStringLiteral("portable"), {"L:/", "L:/home/me/Zudev"}, {"T2"}},
        {"only the first of two machines sharing an id names it", QStringLiteral("jumeau"), {}, {}},
        {"unknown machine: title still found", QStringLiteral("orphelin"), {}, {"T4"}},
        {"unknown machine: folder still found", QStringLiteral("nulle"), {}, {"T4"}},
        {"never across two fields", QStringLiteral("doc/home"), {}, {}},
        {"archived chats are never found", QStringLiteral("ancien"), {}, {}},
        {"surrounding blanks are trimmed", QStringLiteral("  \t api \n"), {"S:/srv/api"}, {"T1", "T5"}},
        {"blank", QStringLiteral(" \t\n "), {}, {}},
        {"empty", QString(), {}, {}},
        {"a NUL inside an otherwise matching query", QStringLiteral("api") + QChar(0), {}, {}},
        {"a lone surrogate", QString(QChar(0xD800)), {}, {}},
        {"a long query", QString(10'000, u'a'), {}, {}},
    };
    // All the rows share one index, so an answer must not depend on what the earlier rows left in
    // its cache.
    for (const auto& c : cases) {
        const SearchMatches found = index.matches(c.query);
        EXPECT_EQ(projectIDs(found), c.projects) << c.name;
        EXPECT_EQ(threadIDs(found), c.threads) << c.name;
    }
}

TEST_F(SearchIndexTest, ResultsKeepTheOrderTheIndexWasBuiltWith)
{
    QList<ChatThread> reversed(threads.rbegin(), threads.rend());
    const SearchIndex backwards(projects, reversed, hosts, QLocale(QLocale::French));
    // T4 has no "a" in its title or folder, and T3 is archived, so neither appears.
    EXPECT_EQ(threadIDs(index.matches(QStringLiteral("a"))), (QStringList{"T1", "T2", "T5"}));
    EXPECT_EQ(threadIDs(backwards.matches(QStringLiteral("a"))), (QStringList{"T5", "T2", "T1"}));
}

TEST_F(SearchIndexTest, RepeatsAnswerFromTheCacheAndLongerQueriesRescanOnlyTheHits)
{
    // 3 projects and 5 chats, less the archived one, make 7 entries.
    const qsizetype everything = projects.size() + threads.size() - 1; // the archived chat has no entry
    const struct {
        QString query;
        // Entries looked at by the step. "ap" keeps 3 of the 6 hits of "a": the project /srv/api,
        // T1 and T5, which are all that "API" has to scan. "api" then costs nothing, being the
        // same query once folded. The query with a NUL scans everything but leaves the cached "ap"
        // in place, so the last step costs 0.
        qsizetype scanned;
    } steps[] = {
        {QStringLiteral("a"), everything},
        {QStringLiteral("a"), 0},
        {QStringLiteral("ap"), 6}, // the hits of "a": 3 projects, 3 chats
        {QStringLiteral("API"), 3},
        {QStringLiteral("   "), 3}, // a blank query neither scans nor touches the cache
        {QStringLiteral("api"), 0},
        {QStringLiteral("ap"), everything}, // shorter: a full scan
        {QStringLiteral("x") + QChar(0), everything},
        {QStringLiteral("ap"), 0},
    };
    for (const auto& step : steps) {
        index.matches(step.query);
        // A blank query leaves the count of the step before, which is why its row repeats 3.
        EXPECT_EQ(index.lastScanCount(), step.scanned) << qPrintable(step.query);
    }
}

TEST(SearchIndexFolding, TurkishAndAzeriKeepTheDottedAndDotlessIApart)
{
    const Host host = machine(QStringLiteral("L"), QStringLiteral("Mac"));
    // Neither the folders nor the machine's name contain the queries, so the titles alone decide.
    const QList<ChatThread> threads{chat(QStringLiteral("DOTLESS"), QStringLiteral("ılık"), QStringLiteral("L"), "/a"),
                                    chat(QStringLiteral("DOTTED"), QStringLiteral("ilik"), QStringLiteral("L"), "/b")};
    // In Turkish and Azeri, "I" folds to "ı" and "İ" to "i", so "ILIK" becomes "ılık". In English
    // it becomes "ilik" and finds the other chat.
    const struct {
        QLocale::Language language;
        QString query;
        QStringList found;
    } cases[] = {
        {QLocale::Turkish, QStringLiteral("ILIK"), {"DOTLESS"}},
        {QLocale::Turkish, QStringLiteral("İLİK"), {"DOTTED"}},
        {QLocale::Azerbaijani, QStringLiteral("ILIK"), {"DOTLESS"}},
        {QLocale::English, QStringLiteral("ILIK"), {"DOTTED"}},
        {QLocale::French, QStringLiteral("ılık"), {"DOTLESS"}},
    };
    for (const auto& c : cases) {
        // The locale belongs to the index, which folds its texts and the queries alike, so each
        // language needs an index of its own.
        const SearchIndex index({}, threads, {host}, QLocale(c.language));
        EXPECT_EQ(threadIDs(index.matches(c.query)), c.found) << QLocale::languageToString(c.language).toStdString();
    }
    // Widths are kept; full folding may lengthen a text.
    EXPECT_EQ(SearchIndex::folded(QStringLiteral("ＡＢ"), QLocale(QLocale::French)), QStringLiteral("ａｂ"));
    // 6 letters become 7, so a position in the folded text is not a position in the original.
    EXPECT_EQ(SearchIndex::folded(QStringLiteral("Straße"), QLocale(QLocale::German)), QStringLiteral("strasse"));
}

// Typed queries narrow the cache; every answer must equal a fresh index's full scan.
TEST_F(SearchIndexTest, NarrowingAnswersLikeAFullScanOnRandomTyping)
{
    const QString alphabet = QStringLiteral("aeirstpé/ ");
    QRandomGenerator random(18);
    // The typed text starts afresh in each round but the index does not, so the first query of a
    // round meets the cache of an unrelated one.
    for (int round = 0; round < 200; ++round) {
        QString typed;
        const int length = random.bounded(1, 6);
        for (int i = 0; i < length; ++i) {
            // About one step in five deletes a letter. The shorter query can match entries that
            // the cached hits lack, so narrowing them would lose answers.
            if (!typed.isEmpty() && random.bounded(5) == 0) typed.chop(1);
            else typed += alphabet[random.bounded(alphabet.size())];
            // A new index for each query has no earlier hits to narrow.
            const SearchIndex fresh(projects, threads, hosts, index.locale());
            const SearchMatches expected = fresh.matches(typed);
            const SearchMatches found = index.matches(typed);
            ASSERT_EQ(projectIDs(found), projectIDs(expected)) << qPrintable(typed);
            ASSERT_EQ(threadIDs(found), threadIDs(expected)) << qPrintable(typed);
        }
    }
}

TEST_F(SearchIndexTest, EightThreadsShareOneIndex)
{
    const QStringList queries{QStringLiteral("a"), QStringLiteral("ap"), QStringLiteral("api"), QStringLiteral("srv"),
                              QStringLiteral("é"), QStringLiteral("port"), QStringLiteral("o"), QStringLiteral("or")};
    // Filled before the threads start and just read by them, through value(), which never inserts.
    QHash<QString, QPair<QStringList, QStringList>> expected;
    for (const QString& query : queries) {
        const SearchIndex fresh(projects, threads, hosts, index.locale());
        const SearchMatches answer = fresh.matches(query);
        expected.insert(query, {projectIDs(answer), threadIDs(answer)});
    }
    // The threads count their wrong answers here, and the test checks the total once they have
    // ended.
    std::atomic<int> wrong = 0;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int worker = 0; worker < 8; ++worker) {
        // `worker` is captured by value because the loop changes it while the thread runs.
        workers.emplace_back(QThread::create([&, worker] {
            for (int i = 0; i < 2000; ++i) {
                // Starting at different queries makes the threads ask for different things at the
                // same time and replace each other's cached hits.
                const QString& query = queries[(worker + i) % queries.size()];
                const SearchMatches answer = index.matches(query);
                if (qMakePair(projectIDs(answer), threadIDs(answer)) != expected.value(query)) ++wrong;
            }
        }));
        workers.back()->start();
    }
    // The threads hold references to local variables, so all of them must end before the total is
    // read and the test returns.
    for (auto& worker : workers) worker->wait();
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace
