/*
 * Drives the SSH, skill and memory cards of the cloud settings page against a loopback server, and
 * checks both the requests the server recorded and the state the page shows. Tests sign in first,
 * except the one about a page without a client. They note the request count, start an operation
 * through run(), which waits for its end signal, and then compare what sent() returns from that
 * count on. A scripted reply takes the place of the server's own answer to one matching request,
 * which is how failures are produced.
 */
#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/context/CloudSkills.h"
#include "platform/UserDefaults.h"
#include "runtime/CloudSSHRoutes.h"
#include "runtime/Utilities.h"
#include "settings/cloud/CloudSettingsView.h"
#include "state/AppModelFixture.h"
#include "support/CloudServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QThreadPool>

namespace {

// The cloud page signed in to a loopback server, over an application model with one Ravev and one
// Claude account, after its first full refresh.
class CloudSettingsCardsTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // A fatal failure inside a called function leaves only that function; this macro makes the
        // caller stop too.
        ASSERT_NO_FATAL_FAILURE(server.start());
        // The fixture's clock reads a later year than the server's: sessions must outlast it.
        server.configure(QJsonObject{{"tokenLifetime", 400'000'000}});
        // Points the page at the loopback server, so it has to be set before a test calls
        // initialize().
        UserDefaults::shared().set(QString::fromLatin1(CloudAPIEndpoint::settingsKey), server.baseURL().toString());
        // The skill installer only takes part for accounts with UUID ids: one such Ravev account
        // in place of the harness's.
        for (const Account& existing : store().accounts()) store().deleteAccount(existing.id);
        store().save(Account{QStringLiteral("0B6F3A52-7C1D-4E8F-9A2B-3C4D5E6F7A81"), QStringLiteral("Ravev"),
                             Provider::ravev, Sandbox::home(), true});
        // Built after the accounts were replaced, so the model starts from the new one.
        makeModel(Options{.injectStore = true});
        page = std::make_unique<CloudSettingsViewState>();
        page->setModel(&model());
    }
    void TearDown() override
    {
        // The page goes first because it holds a pointer to the model. Background work is then
        // drained before the base fixture is taken down.
        page.reset();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // Creates an account instead of logging in to one, as each test has its own server. On return
    // the first refresh is over, so requests counted from here on belong to the test.
    void signIn()
    {
        page->initialize();
        page->setCreateAccount(true);
        page->setEmail(QStringLiteral("ana@example.org"));
        page->setPassword(QStringLiteral("mot de passe"));
        // Connected before the call so that an early signal is not missed. The count is looked at
        // before wait(), which notices only signals emitted after it starts.
        QSignalSpy refreshed(page.get(), &CloudSettingsViewState::refreshFinished);
        page->authenticate();
        ASSERT_TRUE(refreshed.count() > 0 || refreshed.wait(20000));
        ASSERT_TRUE(page->signedIn());
        // The chat feed is not what these tests look at.
        page->stopPoller();
    }
    // Runs one card operation to its end.
    void run(const std::function<void()>& operation)
    {
        // An operation that starts nothing emits no end signal and would fail here after 20
        // seconds, so tests of clicks without effect call the page directly.
        QSignalSpy finished(page.get(), &CloudSettingsViewState::cardOperationFinished);
        operation();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
        EXPECT_FALSE(page->busy());
    }
    // Includes the chat feed's polls, so it serves as a starting index for sent() more than as a
    // number to compare.
    qsizetype requestCount() { return server.requests().size(); }
    // The page's requests from the `from`th on, the chat feed's polls left out: "METHOD path" with
    // the "/v1/" prefix dropped, and the JSON bodies.
    struct Sent {
        QStringList lines;
        QList<QJsonObject> bodies;
    };
    Sent sent(qsizetype from)
    {
        Sent result;
        const QJsonArray all = server.requests();
        for (qsizetype i = from; i < all.size(); ++i) {
            const QJsonObject entry = all.at(i).toObject();
            // Keeps what follows the prefix: a path ending in "/v1/ssh/ID/enable" becomes
            // "ssh/ID/enable".
            const QString path = entry["path"].toString().section(QStringLiteral("/v1/"), 1);
            if (path.startsWith(QStringLiteral("sync/"))) continue;
            result.lines.append(entry["method"].toString() + u' ' + path);
            // The server records bodies in base64. A request without a body adds an empty object,
            // so lines and bodies keep the same indexes.
            result.bodies.append(
                QJsonDocument::fromJson(QByteArray::fromBase64(entry["body"].toString().toLatin1())).object());
        }
        return result;
    }
    QJsonObject lastBody() { return QJsonDocument::fromJson(server.lastBody()).object(); }
    // Machines made from cloud configurations, recognised by their alias prefix and given as "name
    // alias". Other machines of the model are left out.
    QStringList cloudMachines()
    {
        QStringList machines;
        for (const Host& host : model().hosts())
            if (host.sshAlias && host.sshAlias->startsWith(QStringLiteral("zudev-cloud-")))
                machines.append(host.name + u' ' + *host.sshAlias);
        return machines;
    }
    QVariantMap row(const QVariantList& rows, int index) { return rows.at(index).toMap(); }
    // Sets every field, clearing the optional ones that are not given, so nothing typed for an
    // earlier case is carried over.
    void fillSSHForm(const QString& label, const QString& host, const QString& port, const QString& user = {},
                     const QString& jump = {}, const QString& peer = {})
    {
        page->setShowSSHForm(true);
        page->setSSHLabel(label);
        page->setSSHHost(host);
        page->setSSHPort(port);
        page->setSSHUsername(user);
        page->setSSHProxyJump(jump);
        page->setSSHNetbirdPeer(peer);
    }
    // The next skill list the page fetches is `skills`, as the server would wrap it.
    void scriptSkillList(const QByteArray& skills)
    {
        // Limited to GET, so the POST or PUT that comes before the list still gets the server's
        // own answer.
        server.script(QJsonObject{{"match", "/v1/skills"}, {"method", "GET"},
                                  {"json", QJsonObject{{"skills", QJsonDocument::fromJson(skills).array()}}}});
    }

    CloudServer server;
    std::unique_ptr<CloudSettingsViewState> page;
};

