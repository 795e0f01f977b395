/*
 * Checks the state object behind the navigation rail: which buttons are enabled or current, the
 * more menu, the profile popover with its account rows, and the usage read-outs fetched while that
 * popover is open. The fixture seeds a workspace, builds a model and gives the rail a fake usage
 * source that only records requests, so a test decides when and in what order answers arrive.
 * Tests change the selected chat, the popover or the language, then read the outcome from the
 * rail's getters and signals. Names, initials and account rows are tested apart, without that
 * fixture.
 */
#include "app/rail/PrimaryNavigationRail.h"
#include "state/AppModelFixture.h"

#include <QSignalSpy>
#include <QThreadPool>

namespace {
using Destination = PrimaryNavigationRailState::Destination;
using RowState = ProfileAccountsModel::RowState;

// Usage fetches that wait until the test answers them, in any order.
struct FakeUsage {
    struct Call {
        Account account;
        Host host;
        std::function<void(AccountUsageSnapshot)> done;
    };
    // Shared rather than held by value: the function from fetch() keeps its own pointer, so
    // requests made through the rail's copy show up here.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();

    // The returned function answers nothing itself; a request stays open until a test invokes its
    // done callback. The QObject context is ignored, so whether a late answer still counts is
    // decided behind that callback.
    PrimaryNavigationRailState::UsageFetch fetch() const
    {
        return [calls = calls](const Account& account, const Host& host, QObject*,
                               std::function<void(AccountUsageSnapshot)> done) {
            calls->append({account, host, std::move(done)});
        };
    }
    // Answers the latest call for the account with an available measure of `used` percent.
    void answer(const QString& accountID, qint64 used, std::optional<QString> unavailable = std::nullopt) const
    {
        // Runs from the newest call backwards, because switching machine or reopening the popover
        // asks again for the same account. The call stays in the list afterwards.
        for (auto call = calls->rbegin(); call != calls->rend(); ++call) {
            if (call->account.id != accountID) continue;
            // An unavailable text wins over the percentage. Otherwise there is one bucket with a
            // single window of 300 minutes and no reset time.
            AccountUsageState state =
                unavailable ? AccountUsageState::unavailable(*unavailable)
                            : AccountUsageState::available({AccountUsageBucket{
                                  "b", "Bucket", AccountUsageWindow{used, 300, std::nullopt}, std::nullopt}});
            // The snapshot names the host the request was made for, not the one shown now, so an
            // answer to an old request can be told apart. The fixed time is 15 January 2027, 08:00
            // UTC.
            call->done({accountID, call->host.id, Date{1'800'000'000.0}, state});
            return;
        }
        ADD_FAILURE() << "no fetch for " << qPrintable(accountID);
    }
    QStringList asked() const
    {
        QStringList pairs;
        for (const Call& call : *calls) pairs.append(call.account.id + u'@' + call.host.id);
        return pairs;
    }
};

// Flattens read-out lines into strings that compare in one step. A window line becomes
// label|remaining|reset, and an absent reset time leaves a trailing bar; other lines become
// kind:text.
QStringList texts(const QVariantList& lines)
{
    QStringList out;
    for (const QVariant& line : lines) {
        const QVariantMap map = line.toMap();
        const QString kind = map.value("kind").toString();
        if (kind == QLatin1String("window"))
            out.append(map.value("label").toString() + u'|' + map.value("remainingText").toString() + u'|'
                       + map.value("resetText").toString());
        else
            out.append(kind + u':' + map.value("text").toString());
    }
    return out;
}

class NavigationRailTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        seedWorkspace();
        makeModel();
        // The fake source, language and time zone are set before the model is attached, so nothing
        // the rail does on attaching can use its defaults. French and UTC fix the texts and clock
        // times compared below.
        rail.setUsageFetch(usage.fetch());
        rail.setAppLanguage(QStringLiteral("fr"));
        rail.setTimeZone(QStringLiteral("UTC"));
        rail.setModel(&model());
    }
    void TearDown() override
    {
        // The rail is a fixture member and lives longer than the model, so it must let go of the
        // model before destroyModel(). Work left in the global pool is waited for before the base
        // class takes down its own setup.
        rail.setModel(nullptr);
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    void select(const QString& threadID)
    {
        model().selectThread(threadID);
        // A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
        ASSERT_TRUE(waitForSelectionLoad());
    }
    // Finds the button by destination, so tests don't depend on button order. A destination
    // without a button gives an empty map, whose fields read as false.
    QVariantMap button(Destination destination) const
    {
        for (const QVariant& entry : rail.navigationButtons())
            if (entry.toMap().value("destination").toInt() == int(destination)) return entry.toMap();
        return {};
    }
    // Returns a copy of the model's account. An unknown id fails the test and yields a default
    // Account, so the caller can still run on.
    Account account(const QString& id)
    {
        for (const Account& candidate : model().accounts())
            if (candidate.id == id) return candidate;
        ADD_FAILURE() << "no account " << qPrintable(id);
        return {};
    }

    FakeUsage usage;
    PrimaryNavigationRailState rail;
};

// The case without a chat has to come first: selections carry over from case to case and none of
// them clears one.
TEST_F(NavigationRailTest, ButtonsAreEnabledWithAChatAndCurrentByTheWindowsDestination)
{
    const Destination buttons[] = {Destination::home, Destination::sharedChats, Destination::files, Destination::review,
                                   Destination::browser};
    const struct {
        const char* name;
        std::optional<QString> chat;
        Destination selection;
        std::optional<Destination> current;
    } cases[] = {
        {"no chat: the code pane's views are off", std::nullopt, Destination::home, Destination::home},
        {"a chat", "API-REFONTE", Destination::files, Destination::files},
        {"new chat has no button", "API-REFONTE", Destination::newChat, std::nullopt},
        {"search has no button", "API-REFONTE", Destination::search, std::nullopt},
        {"none", "API-REFONTE", Destination::none, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.chat) select(*c.chat);
        rail.setSelection(c.selection);
        for (Destination destination : buttons) {
            const bool needsChat = destination == Destination::files || destination == Destination::review
                                   || destination == Destination::browser;
            EXPECT_EQ(button(destination).value("enabled").toBool(), !needsChat || c.chat.has_value()) << c.name;
            // An empty optional equals no destination, so for newChat, search and none this
            // demands that none of the buttons is current.
            EXPECT_EQ(button(destination).value("current").toBool(), c.current == destination) << c.name;
        }
    }
}

TEST_F(NavigationRailTest, DisabledButtonsDoNothingAndMenuRowsCloseTheMenuFirst)
{
    QSignalSpy files(&rail, &PrimaryNavigationRailState::filesRequested);
    QSignalSpy home(&rail, &PrimaryNavigationRailState::homeRequested);
    rail.activate(Destination::files);
    rail.activate(Destination::home);
    EXPECT_EQ(files.size(), 0) << "no chat selected";
    EXPECT_EQ(home.size(), 1);

    // In the more menu, Destination::none is the value that leads to settings.
    const struct {
        Destination row;
        void (PrimaryNavigationRailState::*signal)();
    } rows[] = {
        {Destination::newChat, &PrimaryNavigationRailState::newChatRequested},
        {Destination::search, &PrimaryNavigationRailState::searchRequested},
        {Destination::none, &PrimaryNavigationRailState::settingsRequested},
    };
    for (const auto& r : rows) {
        rail.setShowingMore(true);
        bool closedFirst = false;
        // The slot runs during the emit and so sees whether the menu was already closed by then.
        // If the signal never comes, closedFirst stays false and the check fails too.
        const auto connection = QObject::connect(&rail, r.signal, &rail, [&] { closedFirst = !rail.showingMore(); });
        rail.chooseMore(r.row);
        // The lambda refers to closedFirst, which ends with this pass, so the connection has to go
        // first.
        QObject::disconnect(connection);
        EXPECT_TRUE(closedFirst) << int(r.row);
    }

    rail.setShowingProfile(true);
    // Created after the loop, so the settings signal sent by the menu row isn't counted and one is
    // expected.
    QSignalSpy settings(&rail, &PrimaryNavigationRailState::settingsRequested);
    rail.openSettingsFromProfile();
    EXPECT_FALSE(rail.showingProfile());
    EXPECT_EQ(settings.size(), 1);
}

// The dot belongs to home, not to the current button: once a message is sent, home keeps it even
// while shared chats is the selected destination.
TEST_F(NavigationRailTest, TheHomeDotShowsWhileAnyTurnRuns)
{
    EXPECT_FALSE(button(Destination::home).value("busyDot").toBool());
    ASSERT_TRUE(model().sendMessage(QStringLiteral("Travaille"), QStringLiteral("API-REFONTE"), false));
    rail.setSelection(Destination::sharedChats);
    EXPECT_TRUE(rail.busy());
    EXPECT_TRUE(button(Destination::home).value("busyDot").toBool()) << "whatever the destination";
    EXPECT_FALSE(button(Destination::sharedChats).value("busyDot").toBool());
}

TEST_F(NavigationRailTest, LabelsFollowTheLanguage)
{
    // The spy starts after SetUp has chosen French, so the single change counted is the switch to
    // English.
    QSignalSpy changed(&rail, &PrimaryNavigationRailState::changed);
    rail.setAppLanguage(QStringLiteral("en"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(button(Destination::home).value("title"), QStringLiteral("Home"));
    EXPECT_EQ(rail.moreRows().at(2).toMap().value("title"), QStringLiteral("Settings"));
    EXPECT_EQ(rail.machineName(), QStringLiteral("Ce Mac")) << "the seeded machine's own name";
    rail.setAppLanguage(QStringLiteral("zh-Hans"));
    EXPECT_EQ(button(Destination::sharedChats).value("title"), QStringLiteral("共享聊天"));
}

TEST(NavigationRailNames, InitialsAndDefaultName)
{
    // Initials come from the first two words, and tabs split words as spaces do, though an inner
    // tab stays in the name. They go by visible character: a joined emoji or a letter with a
    // combining accent counts as one. Upper-casing may lengthen them, as ß becomes SS and "ßen
    // ıris" gives SSI.
    const struct {
        QString fullName;
        QString name;
        QString initials;
    } cases[] = {
        {"alpha beta gamma", "alpha beta gamma", "AB"},
        {"éclair", "éclair", "É"},
        {"e\u0301clair", "e\u0301clair", "É"},
        {"  Ada\tLovelace \n", "Ada\tLovelace", "AL"},
        {"", "Profil Zudev", "PZ"},
        {" \t\n", "Profil Zudev", "PZ"},
        {"👩‍💻 dev", "👩‍💻 dev", "👩‍💻D"},
        {"ßen ıris", "ßen ıris", "SSI"},
    };
    for (const auto& c : cases) {
        const QString name = PrimaryNavigationRailState::profileName(c.fullName);
        EXPECT_EQ(name, c.name) << qPrintable(c.fullName);
        // Takes the cleaned name, so blank input passes through the default name and gives PZ. The
        // fallback Z below is reached by handing over an empty string directly.
        EXPECT_EQ(PrimaryNavigationRailState::profileInitials(name), c.initials) << qPrintable(c.fullName);
    }
    EXPECT_EQ(PrimaryNavigationRailState::profileInitials(QString()), QStringLiteral("Z"));
    EXPECT_FALSE(PrimaryNavigationRailState().profileName().isEmpty());
}

// Accounts go in as C1, R1, O1, R2 and must come out as R1, R2, C1, O1: grouped by provider, with
// the input order kept inside a group.
TEST(ProfileAccountRows, GroupsInProviderOrderAndTheFourRowStates)
{
    const Account claude{"C1", "Claude pro", Provider::claude, "/p", false};
    const Account ravev{"R1", "Ravev 1", Provider::ravev, "/p", false};
    const Account router{"O1", "Routeur", Provider::openrouter, "/p", false};
    const Account ravev2{"R2", "Ravev 2", Provider::ravev, "/p", false};
    const QList<Account> accounts{claude, ravev, router, ravev2};
    ChatThread chat;
    chat.id = "T";
    chat.accountID = "R1";
    // This chat's account is not in the list, so there is no provider to switch within and every
    // row must look as it does without a chat.
    ChatThread orphan = chat;
    orphan.accountID = "GONE";

    const struct {
        const char* name;
        std::optional<ChatThread> chat;
        bool busy;
        QList<RowState> states; // R1, R2, C1, O1
    } cases[] = {
        {"no chat", std::nullopt, false, {RowState::unavailable, RowState::unavailable, RowState::unavailable, RowState::unavailable}},
        {"chat account removed", orphan, false, {RowState::unavailable, RowState::unavailable, RowState::unavailable, RowState::unavailable}},
        {"idle chat", chat, false, {RowState::current, RowState::switchable, RowState::unavailable, RowState::unavailable}},
        {"busy chat", chat, true, {RowState::current, RowState::busy, RowState::unavailable, RowState::unavailable}},
    };
    for (const auto& c : cases) {
        const QList<ProfileAccountsModel::Row> rows = ProfileAccountsModel::rows(accounts, c.chat, c.busy, {}, "fr");
        QStringList shape;
        QList<RowState> states;
        for (const auto& row : rows) {
            // Headings are marked with # and accounts appear by id, so one comparison covers both
            // the order and the place of each heading.
            shape.append(row.kind == ProfileAccountsModel::Row::Kind::group ? "#" + row.title : row.accountID);
            if (row.kind == ProfileAccountsModel::Row::Kind::account) states.append(row.state);
        }
        EXPECT_EQ(shape, QStringList({"#Ravev", "R1", "R2", "#Claude", "C1", "#OpenRouter", "O1"})) << c.name;
        EXPECT_EQ(states, c.states) << c.name;
    }

    // Busy and switchable share a marker, and busy and unavailable share a phrase, so neither text
    // alone tells the state. Only switchable may be chosen, and only current is highlighted.
    const struct {
        RowState state;
        const Account& account;
        QString tooltip;
        QString phrase;
        QString marker;
        bool highlighted;
    } looks[] = {
        {RowState::unavailable, claude, "Les comptes Claude restent dans leurs chats", "compte indisponible pour ce chat", "", false},
        {RowState::current, ravev, "Compte utilisé pour ce chat", "compte actif", "checkmark", true},
        {RowState::busy, ravev2, "Changement disponible après la réponse", "compte indisponible pour ce chat",
         "arrow.left.arrow.right", false},
        {RowState::switchable, ravev2, "Utiliser Ravev 2 pour les prochains messages de ce chat", "changer de compte",
         "arrow.left.arrow.right", false},
    };
    ProfileAccountsModel model;
    for (const auto& look : looks) {
        EXPECT_EQ(ProfileAccountsModel::tooltip(look.state, look.account), look.tooltip);
        EXPECT_EQ(ProfileAccountsModel::statePhrase(look.state), look.phrase);
        ProfileAccountsModel::Row row;
        row.accountID = look.account.id;
        row.state = look.state;
        // The model holds just this row, so index 0 is the account under test, without a heading
        // before it.
        model.setRows({row});
        EXPECT_EQ(model.index(0).data(ProfileAccountsModel::MarkerRole).toString(), look.marker);
        EXPECT_EQ(model.index(0).data(ProfileAccountsModel::HighlightedRole).toBool(), look.highlighted);
        EXPECT_EQ(model.index(0).data(ProfileAccountsModel::CanSwitchRole).toBool(), look.state == RowState::switchable);
    }

    // With no accounts there is one placeholder row and no heading, even though the chat names an
    // account.
    const QList<ProfileAccountsModel::Row> none = ProfileAccountsModel::rows({}, chat, false, {}, "fr");
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].kind, ProfileAccountsModel::Row::Kind::empty);
    EXPECT_EQ(none[0].title, QStringLiteral("Aucun compte ajouté"));
    const QList<ProfileAccountsModel::Row> claudeOnly = ProfileAccountsModel::rows({claude}, chat, false, {}, "fr");
    // The two rows are a heading and its account; providers without accounts get no heading.
    EXPECT_EQ(claudeOnly.size(), 2) << "one group only";
}

TEST_F(NavigationRailTest, TheChatSectionAndASwitchThatLeavesThePopoverOpen)
{
    EXPECT_FALSE(rail.showsChatSection());
    select(QStringLiteral("API-TESTS"));
    rail.setShowingProfile(true);
    EXPECT_TRUE(rail.showsChatSection());
    EXPECT_EQ(rail.chatProviderName(), QStringLiteral("Claude"));
    EXPECT_EQ(rail.chatAccountName(), QStringLiteral("Claude test"));
    EXPECT_EQ(rail.machineName(), QStringLiteral("Local"));

    // Searches afresh on each call, since a switch changes the rows. The position counts headings
    // too, because chooseAccount() takes an index into allRows().
    const auto rowOf = [&](const QString& accountID) {
        const auto& rows = rail.accounts()->allRows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].accountID == accountID) return int(i);
        return -1;
    };
    // This accountID is the fixture's member; inside rowOf the parameter of the same name hides
    // it.
    rail.chooseAccount(rowOf(accountID));
    EXPECT_EQ(model().selectedThread()->accountID, claudeAccountID) << "another provider: nothing happens";
    rail.chooseAccount(rowOf(secondClaudeAccountID));
    EXPECT_EQ(model().selectedThread()->accountID, secondClaudeAccountID);
    EXPECT_TRUE(rail.showingProfile());
    EXPECT_EQ(rail.accounts()->allRows()[rowOf(secondClaudeAccountID)].state, RowState::current);
    EXPECT_EQ(rail.accounts()->allRows()[rowOf(claudeAccountID)].state, RowState::switchable);
    // Reads the chats through a new Database object, which shows that the switch was stored and
    // not only held by the model.
    for (const ChatThread& stored : Database(Database::defaultPath(), true).threads())
        if (stored.id == QLatin1String("API-TESTS")) EXPECT_EQ(stored.accountID, secondClaudeAccountID);
}

TEST_F(NavigationRailTest, UsageIsFetchedWhileOpenAndKeptOnlyForTheSameMachine)
{
    select(QStringLiteral("API-REFONTE"));
    EXPECT_TRUE(usage.calls->isEmpty()) << "nothing while closed";
    rail.setShowingProfile(true);
    // Opening asks once for each account, paired with the machine of the selected chat.
    const QStringList all{accountID + "@" + hostID, claudeAccountID + "@" + hostID, secondClaudeAccountID + "@" + hostID,
                          openRouterAccountID + "@" + hostID};
    for (const QString& pair : all) EXPECT_TRUE(usage.asked().contains(pair)) << qPrintable(pair);
    const Account ravev = account(accountID);
    EXPECT_EQ(texts(rail.usageDetails(ravev)), QStringList{"message:Lecture de la consommation…"});

    // Answers in any order; each lands on its own account.
    usage.answer(openRouterAccountID, 0, QStringLiteral("La consommation OpenRouter n’est pas encore affichée ici."));
    usage.answer(accountID, 40);
    // 40 percent used leaves 60, 300 minutes read as 5 h, and the last part is empty because the
    // window has no reset time.
    EXPECT_EQ(texts(rail.usageDetails(ravev)), QStringList{"5 h|60 % restants|"});
    EXPECT_EQ(texts(rail.usageDetails(account(openRouterAccountID))),
              QStringList{"message:La consommation OpenRouter n’est pas encore affichée ici."});

    // Another machine: the read-outs empty and refill; answers for the old machine are dropped.
    usage.calls->clear();
    select(QStringLiteral("DOCS"));
    EXPECT_EQ(texts(rail.usageDetails(ravev)), QStringList{"message:Lecture de la consommation…"});
    // Must be a copy, as the list is cleared before this callback is used.
    const auto stale = usage.calls->first();
    EXPECT_EQ(stale.host.id, remoteHostID);
    usage.calls->clear();
    select(QStringLiteral("API-REFONTE"));
    // The account exists but the host is the remote one, while the rail is back on the first
    // machine. Requests for that machine are still open, so an entry could come only from this
    // stale answer.
    stale.done({stale.account.id, remoteHostID, Date{1'800'000'000.0}, AccountUsageState::available({})});
    EXPECT_FALSE(rail.usageByAccountID().contains(stale.account.id));

    // Closing keeps what arrived and drops what comes after; opening again empties and refetches.
    usage.answer(accountID, 10);
    rail.setShowingProfile(false);
    usage.answer(claudeAccountID, 50);
    EXPECT_TRUE(rail.usageByAccountID().contains(accountID));
    EXPECT_FALSE(rail.usageByAccountID().contains(claudeAccountID));
    usage.calls->clear();
    rail.setShowingProfile(true);
    EXPECT_TRUE(rail.usageByAccountID().isEmpty());
    EXPECT_EQ(usage.calls->size(), model().accounts().size());
}

TEST_F(NavigationRailTest, UsageNotificationsRefetchOneAccountOfTheShownMachine)
{
    select(QStringLiteral("API-TESTS"));
    rail.setShowingProfile(true);
    usage.answer(claudeAccountID, 20);
    usage.calls->clear();
    // A refetch needs a known account and the shown machine's id. Each of the last four cases
    // breaks one of these conditions.
    const struct {
        const char* name;
        QString accountID;
        QString hostID;
        int fetches;
    } cases[] = {
        {"the shown machine", claudeAccountID, hostID, 1},
        {"another machine", claudeAccountID, remoteHostID, 0},
        {"an unknown account", "NOPE", hostID, 0},
        {"empty account id", "", hostID, 0},
        {"empty machine id", claudeAccountID, "", 0},
    };
    for (const auto& c : cases) {
        usage.calls->clear();
        // Emitted by hand in the model's place. The count is read straight after, so the refetch
        // has to start during the emit.
        Q_EMIT model().accountUsageUpdated(c.accountID, c.hostID);
        EXPECT_EQ(usage.calls->size(), c.fetches) << c.name;
    }
    EXPECT_TRUE(rail.usageByAccountID().contains(claudeAccountID)) << "the earlier read-out stays until the new one";
    rail.setShowingProfile(false);
    usage.calls->clear();
    Q_EMIT model().accountUsageUpdated(claudeAccountID, hostID);
    EXPECT_TRUE(usage.calls->isEmpty()) << "ignored while closed";
}

TEST_F(NavigationRailTest, ReadOutLinesLabelsClampAndTint)
{
    select(QStringLiteral("API-TESTS"));
    rail.setShowingProfile(true);
    // Like FakeUsage::answer() but passes on any state, which allows several buckets, odd
    // percentages and reset times. The answer is always for hostID, the machine of the selected
    // chat.
    const auto give = [&](const QString& id, AccountUsageState state) {
        for (auto call = usage.calls->rbegin(); call != usage.calls->rend(); ++call) {
            if (call->account.id != id) continue;
            call->done({id, hostID, Date{1'800'000'000.0}, state});
            return;
        }
    };
    // The reset lies 3600 seconds after the measure, hence 09:00 against 08:00. Used shares of -5
    // and 150 are clamped to 100 and 0 left, and 10080 minutes are 7 days, shown as "7 j".
    const AccountUsageWindow reset{-5, 300, Date{1'800'003'600.0}};
    give(claudeAccountID,
         AccountUsageState::available({AccountUsageBucket{"claude", "Claude", reset, AccountUsageWindow{150, 10080, {}}}}));
    EXPECT_EQ(texts(rail.usageDetails(account(claudeAccountID))),
              (QStringList{"5 h|100 % restants|Réinitialisation 15 janv. 2027, 09:00",
                           "7 j|0 % restants|", "measure:Dernière mesure 15 janv. 2027, 08:00"}));
    // The bucket without windows adds no line. The one with only a second window has no duration
    // to show, so its name serves as the label.
    give(accountID, AccountUsageState::available(
                        {AccountUsageBucket{"ravev", "ravev", AccountUsageWindow{10, 60, {}}, std::nullopt},
                         AccountUsageBucket{"x", "Codex", std::nullopt, AccountUsageWindow{20, std::nullopt, {}}},
                         AccountUsageBucket{"empty", "Vide", std::nullopt, std::nullopt}}));
    EXPECT_EQ(texts(rail.usageDetails(account(accountID))),
              (QStringList{"Utilisation|90 % restants|", "Codex|80 % restants|"}))
        << "no measure line for Ravev; a bucket with only a secondary window shows it";
    // Available with no buckets still counts as an answer: the loading message gives way to the
    // time of the measure.
    give(secondClaudeAccountID, AccountUsageState::available({}));
    EXPECT_EQ(texts(rail.usageDetails(account(secondClaudeAccountID))),
              QStringList{"measure:Dernière mesure 15 janv. 2027, 08:00"});

    // The share left is 100 minus the share used, held between 0 and 100.
    const struct {
        qint64 used;
        int remaining;
    } clamps[] = {{-5, 100}, {0, 100}, {73, 27}, {100, 0}, {150, 0}};
    for (const auto& c : clamps) EXPECT_EQ(PrimaryNavigationRailState::remainingShare(c.used), c.remaining) << c.used;

    const QColor blue = QColor::fromRgb(0, 122, 214);
    const QColor orange = QColor::fromRgb(0xFF, 0x98, 0x00);
    // The values sit on both sides of each limit: 25 is blue and 24 orange, 10 is orange and 9
    // red. Only the red differs between dark and light.
    const struct {
        int remaining;
        QColor dark;
        QColor light;
    } tints[] = {
        {100, blue, blue},
        {25, blue, blue},
        {24, orange, orange},
        {10, orange, orange},
        {9, QColor::fromRgb(255, 103, 100), QColor::fromRgb(224, 46, 42)},
        {0, QColor::fromRgb(255, 103, 100), QColor::fromRgb(224, 46, 42)},
    };
    for (const auto& t : tints) {
        EXPECT_EQ(PrimaryNavigationRailState::usageTint(t.remaining, true), t.dark) << t.remaining;
        EXPECT_EQ(PrimaryNavigationRailState::usageTint(t.remaining, false), t.light) << t.remaining;
    }
}
} // namespace
