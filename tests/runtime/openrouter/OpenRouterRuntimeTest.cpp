#include "model/ZudevError.h"
#include "platform/UserDefaults.h"
#include "runtime/openrouter/OpenRouterRuntime.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/ProjectGuidance.h"
#include "runtime/PromptAssembly.h"
#include "support/Checks.h"
#include "support/RuntimeContract.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
const QString secretKey = QStringLiteral("sk-or-v1-0123456789abcdef-secret");
const QString notFinished = QStringLiteral("OpenRouter s'est arrêté (code %1).");

// A stand-in agent script: records its arguments, environment, folder and standard input beside
// itself, writes "<path>.stderr" to standard error, prints "<path>.lines", sleeps "<path>.sleep"
// seconds and exits with "<path>.status".
const QByteArray fakeAgent = R"PY(
import json, os, sys, time
me = os.path.abspath(__file__)
def read(suffix, default=""):
    try:
        with open(me + suffix, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return default
request = sys.stdin.read()
with open(me + ".record", "w", encoding="utf-8") as f:
    json.dump({"argv": sys.argv, "env": dict(os.environ), "cwd": os.getcwd(), "input": request}, f)
if read(".stderr"):
    sys.stderr.write(read(".stderr"))
    sys.stderr.flush()
sys.stdout.write(read(".lines"))
sys.stdout.flush()
time.sleep(float(read(".sleep", "0") or 0))
sys.exit(int(read(".status", "0") or 0))
)PY";

struct Fake {
    QString path;

    static Fake install(const QByteArray& lines = {}, int status = 0, const QByteArray& stderrText = {},
                        double sleepSeconds = 0)
    {
        const Fake fake{Sandbox::root() + QStringLiteral("/agent/openrouter-agent.py")};
        Sandbox::writeFile(fake.path, fakeAgent);
        Sandbox::writeFile(fake.path + QStringLiteral(".lines"), lines);
        Sandbox::writeFile(fake.path + QStringLiteral(".status"), QByteArray::number(status));
        Sandbox::writeFile(fake.path + QStringLiteral(".stderr"), stderrText);
        Sandbox::writeFile(fake.path + QStringLiteral(".sleep"), QByteArray::number(sleepSeconds));
        return fake;
    }
    bool ran() const { return QFileInfo::exists(path + QStringLiteral(".record")); }
    QJsonObject record() const { return QJsonDocument::fromJson(Sandbox::readFile(path + QStringLiteral(".record"))).object(); }
    QJsonObject request() const
    {
        return QJsonDocument::fromJson(record().value(QLatin1String("input")).toString().toUtf8()).object();
    }
};

Account openRouterAccount()
{
    return {QStringLiteral("A1"), QStringLiteral("OpenRouter"), Provider::openrouter, QString(), false};
}

ChatThread chat(const QString& workDirectory)
{
    ChatThread thread;
    thread.id = QStringLiteral("T1");
    thread.accountID = QStringLiteral("A1");
    thread.workDirectory = workDirectory;
    return thread;
}

ChatMessage userMessage(const QString& id = QStringLiteral("M1"), const QString& text = QStringLiteral("Bonjour"))
{
    return {id, QStringLiteral("T1"), QStringLiteral("user"), text, Date{}};
}

void storeKey(const QByteArray& key = secretKey.toUtf8())
{
    OpenRouterCredentialStore::file().save(key);
}

class OpenRouterRuntimeTest : public testing::Test {
public:
    void SetUp() override
    {
        project = Sandbox::root() + QStringLiteral("/project");
        QDir().mkpath(project);
        thread = chat(project);
        account = openRouterAccount();
        storeKey();
    }

    std::unique_ptr<OpenRouterRuntime> makeRuntime(const Fake& fake, Host host = {})
    {
        auto runtime = std::make_unique<OpenRouterRuntime>(thread, account, host,
                                                           [this](const RuntimeEvent& event) { events.append(event); });
        runtime->agentScriptPath = fake.path;
        return runtime;
    }

