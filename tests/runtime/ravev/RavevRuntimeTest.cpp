#include "runtime/ravev/RavevRuntime.h"

#include "deskhand/DeskhandProcess.h"
#include "model/ZudevError.h"
#include "runtime/ProjectGuidance.h"
#include "runtime/PromptAssembly.h"
#include "runtime/Utilities.h"
#include "support/AgentTurn.h"
#include "support/Checks.h"
#include "support/RuntimeContract.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
const QString accountID = QStringLiteral("1D7A4C1E-2B3F-4A5D-8E9F-112233445566");

struct FakeRavev : FakeAgent {
    explicit FakeRavev(const QList<QByteArray>& scenario) : FakeAgent(QStringLiteral("ravev"), scenario) {}
};

Account ravevAccount()
{
    return {accountID, QStringLiteral("Ravev"), Provider::ravev, QString(), false};
}

// Gives equal values on repeated calls, so a test can call it again later to compute the arguments
// a turn should have used. The folder is created here because it is passed to the agent as its
// working folder.
ChatThread chat()
{
    ChatThread thread;
    thread.id = QStringLiteral("T1");
    thread.workDirectory = Sandbox::root() + QStringLiteral("/project");
    QDir().mkpath(thread.workDirectory);
    return thread;
}

// The id of this one message comes back in the agent's environment as ZUDEV_SOURCE_MESSAGE_ID, and
// the thread id matches the one chat() returns.
const QList<ChatMessage> history{ChatMessage{QStringLiteral("M1"), QStringLiteral("T1"), QStringLiteral("user"),
                                             QStringLiteral("Bonjour"), Date{}}};

// Collects the events of one turn next to the runtime that emits them. The TurnEvents base is
// constructed before the runtime member and destroyed after it, so the callback from emitter() has
// a live target for the runtime's whole life.
struct Turn : TurnEvents {
    std::unique_ptr<RavevRuntime> runtime;

    explicit Turn(ChatThread thread = chat(), Account account = ravevAccount())
        : runtime(std::make_unique<RavevRuntime>(thread, account, Host{"local", "Ce Mac", std::nullopt, QString()},
                                                 emitter()))
    {
    }
};

// The smallest scenario that ends in success: with no agent message at all, even exit code 0 is
// reported as a failure, as FinishRules shows.
const QByteArray reply = R"({"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Voilà."}})";
} // namespace

TEST(RavevRuntime, ArgumentLists)
{
    ChatThread thread = chat();
    const QString budget = "project_doc_max_bytes=" + QString::number(ProjectGuidance::currentBudget());
    // Thirteen arguments, at indexes 0 to 12, with "-C" at 11. DeskhandBesideOurExecutable relies
    // on that index, so adding an option before "-C" means changing the offset there too.
    const QStringList fixed{"exec", "--json", "--skip-git-repo-check", "--sandbox", "danger-full-access", "-c",
                            "approval_policy=\"never\"", "-c", "cli_auth_credentials_store=\"file\"", "-c", budget,
                            "-C", thread.workDirectory};
    // With nothing optional set, the closing "-" follows the working folder directly. It stands
    // for the prompt, which goes through standard input and not through the argument list.
    EXPECT_EQ(ravevExecutionArguments(thread, {}, {}, std::nullopt), fixed + QStringList{"-"});

    thread.model = "gpt-x";
    // The value holds quotes that would close the config string early and start a second setting,
    // sandbox_mode. The expected argument has them escaped, so all of it stays inside
    // model_reasoning_effort.
    thread.reasoningEffort = "high\" , sandbox_mode=\"x";
    // Covers the choices made per attachment: a.png has no entry in the path map and keeps its
    // local path, c.jpg has one and takes /remote/c.jpg, and b.txt is no image and gets no "-i".
    const QList<ChatAttachment> attachments{
        ChatAttachment{"A1", "M1", "T1", "a.png", "/local/a.png", "image/png", 1},
        ChatAttachment{"A2", "M1", "T1", "b.txt", "/local/b.txt", "text/plain", 1},
        ChatAttachment{"A3", "M1", "T1", "c.jpg", "/local/c.jpg", "image/jpeg", 1},
    };
    // Holds a quote and a backslash, the two characters that need escaping in a quoted config
    // string. The path /opt/Zu"dev\/Deskhand has to appear as /opt/Zu\"dev\\/Deskhand.
    const QString server = "/opt/Zu\"dev\\/Deskhand";
    const AttachmentPaths paths{{"A3", "/remote/c.jpg"}};
    EXPECT_EQ(ravevExecutionArguments(thread, attachments, paths, server),
              fixed + QStringList({"-c", "mcp_servers.deskhand_server.command=\"/opt/Zu\\\"dev\\\\/Deskhand\"", "-c",
                                  "mcp_servers.deskhand_server.args=[\"" + computerCaptureDirectory("T1") + "\"]",
                                  "-m", "gpt-x", "-c", "model_reasoning_effort=\"high\\\" , sandbox_mode=\\\"x\"",
                                  "-i", "/local/a.png", "-i", "/remote/c.jpg", "-"}));
}

