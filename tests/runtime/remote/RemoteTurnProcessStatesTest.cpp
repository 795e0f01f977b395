/*
 * Tests how RemoteTurnProcess launches, watches, reconnects and finishes, with a shell script in
 * place of ssh and a clock moved by hand. A test writes scenes that say what a given launch or
 * watch call prints and how it exits, then starts the turn and reads what its callbacks collected.
 * A turn first makes a launch call, which must answer ATTACHED, then a watch call that streams
 * lines with their offsets until an exit record. Retry delays pass on the manual clock, while the
 * scripts run in real time, so the tests wait for a state before they advance the clock.
 */
#include "runtime/remote/RemoteTurnProcess.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
const QString interrupted = QStringLiteral("Connexion au VPS interrompue · l’agent continue sur la machine distante…");
const QString recovered = QStringLiteral("Connexion au VPS rétablie · activité récupérée.");
using Finish = std::pair<int, std::optional<QString>>;

// An ssh stand-in that plays one scene per call: "<verb>.<n>.sh" for the n-th call of a verb,
// else "<verb>.sh", sourced by /bin/sh. It keeps each call's remote command in "<verb>.<n>.command".
class RemoteTurnProcessStates : public testing::Test {
protected:
    void SetUp() override
    {
        scenes = Sandbox::root() + "/ssh-scenes";
        ASSERT_TRUE(QDir().mkpath(scenes));
        const QString fake = Sandbox::root() + "/fake-ssh";
        Sandbox::writeFile(fake, QStringLiteral(R"(#!/bin/sh
dir='%1'
for last; do :; done
case "$last" in
  *" 'launch' "*) verb=launch; cat > /dev/null ;;
  *" 'watch' "*) verb=watch ;;
  *) verb=other ;;
esac
n=$(( $(cat "$dir/$verb.count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$dir/$verb.count"
printf '%s' "$last" > "$dir/$verb.$n.command"
if [ -f "$dir/$verb.$n.sh" ]; then . "$dir/$verb.$n.sh"; elif [ -f "$dir/$verb.sh" ]; then . "$dir/$verb.sh"; fi
)").arg(scenes).toUtf8());
        ASSERT_TRUE(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Static, so it applies to each process started from here on; TearDown() puts the usual
        // path back for other tests.
        RemoteTurnProcess::sshProgram = fake;

        turn = std::make_unique<RemoteTurnProcess>("host", "CHAT", "MSG");
        turn->onLine = [this](const QString& line) { lines.append(line); };
        turn->onOffset = [this](qint64 offset) { offsets.append(offset); };
        turn->onStatus = [this](const QString& status) { statuses.append(status); };
        turn->onFinish = [this](int code, const std::optional<QString>& message) { finishes.append({code, message}); };
        turn->command = "agent";
    }
    void TearDown() override { RemoteTurnProcess::sshProgram = QStringLiteral("/usr/bin/ssh"); }

    void scene(const QString& name, const QString& script) { Sandbox::writeFile(scenes + "/" + name, script.toUtf8()); }
    int calls(const QString& verb) const { return Sandbox::readFile(scenes + "/" + verb + ".count").trimmed().toInt(); }
    // The remote command of the n-th call, counting from 1: ("watch", 2) reads watch.2.command.
    // The two-argument arg() fills %1 and %2 in one pass, so a percent sign in the folder name
    // can't be taken for a marker.
    QString command(const QString& verb, int n) const
    {
        return QString::fromUtf8(Sandbox::readFile(QStringLiteral("%1/%2.%3.command").arg(scenes, verb).arg(n)));
    }
    // Waits the full time, as its condition is never true. Used before checking that something did
    // not happen, such as a second finish.
    static void settle(int ms = 300) { waitUntil([] { return false; }, ms); }

    // The first member, so it is constructed before the turn and destroyed after it.
    ManualClock clock;
    QString scenes;
    std::unique_ptr<RemoteTurnProcess> turn;
    QStringList lines;
    QList<qint64> offsets;
    QStringList statuses;
    QList<Finish> finishes;
};
} // namespace

TEST_F(RemoteTurnProcessStates, LaunchOutcomes)
{
    struct Case {
        const char* name;
        QString launch;
        Finish expected;
    };
    // Three launches that end the turn with no retry. The exit code is passed on even when it is
    // 0, so the message is what marks the first case as a failure. MISSING replaces the code with
    // 126 although ssh itself exited with 0. An exit of 255 is treated differently, as
    // StopDuringAPendingReconnectionSilencesEverything shows.
    const Case cases[] = {
        {"exit 0 without ATTACHED", "exit 0", {0, QStringLiteral("Impossible de démarrer le tour distant.")}},
        {"failure with ssh's last error line", "echo first >&2; echo 'last words' >&2; exit 1", {1, QStringLiteral("last words")}},
        {"MISSING", "echo MISSING; exit 0",
         {126, QStringLiteral("Tour distant introuvable ; aucune commande n’a été relancée.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finishes.clear();
        // A new process for each case; the one made in SetUp() is not launched in this test.
        auto fresh = std::make_unique<RemoteTurnProcess>("host", "CHAT", "MSG");
        fresh->onFinish = [this](int code, const std::optional<QString>& message) { finishes.append({code, message}); };
        scene("launch.sh", c.launch);
        fresh->launch();
        ASSERT_TRUE(waitUntil([&] { return !finishes.isEmpty(); }));
        settle();
        EXPECT_EQ(finishes, QList<Finish>{c.expected});
    }
}

TEST_F(RemoteTurnProcessStates, AWatchThatEndsEarlyResumesFromTheLastOffset)
{
    scene("launch.sh", "echo ATTACHED");
    // One good record, then text that isn't JSON and JSON that isn't an object, both of which must
    // be skipped. It exits with 0 but without an exit record, which counts as an interruption and
    // not as the end of the turn.
    scene("watch.1.sh", R"(echo '{"line":"a","offset":2}'; echo 'not json'; echo '[1]'; exit 0)");
    // 255 is the status ssh uses for its own errors, such as a lost connection.
    scene("watch.2.sh", "exit 255");
    scene("watch.3.sh", R"(echo '{"line":"b","offset":4}'; echo '{"line":"c","offset":6}'; echo '{"exit":0,"stderr":""}')");
    turn->launch();
    ASSERT_TRUE(waitUntil([&] { return statuses.size() == 1; }));
    EXPECT_TRUE(command("launch", 1).endsWith(" 'launch' 'CHAT' 'MSG' 'new'"));
    EXPECT_EQ(lines, QStringList{"a"});

    // The first retry is due after 1 s.
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return statuses.size() == 2; }));
    // Asks for offset 2, the one that came with line "a", so the remote side doesn't send that
    // line again.
    EXPECT_TRUE(command("watch", 2).endsWith(" 'watch' 'CHAT' 'MSG' '2'"));
    clock.advance(1.99);
    settle();
    EXPECT_EQ(calls("watch"), 2) << "the second delay is 2 s";
    clock.advance(0.01);
    ASSERT_TRUE(waitUntil([&] { return !finishes.isEmpty(); }));
    settle();

    EXPECT_EQ(calls("launch"), 1) << "an early end of the watch alone is not relaunched";
    // Both interruptions are reported, but the recovery once, after the third watch gets through.
    EXPECT_EQ(statuses, QStringList({interrupted, interrupted, recovered}));
    EXPECT_EQ(lines, QStringList({"a", "b", "c"}));
    // The 0 comes from the acknowledged launch, the rest from the three lines.
    EXPECT_EQ(offsets, QList<qint64>({0, 2, 4, 6}));
    EXPECT_EQ(finishes, QList<Finish>({{0, std::nullopt}})) << "an empty stderr is no message";
}

TEST_F(RemoteTurnProcessStates, AgentObjectsArriveParsedInLineOrderWithTheirOffsets)
{
    // Objects and the other lines interleave: each kind through its own callback, one order.
    QStringList arrived;
    turn->onObject = [&](const QJsonObject& object) {
        arrived.append("object " + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    };
    turn->onLine = [&](const QString& line) { arrived.append("line " + line); };
    turn->onOffset = [&](qint64 offset) { arrived.append("offset " + QString::number(offset)); };
    scene("launch.sh", "echo ATTACHED");
    // The quoted 'EOF' keeps the shell from touching the backslashes. Of the five lines, the first
    // and last hold complete JSON objects. "[1,2]" is valid JSON but an array, and {"type":"b"
    // lacks its brace, so both must arrive as plain text.
    scene("watch.sh", R"(cat <<'EOF'
{"line":"{\"type\":\"a\",\"text\":\"é\\n\"}","offset":10}
{"line":"plain words","offset":20}
{"line":"[1,2]","offset":30}
{"line":"{\"type\":\"b\"","offset":40}
{"line":"{\"type\":\"c\"}","offset":50}
{"exit":0}
EOF
)");
    turn->launch();
    ASSERT_TRUE(waitUntil([&] { return !finishes.isEmpty(); }));
    // "text" comes before "type" because QJsonObject keeps its keys sorted, not because the agent
    // sent them so. Each offset follows its own line, so a stored offset never covers a line that
    // hasn't been delivered.
    EXPECT_EQ(arrived, QStringList({"offset 0", R"(object {"text":"é\n","type":"a"})", "offset 10",
                                    "line plain words", "offset 20", "line [1,2]", "offset 30",
                                    R"(line {"type":"b")", "offset 40", R"(object {"type":"c"})", "offset 50"}));
    EXPECT_EQ(finishes, QList<Finish>({{0, std::nullopt}}));
}

TEST_F(RemoteTurnProcessStates, AFailedWatchLaunchesAgainWithTheSameExtra)
{
    turn->attachOnly = true;
    turn->offset = -5;
    scene("launch.sh", "echo ATTACHED");
    // A watch that exits with 1 leads to a new launch, unlike the exits with 0 and 255 above,
    // after which only the watch is repeated.
    scene("watch.1.sh", "exit 1");
    // The first exit record settles the turn with code 7. The line and the second exit after it
    // must have no effect.
    scene("watch.2.sh", R"(echo '{"exit":7,"stderr":"boom"}'; echo '{"line":"late","offset":9}'; echo '{"exit":1}')");
    turn->launch();
    ASSERT_TRUE(waitUntil([&] { return statuses.size() == 1; }));
    EXPECT_TRUE(command("watch", 1).endsWith(" 'watch' 'CHAT' 'MSG' '0'")) << "a negative offset reads from the start";
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return !finishes.isEmpty(); }));
    settle();
    EXPECT_EQ(calls("launch"), 2);
    // The relaunch has to say 'attach' again; 'new' would ask for a fresh start where the owner
    // wanted an existing turn.
    EXPECT_TRUE(command("launch", 2).endsWith(" 'launch' 'CHAT' 'MSG' 'attach'"));
    EXPECT_EQ(statuses, QStringList({interrupted, recovered}));
    EXPECT_TRUE(lines.isEmpty()) << "lines after the finish are ignored";
    EXPECT_EQ(finishes, QList<Finish>({{7, QStringLiteral("boom")}}));
}