TEST_F(CloudSettingsCardsTest, ThePortDecidesTheButtonAndTheClick)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    struct Case {
        const char* typed;
        bool complete;      // the add button is enabled (busy aside)
        qint64 sent;        // the port in the request; 0: the click sends nothing
    };
    // Two separate rules apply. The button needs text that reads as a signed 64-bit decimal
    // integer, with an optional sign and leading zeros; the click also needs a value from 1 to
    // 65535. So "022" sends 22, while "65536" enables the button and sends nothing.
    // 9223372036854775807 is the largest value that still reads; one more disables the button.
    // Spaces, hexadecimal, fractions and digits of other scripts do not read at all.
    const Case cases[] = {
        {"22", true, 22},
        {"+22", true, 22},
        {"022", true, 22},
        {"65535", true, 65535},
        {"1", true, 1},
        {"0", true, 0},
        {"-22", true, 0},
        {"65536", true, 0},
        {"9223372036854775807", true, 0},
        {"9223372036854775808", false, 0}, // beyond 64 bits
        {"-9223372036854775808", true, 0},
        {" 22", false, 0},
        {"22 ", false, 0},
        {"2 2", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"+-2", false, 0},
        {"0x16", false, 0},
        {"2.0", false, 0},
        {"\u0662\u0662", false, 0}, // digits of another script
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString typed = QString::fromUtf8(c.typed);
        fillSSHForm(QStringLiteral("Prod"), QStringLiteral("prod.example"), typed);
        // Label and host are filled in for each case, so the port alone decides.
        EXPECT_EQ(page->sshFormComplete(), c.complete);
        EXPECT_EQ(CloudSettingsViewState::decimalInteger(typed).has_value(), c.complete);
        const qsizetype before = requestCount();
        if (c.sent) {
            ASSERT_NO_FATAL_FAILURE(run([&] { page->addSSH(); }));
            const Sent request = sent(before);
            ASSERT_EQ(request.lines, QStringList({"POST ssh", "GET ssh"}));
            const QJsonObject sentBody = request.bodies.at(0);
            EXPECT_TRUE(sentBody["port"].isDouble()) << "a JSON number, not a text";
            EXPECT_EQ(sentBody["port"].toInteger(), c.sent);
            // A successful addition closes the form; fillSSHForm opens it again for the next case.
            EXPECT_FALSE(page->showSSHForm());
        } else {
            page->addSSH();
            EXPECT_FALSE(page->busy());
            // Gives a request sent by mistake time to reach the server before the check.
            QTest::qWait(20);
            EXPECT_TRUE(sent(before).lines.isEmpty()) << "nothing sent";
            EXPECT_EQ(page->sshPort(), typed) << "the form keeps its texts";
            EXPECT_TRUE(page->showSSHForm());
        }
    }
}