TEST(RavevRuntime, LocalTurnFromStartToReply)
{
    FakeRavev fake({R"({"type":"thread.started","thread_id":"R-1"})", R"({"type":"turn.started"})",
                    R"({"type":"item.started","item":{"id":"i1","type":"command_execution","command":"ls"}})",
                    R"({"type":"item.completed","item":{"id":"i1","type":"command_execution","command":"ls","exit_code":0,"aggregated_output":"a"}})",
                    reply, R"({"fake":"stderr","text":"Direct connections disabled."})"});
    // Set in the test's own process so that the child would inherit it if the runtime passed the
    // environment on unchanged. The record must not contain it. It is unset after the turn to keep
    // it out of later tests.
    qputenv(providerEnvironmentVariables().first().toUtf8(), "à-retirer");
    Turn turn;
    turn.runtime->send(history, {}, {}, std::nullopt);
    ASSERT_TRUE(turn.waitForCompleted());
    qunsetenv(providerEnvironmentVariables().first().toUtf8());

    const QJsonObject record = fake.record();
    EXPECT_EQ(record.value("argv").toVariant().toStringList(), ravevExecutionArguments(chat(), {}, {}, std::nullopt));
    const QJsonObject environment = record.value("env").toObject();
    EXPECT_EQ(environment.value("RAVEV_HOME").toString(), localProfileDirectory(accountID, Provider::ravev));
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_THREAD_ID").toString(), "T1");
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_MESSAGE_ID").toString(), "M1");
    EXPECT_FALSE(environment.contains(providerEnvironmentVariables().first()));
    // The prompt is three pieces in a fixed order: the history, the conversation methods with the
    // shell-quoted script path, and the instructions for showing local media. The comparison is
    // exact, so a change of wording in the runtime has to be repeated here.
    EXPECT_EQ(record.value("input").toString(),
              promptFromZudevHistory(history, {}, {}, std::nullopt) +
                  conversationMethodsPrompt("python3 " + shellQuoted(*conversationScriptURL())) +
                  "\nPour afficher dans Zudev une image ou une vidéo locale que tu as trouvée sur ce Mac, ajoute dans "
                  "ta réponse une ligne Markdown autonome `![description](<chemin du fichier>)`. Le chemin peut être "
                  "absolu ou relatif au dossier de ce chat. Vérifie que le fichier existe et ne prétends pas afficher "
                  "un média que tu n'as pas trouvé. Zudev montrera l'image ou un lecteur vidéo dans le chat.");

    EXPECT_EQ(turn.events.first(), RuntimeEvent(RuntimeEvents::Status{"Ravev travaille…"}));
    EXPECT_TRUE(turn.events.contains(RuntimeEvent(RuntimeEvents::ProviderSession{"R-1"})));
    // The command gives one activity although it is reported twice, as started and as completed.
    EXPECT_EQ(turn.only<RuntimeEvents::Activity>(),
              (QList<RuntimeEvent>{RuntimeEvents::Activity{"Analyse la demande"}, RuntimeEvents::Activity{"Exécute : ls"}}));
    const auto rows = turn.only<RuntimeEvents::Timeline>();
    ASSERT_EQ(rows.size(), 3);
    // The id ends with the agent's own item id, i1. Both reports of the command carry the same id,
    // which lets the second be matched to the row of the first.
    const QString first = std::get<RuntimeEvents::Timeline>(rows[0]).event.id;
    EXPECT_TRUE(first.startsWith("ravev:") && first.endsWith(":i1"));
    EXPECT_EQ(std::get<RuntimeEvents::Timeline>(rows[1]).event.id, first);
    // The stderr text in the scenario leaves no trace here: the turn still succeeds and has no
    // error message.
    EXPECT_EQ(turn.ending(), (QList<RuntimeEvent>{RuntimeEvents::FinalText{"Voilà."},
                                                   RuntimeEvents::Completed{true, std::nullopt}}));
}

