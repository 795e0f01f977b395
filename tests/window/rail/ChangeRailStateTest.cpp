/*
 * Exercises the rail's state object without a window: tests push ModelValues in and compare the
 * maps it gives back for its sections. Service callbacks log or do nothing, and the URL and reveal
 * handlers record what would otherwise leave the process. Sections drawn from the pushed values
 * are checked straight after setModelValues, while for sources and captures the tests call
 * appeared() and then poll, since their full content arrives later. The chat is "T" throughout, on
 * a local host unless an SSH alias is given, and the expected texts are the interface's French
 * strings.
 */
#include "window/rail/ChangeRailState.h"

#include "app/ExternalUrlOpener.h"
#include "app/SafeFileOpener.h"
#include "code/workspace/ChangeSnapshot.h"
#include "model/StoreFixture.h"
#include "runtime/ravev/RavevRuntime.h"
#include "support/ManualClock.h"
#include "platform/UtilityPool.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QUrl>
#include <gtest/gtest.h>

namespace {
// Flattens one key of a list of row maps, so that a whole column, order included, compares in a
// single expectation. A row without the key gives an empty string and an invalid variant gives an
// empty list, so a misspelt key shows up as a mismatch and not as a crash.
QStringList column(const QVariant& rows, const char* key)
{
    QStringList values;
    for (const QVariant& row : rows.toList()) values << row.toMap().value(QString::fromLatin1(key)).toString();
    return values;
}

// The rail's state over values as the model gives them, a real snapshot store whose loads are
// never started, and the sandbox's store file.
class ChangeRailStateTest : public StoreTest {
protected:
    // Declared before the rail, which is built on it, so it is destroyed after the rail. The
    // loader returns an empty snapshot; a test that needs a result puts it in with store().
    ChangeSnapshotStore snapshots{nullptr, [](const Host&, const QString&) { return ChangeSnapshot{}; }};
    QStringList calls;
    // Which of these two lists grows tells the route an item took: handed to the system as a URL,
    // or shown in its folder.
    QList<QUrl> opened;
    QStringList revealed;
    ChangeRailServices services;
    std::unique_ptr<ChangeRailState> rail;