TEST_F(CloudSettingsCardsTest, AnAddedConfigurationSwitchedOnBecomesAMachine)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    EXPECT_TRUE(page->sshRows().isEmpty());
    // The port goes out as the number 22 although "+22" was typed, and the empty user name does
    // not appear in the body.
    fillSSHForm(QStringLiteral("Prod"), QStringLiteral("prod.example"), QStringLiteral("+22"), QString(),
                QStringLiteral("bastion.example"));
    qsizetype before = requestCount();
    ASSERT_NO_FATAL_FAILURE(run([&] { page->addSSH(); }));
    EXPECT_EQ(sent(before).lines, (QStringList{"POST ssh", "GET ssh"}));
    EXPECT_EQ(sent(before).bodies.at(0),
              (QJsonObject{{"label", "Prod"}, {"host", "prod.example"}, {"port", 22}, {"proxyJump", "bastion.example"}}))
        << "empty optional fields are left out";
    EXPECT_FALSE(page->error().has_value());
    // The form closes and starts again from its defaults.
    EXPECT_FALSE(page->showSSHForm());
    EXPECT_EQ(page->sshPort(), "22");
    EXPECT_EQ(page->sshLabel() + page->sshHost() + page->sshUsername() + page->sshProxyJump() + page->sshNetbirdPeer(),
              QString());
    ASSERT_EQ(page->sshRows().size(), 1);
    EXPECT_EQ(row(page->sshRows(), 0)["title"], "Prod");
    EXPECT_EQ(row(page->sshRows(), 0)["host"], "prod.example");
    EXPECT_EQ(row(page->sshRows(), 0)["enabled"], false);
    EXPECT_TRUE(cloudMachines().isEmpty()) << "added is not switched on";

    // The id comes from the server with the list; the request path and the machine's alias are
    // both derived from it.
    const QString id = page->templates().at(0).value("id").stringValue();
    before = requestCount();
    // After the switch the list is fetched again, and from it come the row, the machine and the
    // route checked below.
    ASSERT_NO_FATAL_FAILURE(run([&] { page->toggleTemplate(0); }));
    EXPECT_EQ(sent(before).lines, (QStringList{"PUT ssh/" + id + "/enable", "GET ssh"}));
    EXPECT_EQ(sent(before).bodies.at(0), (QJsonObject{{"enabled", true}}));
    EXPECT_EQ(row(page->sshRows(), 0)["enabled"], true);
    EXPECT_EQ(cloudMachines(), QStringList{"Prod " + cloudSSHAlias(id)});
    // The route file carries the connection details, here the jump host, which the machine itself
    // does not show.
    ASSERT_EQ(CloudSSHRoutes::load(cloudSSHRoutesPath()).size(), 1);
    EXPECT_EQ(CloudSSHRoutes::load(cloudSSHRoutesPath()).at(0).proxyJump, "bastion.example");

    // Off again: the route goes, the machine the user may have used stays.
    before = requestCount();
    ASSERT_NO_FATAL_FAILURE(run([&] { page->toggleTemplate(0); }));
    EXPECT_EQ(sent(before).bodies.at(0), (QJsonObject{{"enabled", false}}));
    EXPECT_EQ(row(page->sshRows(), 0)["enabled"], false);
    EXPECT_TRUE(CloudSSHRoutes::load(cloudSSHRoutesPath()).isEmpty());
    EXPECT_EQ(cloudMachines().size(), 1);

    // A configuration ssh could not use: sent as typed (spaces and all), and switching it on shows
    // the failure with the row already in its new state.
    fillSSHForm(QStringLiteral("Essai"), QStringLiteral("x.example"), QStringLiteral("2222"), QStringLiteral("  "));
    before = requestCount();
    ASSERT_NO_FATAL_FAILURE(run([&] { page->addSSH(); }));
    // Two blanks are not empty, so this user name is sent, unlike the empty one in the first
    // addition.
    EXPECT_EQ(sent(before).bodies.at(0),
              (QJsonObject{{"label", "Essai"}, {"host", "x.example"}, {"port", 2222}, {"username", "  "}}));
    ASSERT_EQ(page->sshRows().size(), 2);
    ASSERT_NO_FATAL_FAILURE(run([&] { page->toggleTemplate(1); }));
    EXPECT_TRUE(page->error().has_value());
    EXPECT_EQ(row(page->sshRows(), 1)["enabled"], true);
    // Still the machine of the first configuration: the unusable one did not become a machine.
    EXPECT_EQ(cloudMachines().size(), 1);
}