TEST(RavevRuntime, DeskhandBesideOurExecutable)
{
    // A file that exists but lacks the execute permission must be treated like a missing one,
    // hence three cases and not two.
    struct Case {
        const char* name;
        std::optional<QFileDevice::Permissions> deskhand; // none: no such file
        bool used;
    };
    const QFileDevice::Permissions runnable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QList<Case> cases{
        {"an executable Deskhand", runnable, true},
        {"a Deskhand that cannot run", QFileDevice::ReadOwner | QFileDevice::WriteOwner, false},
        {"no Deskhand", std::nullopt, false},
    };
    const QString latest = computerCaptureDirectory("T1") + "/latest.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is part of the path, so a Deskhand written for one case is not found by
        // the next. It also puts spaces in the path, which must still arrive as one argument.
        const QString folder = Sandbox::root() + "/app/" + c.name;
        const QString server = folder + "/Deskhand";
        QDir().mkpath(folder);
        if (c.deskhand) {
            Sandbox::writeFile(server, "#!/bin/sh\n");
            QFile::setPermissions(server, *c.deskhand);
        }
        // A static override, visible to every runtime in the process. It is reset once the turn is
        // over so that later tests don't look for Deskhand in this folder.
        RavevRuntime::applicationExecutable = folder + "/Zudev";
        // Written again for each case, because the case with a usable Deskhand removes it.
        Sandbox::writeFile(latest, "png");
        FakeRavev fake({reply});
        Turn turn;
        turn.runtime->send(history, {}, {}, std::nullopt);
        // Checked right after send() and before any waiting, so the old capture must be gone by
        // the time send() returns. Without a usable Deskhand the file is left alone.
        EXPECT_EQ(QFile::exists(latest), !c.used) << "removed as the turn starts";
        ASSERT_TRUE(turn.waitForCompleted());
        RavevRuntime::applicationExecutable.reset();

        const QStringList argv = fake.record().value("argv").toVariant().toStringList();
        EXPECT_EQ(argv, ravevExecutionArguments(chat(), {}, {}, c.used ? std::optional(server) : std::nullopt));
        // Right after "-C" and the working folder.
        const QStringList after = c.used ? QStringList{"-C", chat().workDirectory, "-c",
                                                       "mcp_servers.deskhand_server.command=\"" + server + '"'}
                                         : QStringList{"-C", chat().workDirectory, "-"};
        // Compares the raw positions, since the check above uses the same builder as the runtime.
        // Without Deskhand the list has 14 entries, so mid(11, 4) returns just three: "-C", the
        // folder and "-".
        EXPECT_EQ(argv.mid(11, 4), after);
    }
}

