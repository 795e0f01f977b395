/*
 * Checks how typed text becomes a URL, and how visited pages are recorded, capped, filtered by
 * machine and read back. The history tests work on one defaults file from both sides: a history
 * writes through record(), and the test reads the raw JSON with stored() or plants bytes of its
 * own. Planted bytes must be set before the history is constructed, because the tests expect the
 * list right after construction.
 */
#include "code/browser/BrowserHistory.h"
#include "platform/UserDefaults.h"
#include "support/Sandbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

const QString key = QStringLiteral("browserRecentPages");

struct BrowserHistoryTest : testing::Test {
    UserDefaults defaults{Sandbox::configHome() + "/history.conf"};

    // Bytes that are not a JSON array come out as an empty array, so a missing list fails the size
    // checks.
    QJsonArray stored() const { return QJsonDocument::fromJson(defaults.data(key)).array(); }
    QStringList ids(const QList<BrowserVisit>& visits) const
    {
        QStringList out;
        for (const BrowserVisit& visit : visits) out << visit.id();
        return out;
    }
};

// Each entry is one second older than the one before, so the list is already newest first, with
// site0 in front.
QByteArray visitsJSON(int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(QJsonObject{{"url", QString("https://site%1.example/").arg(i)},
                                 {"title", QString("Site %1").arg(i)},
                                 {"visitedAt", 700000000.0 - i}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(BrowserAddressResolver, ResolvesAddressesAndSearches)
{
    struct Case {
        QString typed;
        QString expected; // empty: nothing
    };
    const QList<Case> cases{
        {"localhost:3000", "http://localhost:3000"},
        {"  LocalHost:8080/path?x=1  ", "http://localhost:8080/path?x=1"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"example.com", "https://example.com"},
        {"192.168.1.10:5000", "https://192.168.1.10:5000"},
        {"HTTP://localhost:3000/", "http://localhost:3000/"},
        {"https://example.com/a b", "https://www.google.com/search?q=https%3A%2F%2Fexample.com%2Fa%20b"},
        {"foo bar.com", "https://www.google.com/search?q=foo%20bar.com"},
        {"rust", "https://www.google.com/search?q=rust"},
        {"about:blank", "https://www.google.com/search?q=about%3Ablank"},
        {"c++ & a=b", "https://www.google.com/search?q=c%2B%2B%20%26%20a%3Db"},
        {"ftp://files.example.com", ""},
        {"file:///etc/passwd", ""},
        {"http://", ""},
        {"", ""},
        {" \n\t", ""},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url = BrowserAddressResolver::resolve(c.typed);
        // A nullopt result compares as an empty string, which is what the rows expecting nothing
        // hold.
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), c.expected) << c.typed.toStdString();
    }
}

TEST_F(BrowserHistoryTest, RecordKeepsTwelveNewestFirstAndStoresThem)
{
    BrowserHistory history(defaults, key);
    QSignalSpy changed(&history, &BrowserHistory::visitsChanged);
    // One page more than the limit: p0 falls out and p1 becomes the last. The padded title must
    // come back trimmed, and the signal fires for each record, including the one that drops a
    // page.
    for (int i = 0; i < 13; ++i) history.record(QString("https://p%1.example/").arg(i), "  Page  ", std::nullopt);
    ASSERT_EQ(history.visits().size(), 12);
    EXPECT_EQ(history.visits().first().url, "https://p12.example/");
    EXPECT_EQ(history.visits().last().url, "https://p1.example/"); // the first page dropped
    EXPECT_EQ(history.visits().first().title, "Page");
    EXPECT_EQ(changed.count(), 13);

    // Again from the same machine: one visit, moved to the front with the newer title.
    history.record("https://p5.example/", "Newer", std::nullopt);
    EXPECT_EQ(history.visits().size(), 12);
    EXPECT_EQ(history.visits().first().title, "Newer");
    EXPECT_EQ(std::count_if(history.visits().begin(), history.visits().end(),
                            [](const BrowserVisit& v) { return v.url == "https://p5.example/"; }),
              1);

    const QJsonArray array = stored();
    ASSERT_EQ(array.size(), 12);
    const QJsonObject first = array.first().toObject();
    EXPECT_EQ(first.value("url").toString(), "https://p5.example/");
    EXPECT_FALSE(first.contains("sshAlias"));
    // Seconds since 2001.
    EXPECT_NEAR(first.value("visitedAt").toDouble(), Date::now().referenceSeconds(), 60);

    // The first history is still alive here, so the list must have been written during record()
    // and not on destruction.
    BrowserHistory reloaded(defaults, key);
    EXPECT_EQ(reloaded.visits(), history.visits());
}

TEST_F(BrowserHistoryTest, AliasIsKeptOnlyForLoopbackPages)
{
    // Five records give four visits. The alias is dropped for example.com, so its second record
    // repeats the first, while localhost:3000 with and without an alias stays two visits.
    BrowserHistory history(defaults, key);
    history.record("http://localhost:3000/", "App", std::nullopt);
    history.record("http://localhost:3000/", "App", QString("devbox"));
    history.record("https://example.com/", "Example", std::nullopt);
    history.record("https://example.com/", "Example", QString("devbox"));
    history.record("http://127.0.0.1:8000/", "Other", QString("other"));

    EXPECT_EQ(ids(history.visits()),
              (QStringList{"ssh:other:http://127.0.0.1:8000/", "mac:https://example.com/",
                           "ssh:devbox:http://localhost:3000/", "mac:http://localhost:3000/"}));
    EXPECT_EQ(stored().at(2).toObject().value("sshAlias").toString(), "devbox");

    // A loopback page means something only on the machine it was seen from, so suggestions keep
    // those of the asked machine and drop the others. Public pages are suggested for both.
    EXPECT_EQ(ids(history.suggestions(std::nullopt)),
              (QStringList{"mac:https://example.com/", "mac:http://localhost:3000/"}));
    EXPECT_EQ(ids(history.suggestions(QString("devbox"))),
              (QStringList{"mac:https://example.com/", "ssh:devbox:http://localhost:3000/"}));
}

TEST_F(BrowserHistoryTest, TitlesAndSchemesOfRecordedPages)
{
    BrowserHistory history(defaults, key);
    history.record("about:blank", "Blank", std::nullopt);
    history.record("file:///tmp/a.html", "File", std::nullopt);
    history.record("not a url at all %%", "Bad", std::nullopt);
    EXPECT_TRUE(history.visits().isEmpty());
    EXPECT_FALSE(defaults.contains(key));

    history.record("https://Example.com/x", " \n ", std::nullopt);
    history.record("http:/no-host", "", std::nullopt);
    ASSERT_EQ(history.visits().size(), 2);
    // A blank title falls back to the host, lower-cased by URL parsing. The other address has no
    // host, so the whole address serves as its title.
    EXPECT_EQ(history.visits().at(1).title, "example.com");
    EXPECT_EQ(history.visits().at(0).title, "http:/no-host");
}

TEST_F(BrowserHistoryTest, StoredListsThatCannotBeReadStartEmpty)
{
    // Four ways to fail: no JSON at all, an object in place of the array, a missing visitedAt, and
    // a visitedAt that is text.
    const QList<QByteArray> unreadable{"not json", "{\"url\":\"x\"}",
                                       "[{\"url\":\"https://a.example/\",\"title\":\"A\"}]",
                                       "[{\"url\":\"https://a.example/\",\"title\":\"A\",\"visitedAt\":\"soon\"}]"};
    for (const QByteArray& bytes : unreadable) {
        defaults.set(key, bytes);
        BrowserHistory history(defaults, key);
        EXPECT_TRUE(history.visits().isEmpty()) << bytes.constData();
        EXPECT_EQ(defaults.data(key), bytes); // untouched until the next record
    }

    // A null alias reads as no alias and the unknown field is ignored, so neither makes the list
    // unreadable.
    defaults.set(key, QByteArray("[{\"url\":\"http://localhost:1/\",\"title\":\"A\",\"visitedAt\":1.5,"
                                 "\"sshAlias\":null,\"extra\":true}]"));
    BrowserHistory withNull(defaults, key);
    ASSERT_EQ(withNull.visits().size(), 1);
    EXPECT_EQ(withNull.visits().first().sshAlias, std::nullopt);
    EXPECT_EQ(withNull.visits().first().visitedAt.referenceSeconds(), 1.5);

    // The limit also holds on reading: of site0 to site19 the first twelve stay, so site11 is
    // last. One more record must still store twelve.
    defaults.set(key, visitsJSON(20));
    BrowserHistory twenty(defaults, key);
    ASSERT_EQ(twenty.visits().size(), 12);
    EXPECT_EQ(twenty.visits().last().url, "https://site11.example/");
    twenty.record("https://new.example/", "New", std::nullopt);
    EXPECT_EQ(stored().size(), 12);
}