TEST_F(CloudSettingsCardsTest, FailedSSHRequestsKeepTheRowsAndTheForm)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    fillSSHForm(QStringLiteral("Prod"), QStringLiteral("prod.example"), QStringLiteral("22"));
    ASSERT_NO_FATAL_FAILURE(run([&] { page->addSSH(); }));
    // The single row, switched off, to which the page must return after each case.
    const QList<CloudJSON::Object> rows = page->templates();

    struct Case {
        const char* name;
        QJsonObject reply; // the scripted failure
        bool add;          // addSSH, else the switch of row 0
        bool serverSwitched;
    };
    // An operation is a change followed by a fetch of the list, and each case breaks one of the
    // two. If the change itself is answered by the script, the server's state stays as it was. If
    // the list fails, the server has already changed: "list after an add" therefore comes last,
    // because a later list would show its extra configuration.
    const Case cases[] = {
        {"switch refused", {{"match", "enable"}, {"status", 500}}, false, false},
        {"list after a switch", {{"match", "/v1/ssh"}, {"method", "GET"}, {"status", 503}}, false, true},
        {"add refused", {{"match", "/v1/ssh"}, {"method", "POST"}, {"status", 409}}, true, false},
        {"add answered with no JSON", {{"match", "/v1/ssh"}, {"method", "POST"}, {"text", "ok"}}, true, false},
        {"list after an add", {{"match", "/v1/ssh"}, {"method", "GET"}, {"status", 500}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(c.reply);
        if (c.add) fillSSHForm(QStringLiteral("Autre"), QStringLiteral("autre.example"), QStringLiteral("2200"));
        ASSERT_NO_FATAL_FAILURE(run([&] { c.add ? page->addSSH() : page->toggleTemplate(0); }));
        EXPECT_TRUE(page->error().has_value());
        EXPECT_EQ(page->templates(), rows) << "rows as they were";
        if (c.add) {
            EXPECT_TRUE(page->showSSHForm());
            EXPECT_EQ(page->sshLabel(), "Autre");
            EXPECT_EQ(page->sshPort(), "2200");
        }
        if (c.serverSwitched) {
            // The server keeps the new state; put it back for the next case.
            ASSERT_NO_FATAL_FAILURE(run([&] { page->toggleTemplate(0); }));
            // The page still showed the row as off, so the first switch sends true once more and
            // brings page and server together. This second one sends false and restores the state
            // saved in `rows`.
            ASSERT_NO_FATAL_FAILURE(run([&] { page->toggleTemplate(0); }));
        }
    }
}

TEST_F(CloudSettingsCardsTest, ASkillSwitchIsKeptOnlyWhenThisMachineInstalledIt)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // Two skills through the form; the second one's name is only blanks, which the form sends
    // but no profile can hold.
    struct Added {
        const char* name;
        const char* description;
    };
    // The description may be empty or blank, and a name made of blanks still completes the form,
    // since the form checks only for emptiness. That second skill is what makes the installation
    // fail later on.
    for (const Added& added : {Added{"Revue", ""}, Added{"   ", "  "}}) {
        page->setShowSkillForm(true);
        page->setSkillName(QString::fromUtf8(added.name));
        page->setSkillDescription(QString::fromUtf8(added.description));
        page->setSkillContent(QStringLiteral("Relire chaque diff."));
        ASSERT_TRUE(page->skillFormComplete());
        const qsizetype before = requestCount();
        ASSERT_NO_FATAL_FAILURE(run([&] { page->addSkill(); }));
        EXPECT_EQ(sent(before).lines, (QStringList{"POST skills", "GET skills"}));
        EXPECT_EQ(sent(before).bodies.at(0),
                  (QJsonObject{{"name", added.name}, {"content", "Relire chaque diff."}, {"description", added.description}}))
            << "sent as typed, an empty description too, and no source address";
        EXPECT_FALSE(page->showSkillForm());
        EXPECT_EQ(page->skillName() + page->skillDescription() + page->skillContent(), QString());
    }
    ASSERT_EQ(page->skillRows().size(), 2);
    const QString good = page->skills().at(0).value("id").stringValue();
    const QString bad = page->skills().at(1).value("id").stringValue();
    const Account ravev = model().accounts().at(0);
    const QString skillsFolder = CloudSkills::profileDirectory(ravev, std::nullopt) + "/skills";
    // Counts folders on disk, so it shows what was really installed whatever the rows say.
    auto installed = [&] {
        return QDir(skillsFolder).entryList({QStringLiteral("zudev-cloud-*")}, QDir::Dirs).size();
    };

    qsizetype before = requestCount();
    // The switch goes to the server, the list is fetched, and the skill is then installed in the
    // profile of this machine.
    ASSERT_NO_FATAL_FAILURE(run([&] { page->toggleSkill(0); }));
    EXPECT_EQ(sent(before).lines, (QStringList{"PUT skills/" + good + "/enable", "GET skills"}));
    EXPECT_EQ(row(page->skillRows(), 0)["enabled"], true);
    EXPECT_FALSE(page->error().has_value());
    EXPECT_EQ(installed(), 1);

    const QList<CloudJSON::Object> rows = page->skills();
    before = requestCount();
    // The server accepts the switch and the list arrives, but the installation fails on the blank
    // name. A third request then sends the opposite value, so the server does not show as enabled
    // a skill this machine lacks.
    ASSERT_NO_FATAL_FAILURE(run([&] { page->toggleSkill(1); }));
    EXPECT_EQ(sent(before).lines,
              (QStringList{"PUT skills/" + bad + "/enable", "GET skills", "PUT skills/" + bad + "/enable"}));
    EXPECT_EQ(sent(before).bodies.at(0), (QJsonObject{{"enabled", true}}));
    EXPECT_EQ(sent(before).bodies.at(2), (QJsonObject{{"enabled", false}})) << "the server is put back";
    EXPECT_EQ(page->error(), CloudSkillError::invalidSkill().errorDescription());
    EXPECT_EQ(page->skills(), rows) << "the old rows stay";
    EXPECT_EQ(row(page->skillRows(), 1)["enabled"], false);
    EXPECT_EQ(installed(), 1);

    // The list could not be fetched after the switch: put back as well.
    server.script(QJsonObject{{"match", "/v1/skills"}, {"method", "GET"}, {"status", 500}});
    before = requestCount();
    // Row 0 is on, so this click sends false. When the list fails, the third request sends true
    // again, and the installed folder is left in place.
    ASSERT_NO_FATAL_FAILURE(run([&] { page->toggleSkill(0); }));
    EXPECT_EQ(sent(before).lines,
              (QStringList{"PUT skills/" + good + "/enable", "GET skills", "PUT skills/" + good + "/enable"}));
    EXPECT_EQ(sent(before).bodies.at(2), (QJsonObject{{"enabled", true}}));
    EXPECT_EQ(row(page->skillRows(), 0)["enabled"], true);
    EXPECT_EQ(installed(), 1);
}