TEST(RavevRuntime, TheBuiltDeskhandServesTheAgent)
{
    // The Deskhand this build made sits beside the Zudev it made: the agent is told to start it,
    // and what it is told to start answers as a tool server.
    RavevRuntime::applicationExecutable = QStringLiteral(ZUDEV_BINARY_DIR "/Zudev");
    FakeRavev fake({reply});
    Turn turn;
    turn.runtime->send(history, {}, {}, std::nullopt);
    ASSERT_TRUE(turn.waitForCompleted());
    RavevRuntime::applicationExecutable.reset();

    const QStringList argv = fake.record().value("argv").toVariant().toStringList();
    // Looks for the whole config argument, so the path must match the build folder exactly. The
    // arguments setting is two places further on, because another "-c" sits between them.
    const qsizetype command = argv.indexOf("mcp_servers.deskhand_server.command=\"" ZUDEV_BINARY_DIR "/Deskhand\"");
    ASSERT_GE(command, 0) << argv.join(' ').toStdString();
    const QString prefix = "mcp_servers.deskhand_server.args=";
    // value() gives an empty string when the index is past the end, so a missing setting fails
    // this assertion before argv[command + 2] is read below.
    ASSERT_TRUE(argv.value(command + 2).startsWith(prefix));
    // What follows the prefix is a config array of quoted strings, which can be read as JSON too.
    // For this thread it holds one entry, the capture folder.
    const QJsonArray arguments = QJsonDocument::fromJson(argv[command + 2].mid(prefix.size()).toUtf8()).array();
    EXPECT_EQ(arguments, QJsonArray{computerCaptureDirectory("T1")});

    // Started with the arguments taken from argv, not with a list built here, so the test covers
    // what the agent would really pass.
    DeskhandProcess deskhand(QJsonValue(arguments).toVariant().toStringList(), QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(deskhand.request("initialize").value("result").toObject().value("serverInfo").toObject().value("name"), "deskhand");
    // The exact number of tools offered; adding or removing a tool means changing it here.
    EXPECT_EQ(deskhand.request("tools/list").value("result").toObject().value("tools").toArray().size(), 9);
    EXPECT_EQ(deskhand.closeInput(), 0);
}

TEST(RavevRuntime, FinishRules)
{
    struct Case {
        const char* name;
        QList<QByteArray> scenario;
        QList<RuntimeEvent> ending;
    };
    // The rules these cases fix: a turn needs an agent message to succeed, but a blank one is
    // enough and gives no FinalText. A reply already received is still delivered when the turn
    // fails afterwards. The text of turn.failed becomes the error. From stderr, the version,
    // download and connection lines are dropped, which leaves "Panne du modèle" although it isn't
    // the last line. An error event with no message falls back to a general text.
    const QList<Case> cases{
        {"exit 0 without a message", {}, {RuntimeEvents::Completed{false, QStringLiteral("Ravev s’est arrêté (code 0).")}}},
        {"blank message", {R"({"type":"item.completed","item":{"id":"m","type":"agent_message","text":"  "}})"},
         {RuntimeEvents::Completed{true, std::nullopt}}},
        {"exit 1 after a message and turn.failed",
         {reply, R"({"type":"turn.failed","error":{"message":"Quota atteint"}})", R"({"fake":"exit","status":1})"},
         {RuntimeEvents::FinalText{"Voilà."}, RuntimeEvents::Completed{false, QStringLiteral("Quota atteint")}}},
        {"stderr noise ignored, real error kept",
         {R"({"fake":"stderr","text":"version mismatch: client 1.2"})", R"({"fake":"stderr","text":"download v2"})",
          R"({"fake":"stderr","text":"Panne du modèle"})", R"({"fake":"stderr","text":"Direct connections disabled."})",
          R"({"fake":"exit","status":3})"},
         {RuntimeEvents::Completed{false, QStringLiteral("Panne du modèle")}}},
        {"error event", {R"({"type":"error"})", R"({"fake":"exit","status":1})"},
         {RuntimeEvents::Completed{false, QStringLiteral("Erreur Ravev.")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRavev fake(c.scenario);
        Turn turn;
        turn.runtime->send(history, {}, {}, std::nullopt);
        ASSERT_TRUE(turn.waitForCompleted());
        // The condition is never true, so this waits the full 200 ms and gives a second, unwanted
        // ending time to show up.
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(turn.ending(), c.ending);
    }
}

TEST(RavevRuntime, SubagentsFromRolloutFilesAndResume)
{
    const QString day = QDate::currentDate().toString("yyyy/MM/dd");
    // Left open after "text": on purpose. The JSON string appended to it below supplies the value
    // and the closing brace.
    const QString rollout = QString(R"({"fake":"rollout","path":"sessions/%1/rollout-s.jsonl","text":)").arg(day);
    // Lets QJsonDocument do the escaping of a JSON line nested in a JSON string. The compact form
    // is {"t":"..."}, and mid(5) cuts the five characters {"t": so that "..."} remains, ready to
    // complete the rollout object.
    const QByteArray first =
        QJsonDocument(QJsonObject{{"t", R"({"type":"session_meta","payload":{"id":"SUB","parent_thread_id":"R-1","agent_nickname":"Ada"}})"
                                        "\n"}})
            .toJson(QJsonDocument::Compact)
            .mid(5);
    FakeRavev fake({R"({"type":"thread.started","thread_id":"R-1"})", rollout.toUtf8() + first, reply});
    Turn turn;
    turn.runtime->resume(history, {}, {}, std::nullopt, "R-0");
    ASSERT_TRUE(turn.waitForCompleted());
    const QStringList argv = fake.record().value("argv").toVariant().toStringList();
    // The resume words come after the options, and "-" stays last because the prompt still goes
    // through standard input.
    EXPECT_EQ(argv.mid(argv.size() - 3), (QStringList{"resume", "R-0", "-"}));
    EXPECT_TRUE(fake.record().value("input").toString().startsWith("Continue la tâche interrompue"));
    // The final scan reports the sub-agent before the turn ends.
    const auto subagents = turn.only<RuntimeEvents::Subagent>();
    ASSERT_FALSE(subagents.isEmpty());
    EXPECT_EQ(subagents.last(), RuntimeEvent(RuntimeEvents::Subagent{
                                    SubagentUpdate{"SUB", "Ada", SubagentStatus::running, Provider::ravev}}));
    EXPECT_EQ(turn.completedCount(), 1);
}

TEST(RavevRuntime, CancelEndsTheTurnOnce)
{
    // The child comes before thread.started in the scenario, so its process id can be read once
    // the session event has arrived. The 30 s sleep outlasts the waits below, so the turn can't
    // finish by itself.
    FakeRavev fake({R"({"fake":"child"})", R"({"type":"thread.started","thread_id":"R-1"})",
                    R"({"fake":"sleep","seconds":30})"});
    Turn turn;
    turn.runtime->send(history, {}, {}, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return turn.events.contains(RuntimeEvent(RuntimeEvents::ProviderSession{"R-1"})); }));
    const qint64 child = Sandbox::readFile(fake.path + ".child").toLongLong();
    // A second send() during a turn throws and leaves the running turn as it was; the single
    // ending checked below belongs to the first.
    EXPECT_EQ(errorText([&] { turn.runtime->send(history, {}, {}, std::nullopt); }), "Ravev traite déjà un message.");
    turn.runtime->cancel();
    // Watches the agent's child and not the agent: cancel() has to end the processes the agent
    // started as well.
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(child); }, 10000));
    waitUntil([] { return false; }, 300);
    // A cancelled turn completes without success and without an error text, and does so once.
    EXPECT_EQ(turn.ending(), (QList<RuntimeEvent>{RuntimeEvents::Completed{false, std::nullopt}}));
}

