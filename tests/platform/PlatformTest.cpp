/*
 * Checks basic services: cutting text by characters, XDG folders, identifiers, dates, settings,
 * clocks, calls posted to the main thread and UTF-8 encoding. Files are written under the Sandbox
 * folders. ManualClock moves only when a test advances or suspends it, while the shared clock and
 * postToMain deliver once waitUntil lets the event loop run. Several settings tests write through
 * one UserDefaults and read through a second one on the same file, so that what they compare has
 * been on disk.
 */
#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/Graphemes.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <csignal>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {
int modeOf(const QString& path)
{
    struct stat st {};
    // EXPECT_EQ and not ASSERT_EQ, which cannot be used in a function that returns a value. The
    // mask below drops the file type, so a folder compares as plain 0700.
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 0777;
}
} // namespace

TEST(Graphemes, ElidedTextIsCutByCharactersAndLinesBetweenTwoCharacters)
{
    const QString e = QStringLiteral("e\u0301"); // e and its combining accent: one character
    const QString flag = QStringLiteral("🇫🇷");
    const QString mark(QChar(0x2026));
    // The mark comes on top of the allowance: "abcdef" at 4 gives four letters and the mark. It is
    // added only when something was dropped, so "abcd" at 4 stays whole, and the line break before
    // the first dropped line goes too. In the endless cases 2 characters allow 32 units; "b" with
    // its 100 accents does not end within them, so only "a" is kept.
    const struct {
        const char* name;
        QString text;
        qsizetype characters;
        qsizetype lines;
        QString elided;
    } cases[] = {
        {"short text as it is", "abc\ndef", 10, 2, "abc\ndef"},
        {"empty", "", 3, 2, ""},
        {"characters", "abcdef", 4, 2, "abcd" + mark},
        {"lines", "a\nb\nc\nd", 100, 2, "a\nb" + mark},
        {"a cut that is no cut", "abcd", 4, 2, "abcd"},
        {"CR LF stays whole", "a\r\nb\r\nc", 100, 2, "a\r\nb" + mark},
        {"accent kept with its letter", e.repeated(5), 3, 2, e.repeated(3) + mark},
        {"flags are pairs", flag.repeated(4), 3, 2, flag.repeated(3) + mark},
        {"no line allowed", "abc", 3, 0, mark},
        // Only 16 units per character allowed are looked at: a longer character is left out.
        {"an endless character", "ab" + QString(100, QChar(0x0301)), 2, 2, "a" + mark},
        {"an endless emoji", "x😀" + QString(100, QChar(0x0301)), 2, 2, "x" + mark},
    };
    for (const auto& c : cases) EXPECT_EQ(elidedText(c.text, c.characters, c.lines), c.elided) << c.name;
}

TEST(Paths, FollowTheXdgFoldersOfTheSandbox)
{
    EXPECT_EQ(applicationSupportDirectory(), Sandbox::dataHome() + "/Zudev");
    EXPECT_EQ(cachesDirectory(), Sandbox::cacheHome() + "/Zudev");

    // With the variable unset, the XDG default applies: .local/share under the home folder.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(applicationSupportDirectory(), Sandbox::home() + "/.local/share/Zudev");
}

TEST(Paths, PrivateDirectoryIsNarrowedTo0700EvenWhenItExisted)
{
    const QString folder = Sandbox::root() + "/a/b/Zudev";
    // mkpath's mode depends on the umask; the chmod that follows makes the starting mode 0755 in
    // any environment.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(createPrivateDirectory(folder));
    EXPECT_EQ(modeOf(folder), 0700);

    // A plain file as parent makes the creation fail even for root, whom a permission bit would
    // not stop.
    Sandbox::writeFile(Sandbox::root() + "/plainfile", "x");
    QString error;
    EXPECT_FALSE(createPrivateDirectory(Sandbox::root() + "/plainfile/below", &error));
    EXPECT_TRUE(error.startsWith("Impossible de créer le dossier")) << qPrintable(error);
}

TEST(Identifiers, NewIdsAreUpperCaseUuidsWithoutBraces)
{
    const QString id = newIdentifier();
    EXPECT_TRUE(isUUIDText(id));
    EXPECT_EQ(id, id.toUpper());
    EXPECT_NE(id, newIdentifier());
}