    // The base comes first because it prepares the store and the path given to the rail. Both
    // handlers and the callbacks are in place before the rail is built, so nothing it does can
    // reach the desktop.
    void SetUp() override
    {
        StoreTest::SetUp();
        ExternalUrlOpener::setHandler([this](const QUrl& url) {
            opened << url;
            return true;
        });
        SafeFileOpener::setRevealHandler([this](const QString& path) { revealed << path; });
        services.beginViewing = [this](const QString&) { calls << QStringLiteral("begin"); };
        services.endViewing = [this](const QString&) { calls << QStringLiteral("end"); };
        services.requestSnapshot = [this](const ChatThread&, const Host&, bool) { calls << QStringLiteral("request"); };
        services.prefetchReviewIndex = [](const TurnChanges&) {};
        services.prefetchTurn = [](const Host&, const QString&, const TurnChanges&) {};
        services.invalidateListing = [](const Host&, const QString&) {};
        services.invalidateCurrent = [](const Host&, const QString&) {};
        rail = std::make_unique<ChangeRailState>(snapshots, services, path);
    }
    // Chat "T" in the store: `count` user messages, each one link.
    void storeChatOfLinks(int count)
    {
        store->save(thread(QStringLiteral("T")));
        for (int i = 1; i <= count; ++i) {
            // Message i is dated i seconds after a fixed instant, so the highest number is the
            // newest: with a count of 5, M5 falls at 1'800'000'005 and its link heads the rail's
            // list.
            ChatMessage m = message(QStringLiteral("M%1").arg(i), QStringLiteral("T"), 1'800'000'000.0 + i);
            m.text = QStringLiteral("https://example.org/%1").arg(i);
            store->save(m);
        }
    }
    void TearDown() override
    {
        // The rail goes first, while the snapshot store and the base's store still exist. The two
        // handlers are global and capture this fixture, so they are emptied before it is
        // destroyed.
        rail.reset();
        ExternalUrlOpener::setHandler({});
        SafeFileOpener::setRevealHandler({});
        StoreTest::TearDown();
    }

    // A local host by default; passing an alias turns the same host into an SSH one. Callers
    // change the returned copy and push it again, so whatever they leave unset (goal, sub-agents,
    // turn) is absent from the rail.
    ChangeRailState::ModelValues values(std::optional<QString> sshAlias = std::nullopt)
    {
        ChangeRailState::ModelValues v;
        v.inputs.thread = thread(QStringLiteral("T"));
        v.inputs.host = Host{QStringLiteral("HOST"), QStringLiteral("Ce Mac"), sshAlias, QStringLiteral("/home/me")};
        return v;
    }
};

// Pushes one fully populated set of values, then a sparse busy one into the same rail, to show
// both that sections fill and that they empty again without a new state object.
TEST_F(ChangeRailStateTest, SectionsFollowTheModel)
{
    ChangeRailState::ModelValues v = values();
    // Set on top of the thread's own path, which ends in "project": the header must take its name
    // from the source directory, hence "source-app".
    v.inputs.thread->sourceDirectory = QStringLiteral("/home/me/source-app");
    ThreadGoal goal;
    goal.text = QStringLiteral("Livrer la version");
    // In seconds: 7200 / 3600 = 2, which the schedule words as "Toutes les 2 heures".
    goal.continuationInterval = 7200;
    goal.nextRunAt = Date{1'800'000'000.0};
    v.goal = goal;
    TurnChanges turn;
    turn.messageID = QStringLiteral("M");
    // Five added files at +3 −1 give +15 −5, and the modified file below brings +2 with an unknown
    // deletion count. The totals are therefore +17 and −5, and the one missing number is enough
    // for the tooltip to call them approximate.
    for (int i = 0; i < 5; ++i)
        turn.files << TurnFileChange{QStringLiteral("out/f%1.txt").arg(i), QStringLiteral("A"), 3, 1};
    turn.files << TurnFileChange{QStringLiteral("m.txt"), QStringLiteral("M"), 2, std::nullopt};
    v.inputs.latestTurnChanges = turn;
    SubagentRecord agent;
    agent.id = QStringLiteral("S1");
    agent.name = QStringLiteral("Explorateur");
    agent.provider = Provider::claude;
    v.subagents = {agent, agent};
    // Two copies of one record, told apart by ID. The first keeps its default status and counts as
    // running, which gives "1 en cours · 1 terminé".
    v.subagents[1].id = QStringLiteral("S2");
    v.subagents[1].status = SubagentStatus::completed;
    rail->setModelValues(v);

    EXPECT_TRUE(rail->schedule().value(QStringLiteral("shown")).toBool());
    EXPECT_EQ(rail->schedule().value(QStringLiteral("cadence")).toString(), QStringLiteral("Toutes les 2 heures"));
    EXPECT_TRUE(rail->schedule().value(QStringLiteral("toolTip")).toString().startsWith(QStringLiteral("Prochaine reprise : ")));
    EXPECT_EQ(rail->header().value(QStringLiteral("projectName")).toString(), QStringLiteral("source-app"));
    EXPECT_EQ(column(rail->header().value(QStringLiteral("menuRows")), "title"),
              (QStringList{"Copier le chemin", "Afficher dans le Finder"}));
    EXPECT_EQ(rail->summary().value(QStringLiteral("additions")).toString(), QStringLiteral("+17"));
    EXPECT_EQ(rail->summary().value(QStringLiteral("deletions")).toString(), QStringLiteral("−5"));
    EXPECT_EQ(rail->summary().value(QStringLiteral("toolTip")).toString(),
              QStringLiteral("6 fichiers modifiés · nombres approximatifs"));
    // Five files were added but four rows are listed, so f4.txt is cut off and showAll must be
    // true to offer the rest.
    EXPECT_EQ(column(rail->outputs().value(QStringLiteral("rows")), "name"),
              (QStringList{"f0.txt", "f1.txt", "f2.txt", "f3.txt"}));
    EXPECT_TRUE(rail->outputs().value(QStringLiteral("showAll")).toBool());
    EXPECT_EQ(rail->subagents().value(QStringLiteral("summary")).toString(), QStringLiteral("1 en cours · 1 terminé"));
    EXPECT_EQ(column(rail->subagents().value(QStringLiteral("badges")), "symbol"), (QStringList{"asterisk", "asterisk"}));
    EXPECT_EQ(rail->subagents().value(QStringLiteral("accessibleName")).toString(), QStringLiteral("2 sous-agents"));
    // The badges and summary are there while collapsed, but the rows stay empty until
    // setSubagentsExpanded(true) fills them.
    EXPECT_TRUE(rail->subagents().value(QStringLiteral("rows")).toList().isEmpty());
    rail->setSubagentsExpanded(true);
    EXPECT_EQ(column(rail->subagents().value(QStringLiteral("rows")), "stateText"), (QStringList{"En cours", "Terminé"}));
    EXPECT_EQ(rail->subagents().value(QStringLiteral("accessibleValue")).toString(), QStringLiteral("Développé"));

    // Busy: no counts, no outputs; an SSH host has no Finder item.
    v = values(QStringLiteral("serveur"));
    v.inputs.busy = true;
    v.inputs.latestTurnChanges = turn;
    rail->setModelValues(v);
    // These values carry no goal and no sub-agents, so both sections hide, even though the
    // sub-agents were left expanded above. The turn is still supplied: its counts and outputs
    // disappear because of busy alone.
    EXPECT_FALSE(rail->schedule().value(QStringLiteral("shown")).toBool());
    EXPECT_FALSE(rail->summary().value(QStringLiteral("countsShown")).toBool());
    EXPECT_TRUE(rail->outputs().value(QStringLiteral("empty")).toBool());
    EXPECT_FALSE(rail->subagents().value(QStringLiteral("shown")).toBool());
    EXPECT_EQ(column(rail->header().value(QStringLiteral("menuRows")), "title"), QStringList{"Copier le chemin"});
}

TEST_F(ChangeRailStateTest, SummaryWithoutARecordIsTheWorkingTreesAndTheMenuActs)
{
    ChangeRailState::ModelValues v = values();
    rail->setModelValues(v);
    EXPECT_FALSE(rail->summary().value(QStringLiteral("countsShown")).toBool());
    ChangeSnapshot snapshot;
    snapshot.summary = CodeChangeSummary{1, 4, 2, true};
    // Storing the snapshot is enough for the summary to change, with no second setModelValues. One
    // file gives the singular wording, without the note on approximate numbers.
    snapshots.store(snapshot, *v.inputs.thread, 1);
    EXPECT_EQ(rail->summary().value(QStringLiteral("toolTip")).toString(), QStringLiteral("1 fichier modifié"));

    // Entries are chosen by their position in menuRows: 0 copies the path and 1 reveals it. An SSH
    // host lacks the second entry, so these indexes hold for a local chat.
    rail->chooseMenuItem(0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/home/me/project"));
    rail->chooseMenuItem(1);
    EXPECT_EQ(revealed, QStringList{"/home/me/project"});
}

// Sources come in two steps: those of the loaded page at once, then those of the whole chat once
// the store has been read. The count going 1, 5, then 2, 6 traces both steps for two successive
// pages.
TEST_F(ChangeRailStateTest, SourcesFromThePageThenFromTheWholeChat)
{
    storeChatOfLinks(5);
    ChangeRailState::ModelValues v = values();
    // The loaded page: the last message only, and one of another chat.
    v.messages = {ChatMessage{QStringLiteral("X"), QStringLiteral("OTHER"), QStringLiteral("user"),
                              QStringLiteral("https://autre.fr"), Date{}},
                  ChatMessage{QStringLiteral("M5"), QStringLiteral("T"), QStringLiteral("user"),
                              QStringLiteral("https://example.org/5"), Date{}}};
    rail->setModelValues(v);
    rail->appeared();
    // Read before the event loop runs again, so this sees the page alone: M5's link, without the
    // one from the other chat.
    EXPECT_EQ(column(rail->sources().value(QStringLiteral("rows")), "id"), QStringList{"https://example.org/5"});
    ASSERT_TRUE(waitUntil([&] { return rail->sources().value(QStringLiteral("count")).toInt() == 5; }));
    // Newest first and cut to three rows while collapsed; count still reports 5, which is why the
    // toggle shows and names 5 sources.
    EXPECT_EQ(column(rail->sources().value(QStringLiteral("rows")), "title"),
              (QStringList{"example.org/5", "example.org/4", "example.org/3"}));
    EXPECT_TRUE(rail->sources().value(QStringLiteral("toggleShown")).toBool());
    EXPECT_EQ(rail->sources().value(QStringLiteral("toggleText")).toString(), QStringLiteral("Tout afficher"));
    EXPECT_EQ(rail->sources().value(QStringLiteral("toggleAccessibleName")).toString(),
              QStringLiteral("Afficher les 5 sources"));
    rail->setSourcesExpanded(true);
    EXPECT_EQ(rail->sources().value(QStringLiteral("rows")).toList().size(), 5);
    EXPECT_EQ(rail->sources().value(QStringLiteral("toggleText")).toString(), QStringLiteral("Afficher moins"));

    rail->openSource(QStringLiteral("https://example.org/4"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/4"))});

    // A new page: its sources at once, then the whole chat's again.
    store->save(ChatMessage{QStringLiteral("M6"), QStringLiteral("T"), QStringLiteral("user"),
                            QStringLiteral("https://example.org/6"), Date{1'800'000'100.0}});
    v.messages.append(ChatMessage{QStringLiteral("M6"), QStringLiteral("T"), QStringLiteral("user"),
                                  QStringLiteral("https://example.org/6"), Date{}});
    rail->setModelValues(v);
    // The page now holds M5 and M6, so the count drops from 5 to 2 before the new read brings it
    // to 6. The fall shows that the earlier whole-chat result is not kept for the new page.
    EXPECT_EQ(rail->sources().value(QStringLiteral("count")).toInt(), 2);
    ASSERT_TRUE(waitUntil([&] { return rail->sources().value(QStringLiteral("count")).toInt() == 6; }));
}

TEST_F(ChangeRailStateTest, TheWholeChatIsReadOnceItsPageIsIn)
{
    storeChatOfLinks(3);
    // Waits for the background read to end, then delivers what it posted to this thread. Both are
    // needed: without the first, a count of 0 might just mean the read was still running, and
    // without the second its result would still be queued.
    const auto settled = [&] {
        utilityPool().waitForDone();
        QCoreApplication::sendPostedEvents();
        return rail->sources().value(QStringLiteral("count")).toInt();
    };
    ChangeRailState::ModelValues v = values();
    // As a chat opens: no page yet, then the page of the chat left.
    v.messages = {};
    rail->setModelValues(v);
    rail->appeared();
    // The store already holds three links of this chat, so 0 means that the read has not taken
    // place, not that there was nothing to find.
    EXPECT_EQ(settled(), 0);
    v.messages = {ChatMessage{QStringLiteral("X"), QStringLiteral("OTHER"), QStringLiteral("user"),
                              QStringLiteral("https://autre.fr"), Date{}}};
    rail->setModelValues(v);
    EXPECT_EQ(settled(), 0) << "nothing of the chat left";
    v.messages = {ChatMessage{QStringLiteral("M3"), QStringLiteral("T"), QStringLiteral("user"),
                              QStringLiteral("https://example.org/3"), Date{}}};
    rail->setModelValues(v);
    EXPECT_EQ(settled(), 3);
}

// Two attachments go through the same openSource call, found by their IDs. The PDF is opened,
// while the .desktop launcher, which would run a command, is shown in its folder instead.
TEST_F(ChangeRailStateTest, FilesOpenOnlyWhenSafe)
{
    const QString document = Sandbox::temp() + QStringLiteral("/plan.pdf");
    const QString launcher = Sandbox::temp() + QStringLiteral("/plan.desktop");
    Sandbox::writeFile(document, "%PDF");
    Sandbox::writeFile(launcher, "[Desktop Entry]\nExec=rm -rf ~");
    ChangeRailState::ModelValues v = values();
    v.messages = {ChatMessage{QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("user"), QString(), Date{}}};
    v.attachmentsByMessage[QStringLiteral("M")] = {
        ChatAttachment{QStringLiteral("A"), QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("plan.pdf"), document,
                       QStringLiteral("application/pdf"), 4},
        ChatAttachment{QStringLiteral("B"), QStringLiteral("M"), QStringLiteral("T"), QStringLiteral("plan.desktop"),
                       launcher, QStringLiteral("application/x-desktop"), 4}};
    rail->setModelValues(v);
    rail->appeared();
    rail->openSource(QStringLiteral("A"));
    rail->openSource(QStringLiteral("B"));
    // The opened URL uses the canonical path, so the expectation resolves symbolic links too; the
    // revealed path is compared exactly as it was given.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(document).canonicalFilePath())});
    EXPECT_EQ(revealed, QStringList{launcher});
}

TEST_F(ChangeRailStateTest, CapturesOfALocalChat)
{
    ManualClock clock;
    const QString folder = computerCaptureDirectory(QStringLiteral("T"));
    // The number in the name is milliseconds since 1970: 1'700'000'000'000 falls in November 2023,
    // the year checked in the label. The second name has a word in its place, so its label must do
    // without a date.
    Sandbox::writeFile(folder + QStringLiteral("/capture-1700000000000-a.png"), "x");
    Sandbox::writeFile(folder + QStringLiteral("/capture-maintenant-b.png"), "x");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QDir().mkpath(folder);
    image.save(folder + QStringLiteral("/latest.png"));

    ChangeRailState::ModelValues v = values();
    v.inputs.busy = true;
    rail->setModelValues(v);
    rail->appeared();
    ASSERT_TRUE(waitUntil([&] { return rail->captures().value(QStringLiteral("hasImage")).toBool(); }));
    EXPECT_EQ(rail->captures().value(QStringLiteral("title")).toString(), QStringLiteral("Capture de fenêtre en direct"));
    const QStringList labels = column(rail->captures().value(QStringLiteral("rows")), "label");
    // Three files are in the folder but two rows are listed: latest.png is the live image and not
    // part of the history.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0], QStringLiteral("Capture d’écran du Mac"));
    EXPECT_TRUE(labels[1].startsWith(QStringLiteral("Capture d’écran ")) && labels[1].contains(QStringLiteral("2023")))
        << qPrintable(labels[1]);
    EXPECT_TRUE(rail->sources().value(QStringLiteral("shown")).toBool()) << "captures alone show the section";
    v.inputs.busy = false;
    rail->setModelValues(v);
    EXPECT_EQ(rail->captures().value(QStringLiteral("title")).toString(), QStringLiteral("Dernière capture de fenêtre"));

    rail->openLatestCapture();
    rail->openCapture(folder + QStringLiteral("/capture-1700000000000-a.png"));
    rail->openCapture(Sandbox::temp() + QStringLiteral("/elsewhere.png"));
    // latest.png and the dated capture open; the path outside the capture folder is revealed
    // instead, which accounts for the 2 and the 1.
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(revealed.size(), 1);

    // The same folder for a chat on an SSH host is not looked at.
    ChangeRailState remote(snapshots, services, path);
    remote.setModelValues(values(QStringLiteral("serveur")));
    remote.appeared();
    // An absence cannot be polled for, so this gives a stray folder read time to show itself
    // before the checks.
    QTest::qWait(50);
    EXPECT_EQ(remote.captureWatcher(), nullptr);
    EXPECT_FALSE(remote.captures().value(QStringLiteral("hasImage")).toBool());
    EXPECT_FALSE(remote.sources().value(QStringLiteral("shown")).toBool());
    remote.disappeared();
}

// Follows the height through its stages: −1 while no cap is set, 1 once there is a cap but no
// measurement, then the smaller of content and cap. The first measurement is not animated; later
// content changes are.
TEST_F(ChangeRailStateTest, CardHeight)
{
    EXPECT_EQ(rail->cardHeightValue(), -1);
    rail->contentHeightReported(300);
    EXPECT_EQ(rail->measuredContentHeight(), 0) << "no compact height: the container decides";
    rail->setCompactMaxHeight(500.0);
    EXPECT_EQ(rail->cardHeightValue(), 1);
    rail->contentHeightReported(300);
    EXPECT_EQ(rail->cardHeightValue(), 300);
    EXPECT_FALSE(rail->heightAnimated());
    rail->contentHeightReported(800);
    // min(800, 500) = 500. The 800 is remembered, so lowering the cap to 400 below gives 400
    // without a new report.
    EXPECT_EQ(rail->cardHeightValue(), 500);
    EXPECT_TRUE(rail->heightAnimated());
    // A resized window moves the cap at once, and its height change is announced as not animated
    // before the height itself.
    bool animatedWhenHeightChanged = true;
    // Reads the flag inside the signal, since whoever reacts to heightChanged decides there
    // whether to animate. Checking it after the call would miss a flag updated too late.
    QObject::connect(rail.get(), &ChangeRailState::heightChanged, [&] { animatedWhenHeightChanged = rail->heightAnimated(); });
    rail->setCompactMaxHeight(400.0);
    EXPECT_EQ(rail->cardHeightValue(), 400);
    EXPECT_FALSE(animatedWhenHeightChanged);
    rail->contentHeightReported(200);
    EXPECT_EQ(rail->cardHeightValue(), 200);
    EXPECT_TRUE(animatedWhenHeightChanged);
}
} // namespace