TEST(RavevRuntime, StartErrors)
{
    Turn claude(chat(), Account{accountID, "C", Provider::claude, {}, false});
    EXPECT_EQ(errorText([&] { claude.runtime->send(history, {}, {}, std::nullopt); }),
              "La CLI Ravev est réservée aux comptes Ravev.");
    Turn turn;
    EXPECT_EQ(errorText([&] { turn.runtime->send({}, {}, {}, std::nullopt); }),
              "Méthodes de conversation Zudev introuvables.");
    // Gets the missing executable error and not "traite déjà un message", so the failed send()
    // before it did not leave the runtime busy.
    EXPECT_EQ(errorText([&] { turn.runtime->send(history, {}, {}, std::nullopt); }),
              ZudevError::missingExecutable("ravev", ravevExecutableFolders()).errorDescription());
    // Start errors reach the caller as exceptions; none of them is also sent as an event.
    EXPECT_TRUE(turn.events.isEmpty());
}

namespace {
// Supplies the shared contract suite with runtimes in three states: one that replies at once, one
// that takes a while, and one whose executable is absent.
class RavevSubject final : public RuntimeContractSubject {
public:
    std::unique_ptr<ChatRuntime> makeRuntime(RuntimeEmit emitEvent) override
    {
        // Goes out of scope on return, before the suite has sent a message, so the runtime depends
        // on what the constructor put in place and not on the object.
        FakeRavev fake({reply});
        return make(std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeLongRuntime(RuntimeEmit emitEvent) override
    {
        FakeRavev fake({R"({"fake":"sleep","seconds":2})", reply});
        return make(std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeUnrunnableRuntime(RuntimeEmit emitEvent) override
    {
        QFile::remove(Sandbox::home() + "/.local/bin/ravev");
        return make(std::move(emitEvent));
    }
    // Must agree with the 2 seconds of sleep in makeLongRuntime().
    int longTurnMilliseconds() const override { return 2000; }

private:
    static std::unique_ptr<ChatRuntime> make(RuntimeEmit emitEvent)
    {
        return std::make_unique<RavevRuntime>(chat(), ravevAccount(), Host{}, std::move(emitEvent));
    }
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Ravev, RuntimeContract,
                         testing::Values(RuntimeContractCase{"local", [] { return std::make_unique<RavevSubject>(); }}),
                         RuntimeContract::caseName);