    bool completed() const
    {
        return !events.isEmpty() && std::holds_alternative<RuntimeEvents::Completed>(events.last());
    }

    // Runs one local turn to its end and returns the events after the first status.
    QList<RuntimeEvent> runTurn(const Fake& fake, const QList<ChatAttachment>& attachments = {},
                                const AttachmentPaths& paths = {})
    {
        auto runtime = makeRuntime(fake);
        runtime->send({userMessage()}, attachments, paths, std::nullopt);
        EXPECT_TRUE(waitUntil([this] { return completed(); }, 20000));
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(events.value(0), RuntimeEvent(RuntimeEvents::Status{QStringLiteral("OpenRouter travaille…")}));
        // Then the agent's process, for a later start to find.
        const RuntimeEvent second = events.value(1);
        const auto* agent = std::get_if<RuntimeEvents::AgentProcess>(&second);
        EXPECT_TRUE(agent && agent->process.pid > 0 && agent->process.startTicks > 0);
        return events.mid(agent ? 2 : 1);
    }

    QString project;
    ChatThread thread;
    Account account = openRouterAccount();
    QList<RuntimeEvent> events;
};

// Timeline rows carry the time of arrival and, without an id in the line, a fresh one.
RuntimeEvent withoutTime(RuntimeEvent event)
{
    if (auto* timeline = std::get_if<RuntimeEvents::Timeline>(&event)) timeline->event.timestamp = Date{};
    return event;
}

ActivityTimelineEvent row(QString id, ActivityTimelineEvent::Kind kind, QString title, std::optional<QString> detail,
                          QString symbol, bool complete, std::optional<bool> succeeded = std::nullopt)
{
    return {std::move(id), kind, std::move(title), std::move(detail), std::move(symbol), Date{}, complete, succeeded};
}
} // namespace

TEST_F(OpenRouterRuntimeTest, RequestHoldsExactlyTheAgreedKeys)
{
    const Fake fake = Fake::install(R"({"type":"final","text":"ok"})" "\n");
    thread.reasoningEffort = QStringLiteral("high");
    runTurn(fake);
    const QJsonObject request = fake.request();
    QStringList keys = request.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"attachments", "conversation_script", "cwd", "key_path", "model", "project_doc_budget",
                                 "prompt", "reasoning_effort"}));
    EXPECT_EQ(request.value("cwd").toString(), project);
    EXPECT_EQ(request.value("key_path").toString(), OpenRouterCredentialStore::file().path);
    EXPECT_EQ(request.value("conversation_script").toString(), conversationScriptURL().value_or("?"));
    EXPECT_EQ(request.value("project_doc_budget").toInteger(), ProjectGuidance::currentBudget());
    EXPECT_EQ(request.value("reasoning_effort").toString(), "high");
    EXPECT_EQ(request.value("attachments").toArray(), QJsonArray());
    const QString prompt = request.value("prompt").toString();
    EXPECT_TRUE(prompt.startsWith(promptFromZudevHistory({userMessage()}, {}, {}, std::nullopt)));
    EXPECT_TRUE(prompt.endsWith("Zudev montrera l'image ou un lecteur vidéo dans le chat.")) << "local turns get the media hint";
    EXPECT_TRUE(prompt.contains("\nPour afficher dans Zudev une image ou une vidéo locale"));
    EXPECT_TRUE(prompt.contains("`![description](<chemin du fichier>)`"));
}