TEST(Identifiers, StrictUuidCheck)
{
    struct Case {
        const char* name;
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"upper", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"lower", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"mixed", "e621E1F8-c36c-495A-93fc-0C247A3E6E5F", true},
        {"braces", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", false},
        {"no hyphens", "E621E1F8C36C495A93FC0C247A3E6E5F", false},
        {"hyphen moved", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", false},
        {"non hex", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
        {"short", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},
        {"empty", "", false},
        {"surrounding blank", " E621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUUIDText(QString::fromUtf8(c.text)), c.valid) << c.name;
}

TEST(Date, ReferenceSecondsAndMicrosecondSteps)
{
    // The two epochs lie 978307200 seconds apart. Exact equality is fine here: whole seconds and a
    // quarter are represented exactly at this size.
    const Date d = Date::fromReferenceSeconds(0);
    EXPECT_EQ(d.secondsSince1970, 978307200.0);
    EXPECT_EQ(Date{1'700'000'000.25}.referenceSeconds(), 1'700'000'000.25 - 978307200.0);

    // A microsecond bump must survive at today's magnitudes.
    const Date t{1'765'000'000.123456};
    // Neighbouring doubles here are 2^-22 apart, about 2.4e-7, so 1e-6 is a little over four steps
    // and lands on a later value.
    EXPECT_LT(t, t.addingSeconds(1e-6));
    // Doubles near 1.7e9 resolve about 0.24 µs, as the stored REAL columns do.
    EXPECT_NEAR(t.addingSeconds(1e-6).secondsSince(t), 1e-6, 2.5e-7);
}

TEST(UserDefaults, KeysHoldingPathsRoundTripExactly)
{
    // Besides plain names, these hold what a settings file or a key path could treat specially:
    // doubled and trailing slashes, a backslash, a percent sequence, brackets, letters outside
    // ASCII. Each key gets its own value, so two keys stored under one name would show.
    const QStringList keys = {
        "sidebarWidth",
        "folderBookmark:/home/léa/projets/app",
        "folderBookmark:/a//b/",
        "workspaceTabs:E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "back\\slash",
        "percent%2Fliteral",
        "spaces and = ; # [brackets]",
        "zudev.image.preferredModelID",
        "中文/キー",
    };
    {
        // No sync() is called: the values must be on disk by the time this instance is destroyed
        // at the end of the block.
        UserDefaults defaults(Sandbox::configHome() + "/one.conf");
        for (int i = 0; i < keys.size(); ++i) defaults.set(keys[i], QStringLiteral("value %1").arg(i));
    }
    UserDefaults reopened(Sandbox::configHome() + "/one.conf");
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(reopened.string(keys[i]), QStringLiteral("value %1").arg(i)) << qPrintable(keys[i]);
    QStringList sorted = keys;
    sorted.sort();
    EXPECT_EQ(reopened.keys(), sorted);
    // The prefix selects but is not cut off, and the result is sorted, so /a//b/ comes before
    // /home.
    EXPECT_EQ(reopened.keys("folderBookmark:"),
              QStringList({"folderBookmark:/a//b/", "folderBookmark:/home/léa/projets/app"}));
}

TEST(UserDefaults, TypedValuesAndRemoval)
{
    UserDefaults defaults(Sandbox::configHome() + "/typed.conf");
    defaults.set("flag", true);
    defaults.set("width", 320);
    defaults.set("ratio", 0.125);
    defaults.set("list", QStringList{"a", "b"});
    // Qt's INI format gives a list of one back as a plain string and uses a leading '@' for
    // encoded values, so this value and the next one could change form on the way.
    defaults.set("single", QStringList{"only"});
    defaults.set("at", QStringLiteral("@Variant looks special"));
    defaults.sync();

    UserDefaults reopened(defaults.filePath());
    EXPECT_TRUE(reopened.boolean("flag"));
    EXPECT_EQ(reopened.integer("width"), 320);
    EXPECT_DOUBLE_EQ(reopened.real("ratio"), 0.125);
    EXPECT_EQ(reopened.stringList("list"), QStringList({"a", "b"}));
    EXPECT_EQ(reopened.stringList("single"), QStringList({"only"}));
    EXPECT_EQ(reopened.string("at"), QStringLiteral("@Variant looks special"));
    EXPECT_EQ(reopened.string("missing"), std::nullopt);
    EXPECT_FALSE(reopened.boolean("missing"));
    EXPECT_TRUE(reopened.boolean("missing", true));
    EXPECT_EQ(reopened.integer("missing", 7), 7);

    // Attached after the values were loaded, so it counts the removal alone: one signal, carrying
    // the key.
    QSignalSpy spy(&reopened, &UserDefaults::changed);
    reopened.remove("width");
    EXPECT_FALSE(reopened.contains("width"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("width"));
}

// Integers read from the settings file as the user may have written them.
TEST(UserDefaults, IntegerSettingsOutOfRangeReadAsTheFallback)
{
    UserDefaults defaults(Sandbox::configHome() + "/numbers.conf");
    // Fractions are cut towards zero (-2.9 gives -2); text, values that are not finite and values
    // beyond qint64 give the fallback 7. 9.3e18 lies just past the limit of about 9.22e18, where a
    // plain cast from double would be undefined.
    const struct {
        const char* stored;
        qint64 expected;
    } cases[] = {
        {"42", 42},     {"2.9", 2},    {"-2.9", -2}, {"1e300", 7}, {"-1e300", 7},
        {"nan", 7},     {"inf", 7},    {"9.3e18", 7}, {"texte", 7},
    };
    for (const auto& c : cases) {
        defaults.set("value", QString::fromLatin1(c.stored));
        EXPECT_EQ(defaults.integer("value", 7), c.expected) << c.stored;
    }
}

// A change is the caller's at once and reaches the file from the writer's thread: a caller never
// waits on the file, here held by another writer's lock, and nothing is lost once it is free.
TEST(UserDefaults, AChangeNeverWaitsOnTheFile)
{
    const QString path = Sandbox::configHome() + "/locked.conf";
    UserDefaults defaults(path);
    defaults.set("before", QStringLiteral("un"));
    // Puts "before" in the file ahead of the lock, so that its removal later has to reach the file
    // and not merely cancel a waiting write.
    defaults.sync();

    // This must be the lock UserDefaults itself takes; under another name the file would be free
    // all along and the test would prove nothing.
    QLockFile otherWriter(path + ".lock");
    ASSERT_TRUE(otherWriter.lock());
    std::atomic<bool> returned = false;
    // On its own thread, so that a blocked set() cannot hang the test: this thread stops waiting
    // after 10 seconds and gives the lock back.
    std::thread caller([&] {
        defaults.set("lastSelectedThreadID", QStringLiteral("chat-2"));
        defaults.remove("before");
        for (int i = 0; i < 50; ++i) defaults.set(QStringLiteral("width:%1").arg(i), i);
        returned = true;
    });
    // Generous: on the old code the caller stayed blocked until the lock was given back.
    // No event loop here: the old code's own deferred write would take the lock from this thread.
    QElapsedTimer waited;
    waited.start();
    while (!returned && waited.elapsed() < 10000) QThread::msleep(5);
    // Read once, before the unlock, because returned may still turn true afterwards. The values
    // are looked at only if the caller is done, as reading them beside a blocked caller could
    // block this thread too.
    const bool didNotWait = returned;
    EXPECT_TRUE(didNotWait);
    if (didNotWait) {
        EXPECT_EQ(defaults.string("lastSelectedThreadID"), QStringLiteral("chat-2"));
        EXPECT_FALSE(defaults.contains("before"));
        EXPECT_EQ(defaults.integer("width:49"), 49);
    }
    // Must precede join(), since a caller stuck on the lock would never end, and sync(), which
    // needs the file.
    otherWriter.unlock();
    caller.join();

    defaults.sync();
    UserDefaults reopened(path);
    EXPECT_EQ(reopened.string("lastSelectedThreadID"), QStringLiteral("chat-2"));
    EXPECT_FALSE(reopened.contains("before"));
    EXPECT_EQ(reopened.keys("width:").size(), 50);
}

TEST(UserDefaults, SharedInstanceLivesInTheConfigurationFolder)
{
    UserDefaults::shared().set("appearance", QStringLiteral("dark"));
    EXPECT_EQ(UserDefaults::shared().filePath(), Sandbox::configHome() + "/Zudev/Zudev.conf");
    // The next shared() builds a new instance, so "dark" has to come from the file.
    UserDefaults::resetShared();
    EXPECT_EQ(UserDefaults::shared().string("appearance"), QStringLiteral("dark"));
    EXPECT_EQ(modeOf(Sandbox::configHome() + "/Zudev"), 0700);
}

TEST(ManualClock, RunsDueCallsInTimeOrderAndHonoursCancel)
{
    ManualClock clock;
    QObject context;
    QStringList ran;
    // Date::now() follows the manual clock, which lets the end of the test measure exactly 2
    // seconds.
    const Date start = Date::now();
    clock.after(2.0, &context, [&] { ran << "2s"; });
    const ScheduledCall cancelled = clock.after(1.0, &context, [&] { ran << "cancelled"; });
    // The two live calls due at 1.0 run in the order they were added. The nested one is asked for
    // when the clock stands at 1.0, so it falls due at 1.5 and runs ahead of the 2.0 call, within
    // the same advance().
    clock.after(1.0, &context, [&] {
        ran << "1s";
        clock.after(0.5, &context, [&] { ran << "1.5s nested"; });
    });
    clock.after(1.0, &context, [&] { ran << "1s second"; });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isPending());

    clock.advance(0.99);
    EXPECT_TRUE(ran.isEmpty());
    clock.advance(1.01);
    EXPECT_EQ(ran, QStringList({"1s", "1s second", "1.5s nested", "2s"}));
    EXPECT_DOUBLE_EQ(Date::now().secondsSince(start), 2.0);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(ManualClock, DropsCallsWhoseContextIsGone)
{
    ManualClock clock;
    bool ran = false;
    auto context = std::make_unique<QObject>();
    clock.after(1, context.get(), [&] { ran = true; });
    context.reset();
    clock.advance(5);
    EXPECT_FALSE(ran);
}

TEST(SystemClock, DelayedCallRunsOnTheEventLoopUnlessCancelled)
{
    QObject context;
    bool ran = false, cancelledRan = false;
    const ScheduledCall call = Clock::shared().after(0.01, &context, [&] { ran = true; });
    Clock::shared().after(0.01, &context, [&] { cancelledRan = true; }).cancel();
    EXPECT_TRUE(call.isPending());
    EXPECT_TRUE(waitUntil([&] { return ran; }));
    // The cancelled call was due at about the same time; 30 ms more of event loop would let it
    // show itself if cancel() had not worked.
    QTest::qWait(30);
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(call.isPending());
}

TEST(ManualClock, ASuspendMovesOnlyTheWaitsThatCountSleep)
{
    ManualClock clock;
    QObject context;
    QStringList ran;
    const double monotonic = clock.monotonic();
    const Date start = Date::now();
    clock.after(10, &context, [&] { ran << "plain"; });
    clock.afterCountingSleep(10, &context, [&] { ran << "counting"; });
    clock.afterCountingSleep(20, &context, [&] { ran << "counting later"; });
    // Moves the date by 15 seconds but not monotonic(). The counting wait of 10 is over on waking,
    // the one of 20 has 5 left, and the plain one still has its full 10, so it runs last, after
    // two advances of 5.
    clock.suspend(15);
    EXPECT_EQ(ran, QStringList{"counting"});
    EXPECT_EQ(clock.monotonic(), monotonic);
    EXPECT_DOUBLE_EQ(Date::now().secondsSince(start), 15);
    clock.advance(5);
    EXPECT_EQ(ran, QStringList({"counting", "counting later"}));
    clock.advance(5);
    EXPECT_EQ(ran, QStringList({"counting", "counting later", "plain"}));
}

namespace {
// The timer files this process holds: descriptor, then its /proc fdinfo.
QMap<int, QString> timerFiles()
{
    QMap<int, QString> timers;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // These links point to no real path, and QDir lists such entries only with System.
    for (const QString& name : descriptors.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const ssize_t length = ::readlink(QFile::encodeName(descriptors.filePath(name)).constData(), target, sizeof target - 1);
        // readlink fails for the descriptor that listed the folder, which is closed by now. It
        // also writes no terminator, hence the explicit length.
        if (length <= 0 || QByteArray(target, int(length)) != "anon_inode:[timerfd]") continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + name);
        if (info.open(QIODevice::ReadOnly)) timers.insert(name.toInt(), QString::fromLatin1(info.readAll()));
    }
    return timers;
}
} // namespace

TEST(SystemClock, WaitsCountingSleepRunOnTheBootClock)
{
    // The process may hold other timer files already; taking these descriptors away leaves the one
    // opened by the wait.
    const QMap<int, QString> before = timerFiles();
    auto context = std::make_unique<QObject>();
    bool ran = false, cancelledRan = false;
    Clock::shared().afterCountingSleep(30, context.get(), [] {});
    QMap<int, QString> added = timerFiles();
    for (auto it = before.begin(); it != before.end(); ++it) added.remove(it.key());
    ASSERT_EQ(added.size(), 1);
    // CLOCK_BOOTTIME keeps counting while the computer is suspended.
    const QString info = added.begin().value();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("clockid:\\s*%1\\b").arg(CLOCK_BOOTTIME)))) << qPrintable(info);
    // it_value is the time left as (seconds, nanoseconds): 30 at the very start, 29 as soon as any
    // time has passed.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("it_value:\\s*\\((29|30),")))) << qPrintable(info);

    const ScheduledCall call = Clock::shared().afterCountingSleep(0.01, context.get(), [&] { ran = true; });
    Clock::shared().afterCountingSleep(0.01, context.get(), [&] { cancelledRan = true; }).cancel();
    EXPECT_TRUE(call.isPending());
    // One more than at the start: the 30 second wait keeps its file, while the finished and the
    // cancelled waits must have closed theirs.
    EXPECT_TRUE(waitUntil([&] { return ran && timerFiles().size() == before.size() + 1; }));
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(call.isPending());
    // The context gone, its waits go with their timer files.
    context.reset();
    EXPECT_EQ(timerFiles().keys(), before.keys());
}

TEST(MainQueue, CallsFromAnotherThreadArriveInOrderOnTheMainThread)
{
    QList<int> seen;
    bool allOnMain = true;
    QThread* mainThread = QThread::currentThread();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // i is copied into each call, since the loop is over by the time the calls run.
        for (int i = 0; i < 200; ++i)
            postToMain([&, i] {
                allOnMain = allOnMain && QThread::currentThread() == mainThread;
                seen << i;
            });
    }));
    worker->start();
    // Blocks this thread without turning its event loop, so the calls run later, inside waitUntil.
    // They touch seen and allOnMain on this thread alone, which is why neither needs a lock.
    worker->wait();
    EXPECT_TRUE(waitUntil([&] { return seen.size() == 200; }));
    QList<int> expected;
    for (int i = 0; i < 200; ++i) expected << i;
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(allOnMain);
}