TEST_F(RemoteTurnProcessStates, StopDuringAPendingReconnectionSilencesEverything)
{
    // A launch that fails with 255 is a lost connection, so it gives a status and a pending retry,
    // not a finish.
    scene("launch.sh", "exit 255");
    turn->launch();
    ASSERT_TRUE(waitUntil([&] { return statuses.size() == 1; }));
    turn->stop();
    // Far beyond the 1 s of the first delay, so a retry still pending would run now.
    clock.advance(60);
    settle();
    EXPECT_EQ(calls("launch"), 1);
    EXPECT_EQ(statuses.size(), 1);
    EXPECT_TRUE(finishes.isEmpty());
}

TEST_F(RemoteTurnProcessStates, TheLaunchRequestCarriesWhatIsSet)
{
    // A stand-in that keeps its standard input: the request.
    const QString fake = RemoteTurnProcess::sshProgram;
    // The request is saved before ATTACHED is printed, so the file is complete once the
    // acknowledgement arrives. Other calls print nothing and exit with 0.
    Sandbox::writeFile(fake + "-request", QStringLiteral("#!/bin/sh\nfor last; do :; done\n"
                                                      "case \"$last\" in *\" 'launch' \"*) cat > '%1/request.json'; echo ATTACHED ;; esac\n")
                                           .arg(scenes)
                                           .toUtf8());
    QFile::setPermissions(fake + "-request", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RemoteTurnProcess::sshProgram = fake + "-request";

    turn->prompt = "Bonjour é/";
    turn->provider = "claude";
    turn->providerScript = "P";
    turn->projectDirectory = "/srv/projet";
    turn->projectGuidanceBudget = 32768;
    turn->launch();
    // The first offset is reported when the launch is acknowledged, which makes it the sign that
    // the request can be read.
    ASSERT_TRUE(waitUntil([&] { return offsets.size() == 1; }));
    turn->stop();
    const QJsonObject request = QJsonDocument::fromJson(Sandbox::readFile(scenes + "/request.json")).object();
    // An exact comparison: conversationScript was not set, so no key for it may appear, not even
    // an empty one. The chat and message ids are absent too, as they travel in the remote command.
    EXPECT_EQ(request, (QJsonObject{{"command", "agent"},
                                    {"prompt", "Bonjour é/"},
                                    {"provider", "claude"},
                                    {"provider_script", "P"},
                                    {"project_guidance", QJsonObject{{"directory", "/srv/projet"}, {"budget", 32768}}}}));
}