TEST_F(OpenRouterRuntimeTest, ModelAndEffortChoice)
{
    struct Case {
        const char* name;
        std::optional<QString> model;
        std::optional<QStringList> enabled;
        std::optional<QString> effort;
        QString expectedModel;
        bool effortSent;
    };
    const QList<Case> cases{
        {"chat's own model", QStringLiteral("moonshotai/kimi-k9"), QStringList{"x/y"}, QStringLiteral("low"),
         QStringLiteral("moonshotai/kimi-k9"), true},
        {"empty chat model takes the first enabled id", QString(), QStringList{"", "x/y", "z/w"}, QString(),
         QStringLiteral("x/y"), false},
        {"nothing enabled takes the featured model", std::nullopt, QStringList{""}, std::nullopt,
         QStringLiteral("deepseek/deepseek-v4.1-flash-1017"), false},
        {"no preference at all", std::nullopt, std::nullopt, std::nullopt,
         QStringLiteral("deepseek/deepseek-v4.1-flash-1017"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        if (c.enabled) UserDefaults::shared().set(OpenRouterModelPreferences::enabledIDsKey, *c.enabled);
        else UserDefaults::shared().remove(OpenRouterModelPreferences::enabledIDsKey);
        thread.model = c.model;
        thread.reasoningEffort = c.effort;
        const Fake fake = Fake::install(R"({"type":"final","text":"ok"})" "\n");
        runTurn(fake);
        const QJsonObject request = fake.request();
        EXPECT_EQ(request.value("model").toString(), c.expectedModel);
        EXPECT_EQ(request.contains("reasoning_effort"), c.effortSent);
    }
}

TEST_F(OpenRouterRuntimeTest, TheKeyTravelsOnlyAsAPathAndTheAgentKnowsItsChat)
{
    const Fake fake = Fake::install(R"({"type":"final","text":"ok"})" "\n");
    runTurn(fake);
    const QJsonObject record = fake.record();
    const QByteArray everything = QJsonDocument(record).toJson();
    EXPECT_FALSE(everything.contains(secretKey.toUtf8())) << "not in argv, environment or standard input";
    EXPECT_EQ(record.value("argv").toArray(), (QJsonArray{fake.path}));
    EXPECT_EQ(QFileInfo(record.value("cwd").toString()).canonicalFilePath(), QFileInfo(project).canonicalFilePath());
    const QJsonObject environment = record.value("env").toObject();
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_THREAD_ID").toString(), "T1");
    EXPECT_EQ(environment.value("ZUDEV_SOURCE_MESSAGE_ID").toString(), "M1");
}

TEST_F(OpenRouterRuntimeTest, OnlyImagesAreListedAsAttachments)
{
    const QList<ChatAttachment> attachments{
        {"I1", "M1", "T1", "photo.png", "/stored/photo.png", "image/png", 10},
        {"D1", "M1", "T1", "notes.txt", "/stored/notes.txt", "text/plain", 10},
        {"I2", "M1", "T1", "scan.jpeg", "/stored/scan.jpeg", "image/jpeg", 10},
    };
    const Fake fake = Fake::install(R"({"type":"final","text":"ok"})" "\n");
    runTurn(fake, attachments, {{"I1", "/staged/photo.png"}});
    const QJsonObject request = fake.request();
    EXPECT_EQ(request.value("attachments").toArray(),
              (QJsonArray{QJsonObject{{"mime_type", "image/png"}, {"path", "/staged/photo.png"}},
                          QJsonObject{{"mime_type", "image/jpeg"}, {"path", "/stored/scan.jpeg"}}}));
    EXPECT_TRUE(request.value("prompt").toString().contains("notes.txt")) << "still named in the prompt";
}

TEST_F(OpenRouterRuntimeTest, OutputLinesBecomeEvents)
{
    using Kind = ActivityTimelineEvent::Kind;
    const QString longText = QString(12001, QLatin1Char('a'));
    struct Case {
        const char* name;
        QByteArray line;
        QList<RuntimeEvent> expected; // before the turn's own end
    };
    const QList<Case> cases{
        {"status", R"({"type":"status","text":"Lit le projet"})", {RuntimeEvents::Status{"Lit le projet"}}},
        {"delta", R"({"type":"delta","text":"Bon"})", {RuntimeEvents::Delta{"Bon"}}},
        {"delta without text", R"({"type":"delta"})", {}},
        {"message", R"({"type":"message","id":"m1","text":"\n\nTitre\nsuite"})",
         {RuntimeEvents::Timeline{row("openrouter:message:m1", Kind::message, "Titre", "\n\nTitre\nsuite", "text.bubble", true)}}},
        {"empty message", R"({"type":"message","id":"m1","text":""})", {}},
        {"long message", QByteArray(R"({"type":"message","id":"m2","text":")") + longText.toUtf8() + "\"}",
         {RuntimeEvents::Timeline{row("openrouter:message:m2", Kind::message, QString(240, 'a'),
                                      QString(12000, 'a') + QStringLiteral("…"), "text.bubble", true)}}},
        {"shell running", R"({"type":"tool_started","id":"c1","name":"shell_command","detail":"ls"})",
         {RuntimeEvents::Timeline{row("openrouter:tool:c1", Kind::tool, "Exécute une commande", "ls", "terminal", false)}}},
        {"failed read", R"({"type":"tool_completed","id":"c2","name":"read_file","succeeded":false})",
         {RuntimeEvents::Timeline{row("openrouter:tool:c2", Kind::tool, "Lecture terminée", std::nullopt, "book", true, false)}}},
        {"conversation call", R"({"type":"tool_completed","id":"c3","name":"ping_conversation","succeeded":true})",
         {RuntimeEvents::Timeline{row("openrouter:tool:c3", Kind::tool, "Contact avec un autre chat", std::nullopt, "person.2", true, true)}}},
        {"call status", R"({"type":"tool_started","id":"c4","name":"conversation_call_status"})",
         {RuntimeEvents::Timeline{row("openrouter:tool:c4", Kind::tool, "Suit un appel entre chats", std::nullopt, "person.2", false)}}},
        {"search chats", R"({"type":"tool_completed","id":"c5","name":"list_conversations","succeeded":"yes"})",
         {RuntimeEvents::Timeline{row("openrouter:tool:c5", Kind::tool, "Recherche des chats Zudev", std::nullopt, "magnifyingglass", true)}}},
        {"other tool", R"({"type":"tool_started","id":"c6","name":"edit_file","detail":12})",
         {RuntimeEvents::Timeline{row("openrouter:tool:c6", Kind::tool, "Utilise edit_file", std::nullopt, "square.stack.3d.up", false)}}},
        {"nameless tool", R"({"type":"tool_started","id":"c7"})",
         {RuntimeEvents::Timeline{row("openrouter:tool:c7", Kind::tool, "Utilise outil", std::nullopt, "square.stack.3d.up", false)}}},
        {"not JSON", "bonjour", {}},
        {"type not text", R"({"type":3,"text":"x"})", {}},
        {"unknown type", R"({"type":"usage","text":"x"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // A final reply after the line, so that every turn ends the same way.
        const QList<RuntimeEvent> got = runTurn(Fake::install(c.line + "\n" R"({"type":"final","text":"fin"})" "\n"));
        QList<RuntimeEvent> expected = c.expected;
        expected << RuntimeEvents::FinalCandidate{"fin"} << RuntimeEvents::FinalText{"fin"}
                 << RuntimeEvents::Completed{true, std::nullopt};
        QList<RuntimeEvent> normalised;
        for (const RuntimeEvent& event : got) normalised.append(withoutTime(event));
        EXPECT_EQ(normalised, expected);
    }
}

TEST_F(OpenRouterRuntimeTest, RowsWithoutAnIdGetAFreshOne)
{
    const QList<RuntimeEvent> got = runTurn(Fake::install(
        R"({"type":"tool_started","name":"shell_command"})" "\n" R"({"type":"message","text":"x"})" "\n"
        R"({"type":"final","text":"fin"})" "\n"));
    ASSERT_GE(got.size(), 2);
    const QString tool = std::get<RuntimeEvents::Timeline>(got[0]).event.id;
    const QString message = std::get<RuntimeEvents::Timeline>(got[1]).event.id;
    EXPECT_TRUE(tool.startsWith("openrouter:tool:") && tool.size() > 20) << qPrintable(tool);
    EXPECT_TRUE(message.startsWith("openrouter:message:") && message.size() > 23) << qPrintable(message);
}

TEST_F(OpenRouterRuntimeTest, HowATurnEnds)
{
    struct Case {
        const char* name;
        QByteArray lines;
        int status;
        QByteArray stderrText;
        QList<RuntimeEvent> expected;
    };
    const QList<Case> cases{
        {"candidate then exit 0", R"({"type":"final_candidate","text":"réponse"})" "\n", 0, {},
         {RuntimeEvents::FinalCandidate{"réponse"}, RuntimeEvents::FinalText{"réponse"}, RuntimeEvents::Completed{true, std::nullopt}}},
        {"later candidate wins", R"({"type":"final_candidate","text":"a"})" "\n" R"({"type":"final","text":"b"})" "\n", 0, {},
         {RuntimeEvents::FinalCandidate{"a"}, RuntimeEvents::FinalCandidate{"b"}, RuntimeEvents::FinalText{"b"},
          RuntimeEvents::Completed{true, std::nullopt}}},
        {"error line before exit 0", R"({"type":"final","text":"r"})" "\n" R"({"type":"error","message":"Clé refusée."})" "\n", 0, {},
         {RuntimeEvents::FinalCandidate{"r"}, RuntimeEvents::FinalText{"r"}, RuntimeEvents::Completed{false, "Clé refusée."}}},
        {"error line without message", R"({"type":"error"})" "\n", 1, {},
         {RuntimeEvents::Completed{false, "OpenRouter a échoué."}}},
        {"no candidate, exit 0", R"({"type":"delta","text":"x"})" "\n", 0, {},
         {RuntimeEvents::Delta{"x"}, RuntimeEvents::Completed{false, notFinished.arg(0)}}},
        {"exit 3 without error", {}, 3, {}, {RuntimeEvents::Completed{false, notFinished.arg(3)}}},
        {"last standard-error line", {}, 2, "Traceback\nboom\n", {RuntimeEvents::Completed{false, "boom"}}},
        {"blank candidate succeeds without a final text", R"({"type":"final","text":"  \n"})" "\n", 0, {},
         {RuntimeEvents::FinalCandidate{"  \n"}, RuntimeEvents::Completed{true, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        EXPECT_EQ(runTurn(Fake::install(c.lines, c.status, c.stderrText)), c.expected);
    }
}

TEST_F(OpenRouterRuntimeTest, RefusalsBeforeAnythingStarts)
{
    const QString proModel = QStringLiteral("deepseek/deepseek-v4-pro-0813");
    const ChatAttachment image{"I1", "M1", "T1", "a.png", "/stored/a.png", "image/png", 1};
    struct Case {
        const char* name;
        std::function<void(OpenRouterRuntimeTest&)> prepare;
        std::function<void(OpenRouterRuntime&)> call;
        QString expected;
    };
    auto send = [](QList<ChatAttachment> attachments = {}) {
        return [attachments](OpenRouterRuntime& runtime) { runtime.send({userMessage()}, attachments, {}, std::nullopt); };
    };
    const QList<Case> cases{
        {"no key file", [](auto&) { OpenRouterCredentialStore::file().clear(); }, send(),
         "Ajoute une clé API dans Paramètres → OpenRouter."},
        {"key not UTF-8", [](auto&) { storeKey("sk-or-\xff\xfe"); }, send(),
         "OpenRouter est temporairement indisponible. Réessaie."},
        {"another provider", [](OpenRouterRuntimeTest& t) { t.account.provider = Provider::claude; }, send(),
         "Compte OpenRouter requis."},
        {"no message", [](auto&) {}, [](OpenRouterRuntime& r) { r.send({}, {}, {}, std::nullopt); }, "Message absent."},
        {"missing script", [](auto&) { QFile::remove(Sandbox::root() + "/agent/openrouter-agent.py"); }, send(),
         "Moteur OpenRouter Zudev introuvable."},
        {"DeepSeek V4 Pro with an image", [proModel](OpenRouterRuntimeTest& t) { t.thread.model = proModel; }, send({image}),
         "DeepSeek V4 Pro ne prend pas en charge les images. Choisis DeepSeek V4.1 Flash."},
        {"resume", [](auto&) {},
         [](OpenRouterRuntime& r) { r.resume({userMessage()}, {}, {}, std::nullopt, "session"); },
         "Cette ancienne session OpenRouter dépendait de la CLI Ravev. Vérifie ses actions avant de relancer ce tour."},
        {"resume without a message", [](auto&) {},
         [](OpenRouterRuntime& r) { r.resume({}, {}, {}, std::nullopt, QString()); },
         "Cette ancienne session OpenRouter dépendait de la CLI Ravev. Vérifie ses actions avant de relancer ce tour."},
        {"reattach on this machine", [](auto&) {},
         [](OpenRouterRuntime& r) { r.reattach({userMessage()}, {}, {}, std::nullopt, 120, "x", std::nullopt); },
         "Un tour OpenRouter local ne possède pas de journal SSH."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        events.clear();
        const Fake fake = Fake::install(R"({"type":"final","text":"ok"})" "\n");
        c.prepare(*this);
        auto runtime = makeRuntime(fake);
        EXPECT_EQ(errorText([&] { c.call(*runtime); }), c.expected);
        waitUntil([] { return false; }, 200);
        EXPECT_TRUE(events.isEmpty());
        EXPECT_FALSE(fake.ran());
    }
}

TEST_F(OpenRouterRuntimeTest, DeepSeekProWithoutImagesRuns)
{
    thread.model = QStringLiteral("deepseek/deepseek-v4-pro-0813");
    const ChatAttachment text{"D1", "M1", "T1", "a.txt", "/stored/a.txt", "text/plain", 1};
    const QList<RuntimeEvent> got = runTurn(Fake::install(R"({"type":"final","text":"ok"})" "\n"), {text});
    EXPECT_EQ(got.last(), RuntimeEvent(RuntimeEvents::Completed{true, std::nullopt}));
}

TEST_F(OpenRouterRuntimeTest, AnEmptyKeyFileStillStartsTheTurn)
{
    OpenRouterCredentialStore::file().clear();
    Sandbox::writeFile(OpenRouterCredentialStore::file().path, {});
    const QList<RuntimeEvent> got = runTurn(Fake::install(R"({"type":"final","text":"ok"})" "\n"));
    EXPECT_EQ(got.last(), RuntimeEvent(RuntimeEvents::Completed{true, std::nullopt}));
}

namespace {
class OpenRouterSubject final : public RuntimeContractSubject {
public:
    OpenRouterSubject()
    {
        QDir().mkpath(Sandbox::root() + QStringLiteral("/project"));
        storeKey();
    }
    std::unique_ptr<ChatRuntime> makeRuntime(RuntimeEmit emitEvent) override
    {
        return make(Fake::install(R"({"type":"delta","text":"Bon"})" "\n" R"({"type":"final","text":"Bonjour"})" "\n"),
                    std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeLongRuntime(RuntimeEmit emitEvent) override
    {
        return make(Fake::install(R"({"type":"final","text":"Bonjour"})" "\n", 0, {}, 2), std::move(emitEvent));
    }
    std::unique_ptr<ChatRuntime> makeUnrunnableRuntime(RuntimeEmit emitEvent) override
    {
        Account claude = openRouterAccount();
        claude.provider = Provider::claude;
        return make(Fake::install(), std::move(emitEvent), claude);
    }
    int longTurnMilliseconds() const override { return 2000; }

private:
    static std::unique_ptr<ChatRuntime> make(const Fake& fake, RuntimeEmit emitEvent,
                                             const Account& account = openRouterAccount())
    {
        auto runtime = std::make_unique<OpenRouterRuntime>(chat(Sandbox::root() + QStringLiteral("/project")), account,
                                                           Host{}, std::move(emitEvent));
        runtime->agentScriptPath = fake.path;
        return runtime;
    }
};
} // namespace

INSTANTIATE_TEST_SUITE_P(OpenRouter, RuntimeContract,
                         testing::Values(RuntimeContractCase{"local", [] { return std::make_unique<OpenRouterSubject>(); }}),
                         RuntimeContract::caseName);
