/*
 * Tests the search through a project's file contents in three stages: the search itself, run in a
 * local folder or over SSH, the parsing of its raw output into hits, and a cache that keeps the
 * hits for a host, folder and term. The raw output is a row of records, each with a path, a line
 * number and the text of the line; the tests write them with bars and pass them through z. The
 * cache tests use a loader held at a gate and a manual clock, so that requests can meet a search
 * that is still running.
 */
#include "code/workspace/CodeSearch.h"
#include "code/workspace/GitFixture.h"
#include "code/workspace/LoadGate.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// "path:line:snippet" per hit.
QStringList describe(const QList<CodeSearchHit>& hits)
{
    QStringList out;
    for (const CodeSearchHit& hit : hits) out << hit.path + u':' + QString::number(hit.line) + u':' + hit.snippet;
    return out;
}

QStringList search(const Host& host, const QString& folder, const QString& term)
{
    // Status 0 is expected even when nothing matches, so an empty list from here means a search
    // that ran and found nothing.
    const ShortRunResult result = searchProjectContents(host, folder, term);
    EXPECT_EQ(result.status, 0) << result.output.toStdString();
    return describe(parseCodeSearchHits(result.output));
}

} // namespace

TEST(CodeSearch, ParsesHits)
{
    // Output can be cut at any byte, so the cases end a record in each of its parts. A bad line
    // number ends the whole parse, while an empty path only skips its own record: after a|1|x and
    // b|two|y, the well-formed c|3|z is not read.
    const std::tuple<const char*, QString, QStringList> cases[] = {
        {"empty", "", {}},
        {"records in order, snippets trimmed of blanks", z("a.txt|3|  \tlet x = 1 \n b c|12|\u00a0y\u3000\n"),
         {"a.txt:3:let x = 1", " b c:12:y"}},
        {"a carriage return is not a blank", z("w.txt|1|crlf\r\n"), {"w.txt:1:crlf\r"}},
        {"the last record needs no line feed", z("a|1|x\nb|2|y"), {"a:1:x", "b:2:y"}},
        {"an empty path is skipped", z("|1|x\nb|2|y\n"), {"b:2:y"}},
        {"a line number that is not a number ends the list", z("a|1|x\nb|two|y\nc|3|z\n"), {"a:1:x"}},
        {"a record cut before its line number's end is dropped", z("a|1|x\nb|2"), {"a:1:x"}},
        {"a record cut in its text keeps the part", z("a|1|x\nb|2|partial te"), {"a:1:x", "b:2:partial te"}},
        {"a record cut right after its path", z("a|1|x\nb|"), {"a:1:x"}},
        {"signed line numbers read", z("a|+4|x\n"), {"a:4:x"}},
        {"a line number 0 ends the list", z("a|1|x\nb|0|y\nc|3|z\n"), {"a:1:x"}},
        {"a negative line number ends the list", z("a|-2|x\nb|2|y\n"), {}},
    };
    for (const auto& [name, output, hits] : cases) EXPECT_EQ(describe(parseCodeSearchHits(output)), hits) << name;
}

TEST(CodeSearch, SearchesWorkTreesLiterally)
{
    // The apostrophe and the blanks check that the folder's name is quoted for the shell.
    const GitRepo repo(Sandbox::root() + "/it's a repo");
    repo.write(".gitignore", "*.log\n");
    repo.write("b.txt", "find me\nnot here\n");
    repo.write("a.txt", "find me too\n");
    repo.write("regex.txt", "a.c\nabc\n-O cat\n--open-files-in-pager=touch x\nit's \"quoted\"\nFIND ME\nnoël 🎄\n");
    // The 8 bytes take in the zero byte after the text, which makes the file binary for git.
    repo.write("bin.dat", QByteArray("find me\0", 8));
    repo.commitAll();
    // The name sorts ahead of a.txt, so its place at the end of the hits shows that untracked
    // files come after the tracked ones and are not sorted in among them.
    repo.write("0-untracked.txt", "find me, untracked\n");
    repo.write("ignored.log", "find me\n");

    EXPECT_EQ(search(local, repo.path(), "find me"),
              (QStringList{"a.txt:1:find me too", "b.txt:1:find me", "0-untracked.txt:1:find me, untracked"}))
        << "tracked files first, then untracked ones; binary and ignored files skipped; case-sensitive";
    EXPECT_EQ(search(local, repo.path(), "a.c"), QStringList{"regex.txt:1:a.c"}) << "no regular expression";
    // A term that begins with a dash is a term: "-O" would otherwise run a pager program.
    EXPECT_EQ(search(local, repo.path(), "-O"), QStringList{"regex.txt:3:-O cat"});
    EXPECT_EQ(search(local, repo.path(), "--open-files-in-pager=touch x"),
              QStringList{"regex.txt:4:--open-files-in-pager=touch x"});
    // Had git read the term as its option, touch would have left a file named x here.
    EXPECT_FALSE(QFile::exists(repo.path() + "/x"));
    EXPECT_EQ(search(local, repo.path(), "it's \"quoted\""), QStringList{"regex.txt:5:it's \"quoted\""});
    EXPECT_EQ(search(local, repo.path(), "ël 🎄"), QStringList{"regex.txt:7:noël 🎄"}) << "UTF-8 bytes in the C locale";
    EXPECT_EQ(search(local, repo.path(), "absent"), QStringList{}) << "no match is a success";
}