TEST_F(CloudSettingsCardsTest, OneSkillIsOpenAtATimeAndOnlyARowWithAnID)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // The ids cover two texts differing only in case, a missing id, a number and null. Other
    // fields hold wrong types to show what a row falls back to.
    scriptSkillList(R"([
        {"id": "a", "name": "Alpha", "description": "Lire", "content": "x"},
        {"id": "A", "name": 7, "description": "", "enabledOnThisDevice": "true"},
        {"name": "Sans id", "description": 3, "content": 4, "enabledOnThisDevice": true},
        {"id": 7, "name": "Id nombre"},
        {"id": null, "name": "Id nul"}
    ])");
    page->setSkillName(QStringLiteral("n"));
    page->setSkillContent(QStringLiteral("c"));
    // Adding a skill is just a way to make the page fetch its list. The scripted list replaces the
    // real one, so the added skill is not among the five rows.
    ASSERT_NO_FATAL_FAILURE(run([&] { page->addSkill(); }));
    const QVariantList rows = page->skillRows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(row(rows, 0)["description"], "Lire");
    // A name that is not text is replaced by this title.
    EXPECT_EQ(row(rows, 1)["title"], "Skill");
    EXPECT_EQ(row(rows, 1)["enabled"], false) << "only the JSON value true";
    EXPECT_EQ(row(rows, 2)["description"], QString());
    EXPECT_EQ(row(rows, 2)["content"], QString());
    EXPECT_EQ(row(rows, 2)["enabled"], true);
    // A row can be switched only if its id is text, so the missing, numeric and null ids are
    // excluded, even for the row that shows as enabled.
    const bool switchable[] = {true, true, false, false, false};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row(rows, i)["switchable"], switchable[i]) << i;

    // Each click on a title, then which rows are open.
    struct Click {
        int row; // -1: no click, the state as the list arrived
        QList<int> open;
    };
    // The clicks build on each other. A click on a closed row with a text id opens it and closes
    // the previous one, and a second click closes it again, as with row 1. A click on a row
    // without such an id leaves nothing open: row 0 is open before the click on row 3 and closed
    // after it.
    const Click clicks[] = {
        {-1, {}}, // nothing selected: a row without an id stays closed
        {0, {0}},
        {1, {1}}, // ids compare exactly: "A" is not "a"
        {1, {}},
        {2, {}},
        {0, {0}},
        {3, {}}, // a row without a text id only closes the open one
        {4, {}},
    };
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.row);
        if (click.row >= 0) page->selectSkill(click.row);
        QList<int> open;
        for (int i = 0; i < 5; ++i) {
            if (page->skillIsOpen(i)) open.append(i);
            // The list form and the single question must agree for each row.
            EXPECT_EQ(page->openSkills().at(i).toBool(), page->skillIsOpen(i));
        }
        EXPECT_EQ(open, click.open);
        EXPECT_EQ(page->openSkillRow(), click.open.isEmpty() ? -1 : click.open.first());
    }

    // A row without an id cannot be switched either.
    const qsizetype before = requestCount();
    page->toggleSkill(2);
    page->toggleSkill(3);
    QTest::qWait(20);
    EXPECT_TRUE(sent(before).lines.isEmpty());
    EXPECT_FALSE(page->busy());
}