TEST(MainQueue, CallIsNeverRunInsideThePoster)
{
    bool ran = false;
    postToMain([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

// A worker's post names its context by a guard, read on the main thread: the context may go
// between the worker's post and the call.
TEST(MainQueue, AGuardedCallWhoseContextWentIsDropped)
{
    for (const bool goesFirst : {true, false}) {
        SCOPED_TRACE(goesFirst ? "context gone" : "context kept");
        auto context = std::make_unique<QObject>();
        const QPointer<QObject> guard(context.get());
        bool ran = false;
        std::unique_ptr<QThread> worker(QThread::create([&] { postToMain(guard, [&] { ran = true; }); }));
        worker->start();
        worker->wait();
        // The call is queued but has not run, as this thread's event loop has not turned since the
        // post.
        if (goesFirst) context.reset();
        bool after = false;
        // Posted behind the guarded call, so it runs after it: once it is seen, the guarded call
        // has either run or been dropped, and no fixed delay is needed.
        postToMain([&] { after = true; });
        EXPECT_TRUE(waitUntil([&] { return after; }));
        EXPECT_EQ(ran, !goesFirst);
    }
}

TEST(ProcessSetup, BrokenPipeIsNotFatal)
{
    struct sigaction current {};
    // A null new action only reads the current one. With SIG_IGN, writing to a closed pipe fails
    // with EPIPE and does not end the process.
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

// Long texts are encoded in slices into a buffer of their own size; the bytes are toUtf8()'s,
// whatever falls at a slice's end.
TEST(Utf8, BytesAreToUtf8sInABufferOfTheirSize)
{
    const QString pair = QStringLiteral("\U0001F44D");
    const QString lone = QString(QChar(0xD800));
    // Slices are 16384 units long. After 16383 letters the pair's high half is the last unit of
    // the first slice and its low half opens the next; encoded apart, each would count as a lone
    // half.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"short", QStringLiteral("é👍a")},
        {"ascii", QStringLiteral("mot ").repeated(20000)},
        {"accents and symbols", QStringLiteral("été € ").repeated(9000)},
        // A pair across the first slice's end, and one just after it.
        {"pair at a slice's end", QString(16383, u'a') + pair + QStringLiteral("b").repeated(20000)},
        {"pair after a slice", QString(16384, u'a') + pair + QStringLiteral("b").repeated(20000)},
        // Lone halves, one of them the last unit of a slice.
        {"lone halves", QString(16383, u'a') + lone + QStringLiteral("z") + QString(QChar(0xDC00)).repeated(20000) + lone},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = utf8Bytes(c.text);
        EXPECT_EQ(bytes, c.text.toUtf8()) << c.name;
        // Bounds the memory held, not just the size: "mot " 20000 times is 80000 bytes, so at most
        // 80064 may be reserved, where three bytes per unit would take 240000.
        EXPECT_LE(bytes.capacity(), utf8Length(c.text) + 64) << c.name;
    }
}