TEST(CodeSearch, SearchesOtherFolders)
{
    const QString folder = Sandbox::root() + "/plain";
    // No git repository is made here. Of the five files, those under node_modules, dist and Pods
    // are skipped, and dist is skipped although it lies a level down, in sub.
    for (const char* path : {"a.txt", "node_modules/x.txt", "sub/dist/y.txt", "sub/z.txt", "Pods/p.txt"})
        Sandbox::writeFile(folder + u'/' + path, "needle\n");
    QStringList hits = search(local, folder, "needle");
    // The order of the hits is not part of this check, so they are sorted before the comparison.
    hits.sort();
    EXPECT_EQ(hits, (QStringList{"a.txt:1:needle", "sub/z.txt:1:needle"}));

    // The root folder is refused with a message for the user and a status of -1.
    EXPECT_EQ(searchProjectContents(local, "/", "x"),
              (ShortRunResult{-1, "Choisis un dossier précis pour rechercher dans son contenu."}));
}

TEST(CodeSearch, OutputIsCut)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    QByteArray text;
    // Each line has 37 bytes, so the text alone comes to 740,000, far above the limit on the
    // output.
    for (int i = 0; i < 20'000; ++i) text += "needle on a line that is long enough\n";
    repo.write("many.txt", text);
    const ShortRunResult result = searchProjectContents(local, repo.path(), "needle");
    EXPECT_EQ(result.status, 0);
    // 250,000 bytes (less a line feed the trimming may take), then whatever xargs says on standard
    // error once head has stopped reading ("xargs: git: terminated by signal 13").
    EXPECT_GE(result.output.toUtf8().size(), 249'999);
    EXPECT_LE(result.output.toUtf8().size(), 250'100);
    const QList<CodeSearchHit> hits = parseCodeSearchHits(result.output);
    // A record takes at most 52 bytes: 8 for the path, 5 for the line number, 2 separators and 37
    // of text. So about 4,800 or more fit into 250,000 bytes.
    EXPECT_GT(hits.size(), 4'000);
    EXPECT_LT(hits.size(), 20'000);
}

namespace {

class CodeSearchCacheTest : public testing::Test {
protected:
    ManualClock clock;
    CodeSearchCache cache;
    std::atomic<int> searches{0};
    QStringList delivered;
    LoadGate gate; // last: its end waits for the searches that use the members above

    // Makes a search with a fixed result that waits at the gate and counts itself only once it is
    // let through.
    CodeSearchCache::Loader loader(const QString& output, int status = 0)
    {
        return [this, output, status] {
            gate.pass();
            ++searches;
            return ShortRunResult{status, output};
        };
    }
    // Notes each delivery as one string, such as "one=0:a:1,a:2" for the caller, the status and
    // the row IDs, so a single list shows who was called, in what order and with what.
    CodeSearchCache::Completion record(const QString& who)
    {
        return [this, who](int status, const QList<ChangedFile>& rows, const QString&) {
            QStringList ids;
            for (const ChangedFile& row : rows) ids << row.id();
            delivered << who + u'=' + QString::number(status) + u':' + ids.join(u',');
        };
    }
    double now() const { return Clock::shared().monotonic(); }
};

} // namespace

TEST_F(CodeSearchCacheTest, JoinsStoresAndServes)
{
    cache.request(local, "/p", "t", loader(z("a|1|x\na|2|y\n")), record("one"));
    // Host, folder and term are those of the search in progress, so this request joins it and its
    // own loader does not run.
    cache.request(local, "/p", "t", loader("unused"), record("two"));
    ASSERT_TRUE(gate.waitStarted(1));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(delivered, (QStringList{"one=0:a:1,a:2", "two=0:a:1,a:2"}));

    // The lookup takes the time as an argument, so an entry can be seen at a later age without
    // moving the clock.
    const std::optional<CodeSearchCache::Lookup> hit = cache.lookup(local, "/p", "t", now() + 19);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->fresh);
    EXPECT_EQ(hit->rows.size(), 2);
    EXPECT_EQ(hit->rows[1].snippet, "y");
    EXPECT_FALSE(cache.lookup(local, "/p", "t", now() + 20)->fresh) << "20 s old: shown, then searched again";
    // A lookup counts as a use, and idle time runs from the last one: this is 120 s after the
    // lookup at 20, and the next, at 260.5, is 120.5 s after this one.
    EXPECT_TRUE(cache.lookup(local, "/p", "t", now() + 140)) << "used 120 s before";
    EXPECT_FALSE(cache.lookup(local, "/p", "t", now() + 260.5)) << "idle for more than 120 s";
}

TEST_F(CodeSearchCacheTest, InvalidationsDropRunningSearches)
{
    cache.request(local, "/p", "t", loader(z("a|1|x\n")), record("dropped"));
    ASSERT_TRUE(gate.waitStarted(1));
    cache.invalidate(local, "/p", QStringLiteral("t"));
    cache.request(local, "/p", "t", loader(z("b|1|x\n")), record("new"));
    // A second search has started, so the new request did not join the one that was just
    // invalidated.
    ASSERT_TRUE(gate.waitStarted(2));

    // A folder-wide invalidation drops the other terms' searches too, not another folder's.
    cache.request(local, "/p", "u", loader(z("c|1|x\n")), record("other term"));
    cache.request(local, "/q", "u", loader(z("d|1|x\n")), record("other folder"));
    ASSERT_TRUE(gate.waitStarted(4));
    // Without a term, every search in /p is meant, both the new one for t and the one for u. Only
    // the search in /q may still deliver.
    cache.invalidate(local, "/p", std::nullopt);
    gate.open();
    // All four searches have to finish, and their events have to be handled, before the list can
    // show that no dropped result came through.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, QStringList{"other folder=0:d:1"});

    // A failure reaches the caller with no rows and is not stored.
    cache.request(local, "/q", "v", loader("fatal", 1), record("failed"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered.last(), "failed=1:");
    // With nothing stored, the next request for this term would search again and not repeat the
    // failure.
    EXPECT_FALSE(cache.lookup(local, "/q", "v", now()));
    // An empty result is a result.
    cache.request(local, "/q", "w", loader(""), record("empty"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 3; }));
    EXPECT_TRUE(cache.lookup(local, "/q", "w", now()));
}

class RemoteCodeSearch : public SshTest {};

TEST_F(RemoteCodeSearch, SearchesOverSsh)
{
    const QString folder = RemoteFolder::create("it's searched");
    // The -- keeps printf from reading its text, which begins with -e, as an option. The search
    // term begins the same way and must also be taken as text on the remote side.
    RemoteFolder::run(folder, "git init -q && printf 'one -e two\\n' > a.txt && git add a.txt"
                              " && git -c user.name=t -c user.email=t@t commit -qm one && printf -- '-e two\\n' > 'new b.txt'");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    EXPECT_EQ(search(remote, folder, "-e two"), (QStringList{"a.txt:1:one -e two", "new b.txt:1:-e two"}));
    const Host down{"DOWN", "Éteint", SshServer::closedAlias(), "/"};
    // 255 is the status ssh itself returns when it cannot connect, as opposed to that of a command
    // it ran.
    EXPECT_EQ(searchProjectContents(down, folder, "x").status, 255);
    RemoteFolder::remove(folder);
}