TEST_F(CloudSettingsCardsTest, AReviewedMemoryLeavesOnlyOnceTheServerAgreed)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // Memories are written through a client of their own, so the page learns of them only when it
    // refreshes.
    CloudSyncAPIClient agent(server.baseURL());
    for (const char* body : {"Tests avec pytest", "Branches courtes", "Revue par paires"}) {
        CloudMemoryEventRequest event;
        event.provider = QStringLiteral("ravev");
        event.sourceEventId = QString::fromUtf8(body);
        event.kind = QStringLiteral("turn");
        event.scope = QStringLiteral("workspace");
        // Only the second event names a scope id, which the page shows after the scope as
        // "workspace · zudev".
        if (QByteArray(body).startsWith("Branches")) event.scopeId = QStringLiteral("zudev");
        event.body = QString::fromUtf8(body);
        QFuture<CloudMemoryWriteResult> sent = agent.appendMemoryEvent(event);
        // Each write is finished before the next starts, because the rows are expected in the
        // order of writing.
        ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); }, 20000));
        // Throws again if the write failed, so a failed write does not pass unnoticed.
        sent.result();
    }
    auto contents = [&] {
        QStringList shown;
        for (const QVariant& entry : page->memoryRows()) shown.append(entry.toMap()["content"].toString());
        return shown;
    };

    ASSERT_NO_FATAL_FAILURE(run([&] { page->refreshProposedMemories(); }));
    EXPECT_EQ(contents(), (QStringList{"Tests avec pytest", "Branches courtes", "Revue par paires"}));
    EXPECT_EQ(row(page->memoryRows(), 0)["scope"], "workspace");
    EXPECT_EQ(row(page->memoryRows(), 1)["scope"], "workspace · zudev");
    // The event was sent with kind "turn"; the memory made from it is listed as a fact.
    EXPECT_EQ(row(page->memoryRows(), 1)["kind"], "fact");

    struct Review {
        const char* name;
        int row;
        const char* status;
        int failure; // scripted HTTP status; 0: the server's own answer
        QStringList shown;
    };
    // Row numbers refer to the list left by the previous review. "kept" removes the second of
    // three; "refused" targets the first and must leave it in place; "dropped" repeats that review
    // with a working server and removes it.
    const Review reviews[] = {
        {"kept", 1, "ACTIVE", 0, {"Tests avec pytest", "Revue par paires"}},
        {"refused", 0, "DISABLED", 500, {"Tests avec pytest", "Revue par paires"}},
        {"dropped", 0, "DISABLED", 0, {"Revue par paires"}},
    };
    for (const Review& review : reviews) {
        SCOPED_TRACE(review.name);
        if (review.failure) server.script(QJsonObject{{"match", "status"}, {"status", review.failure}});
        // Read before the review, since a successful one removes the row that holds the id.
        const QString id = page->proposedMemories().at(review.row).id;
        const qsizetype before = requestCount();
        ASSERT_NO_FATAL_FAILURE(run([&] { page->reviewMemory(id, QString::fromLatin1(review.status)); }));
        // One request and no new list: the row is taken out by the page itself after the answer.
        EXPECT_EQ(sent(before).lines, QStringList{"PATCH memory/memories/" + id + "/status"});
        EXPECT_EQ(sent(before).bodies.at(0), (QJsonObject{{"status", review.status}}));
        EXPECT_EQ(contents(), review.shown);
        EXPECT_EQ(page->error().has_value(), review.failure != 0);
    }

    // A failed refresh keeps what is shown; the next one that works clears the error line.
    server.script(QJsonObject{{"match", "memories"}, {"status", 502}});
    ASSERT_NO_FATAL_FAILURE(run([&] { page->refreshProposedMemories(); }));
    EXPECT_TRUE(page->error().has_value());
    EXPECT_EQ(contents(), QStringList{"Revue par paires"});
    ASSERT_NO_FATAL_FAILURE(run([&] { page->refreshProposedMemories(); }));
    EXPECT_FALSE(page->error().has_value());
    EXPECT_EQ(contents(), QStringList{"Revue par paires"});
}

TEST_F(CloudSettingsCardsTest, WithoutAClientTheCardsDoNothing)
{
    // A page that never ran initialize() has no client.
    page->setShowSSHForm(true);
    page->setSSHLabel(QStringLiteral("Prod"));
    page->setSSHHost(QStringLiteral("prod.example"));
    page->setSkillName(QStringLiteral("n"));
    page->setSkillContent(QStringLiteral("c"));
    // Both forms are filled in, so the missing client is what stops the additions. The switches
    // are given an item directly because this page has no rows to pick by index.
    const std::function<void()> operations[] = {
        [&] { page->addSSH(); },
        [&] { page->addSkill(); },
        [&] { page->refreshProposedMemories(); },
        [&] { page->reviewMemory(QStringLiteral("m"), QStringLiteral("ACTIVE")); },
        [&] { page->toggleRemoteItem({{"id", CloudJSON::string("x")}}, CloudSettingsViewState::RemoteItemKind::ssh); },
        [&] { page->toggleRemoteItem({{"id", CloudJSON::string("x")}}, CloudSettingsViewState::RemoteItemKind::skill); },
    };
    // Watches all the operations together; none may signal an end, since none began.
    QSignalSpy finished(page.get(), &CloudSettingsViewState::cardOperationFinished);
    for (const auto& operation : operations) {
        operation();
        EXPECT_FALSE(page->busy());
    }
    QTest::qWait(50);
    EXPECT_EQ(requestCount(), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(page->error().has_value());
}

TEST_F(CloudSettingsCardsTest, AnAdditionAnsweredAfterSignOutWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    fillSSHForm(QStringLiteral("Prod"), QStringLiteral("prod.example"), QStringLiteral("22"));
    // The server keeps the POST unanswered until release(), which leaves room to sign out in
    // between.
    server.hold("/v1/ssh", true, 0, QStringLiteral("POST"));
    QSignalSpy finished(page.get(), &CloudSettingsViewState::cardOperationFinished);
    // Not through run(), which would wait for an end that cannot come while the answer is held.
    page->addSSH();
    // Without this wait the sign-out could overtake the request, and there would be no late answer
    // to test.
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 10000));
    // Signing out ends with its own signal, separate from that of the card operation still
    // pending.
    QSignalSpy signedOut(page.get(), &CloudSettingsViewState::operationFinished);
    page->signOut();
    ASSERT_TRUE(signedOut.count() > 0 || signedOut.wait(20000));
    ASSERT_FALSE(page->signedIn());
    // Counted after the sign-out, so that its own requests are not mistaken for a list fetch.
    const qsizetype before = requestCount();
    server.release();
    // The late operation still has to end and release the busy state, although its result is
    // dropped.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    EXPECT_FALSE(page->busy());
    EXPECT_TRUE(sent(before).lines.isEmpty()) << "no list fetched for the account the user left";
    EXPECT_TRUE(page->templates().isEmpty());
    EXPECT_TRUE(page->showSSHForm()) << "the form was not reset by the old answer";
    // The sign-out message is still there, so the late answer did not replace it.
    EXPECT_EQ(page->status(), QStringLiteral("Déconnecté du compte Zudev."));
}

} // namespace
