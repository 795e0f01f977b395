/*
 * Checks the card of shared chats at three levels: its state object and list models alone, the
 * same state against the loopback server, and the QML card in a real window. A test hands the
 * state a list of chats, toggles one by id, then reads the chat and message models, the attachment
 * lists and the requests the server logged. Opening a chat starts an asynchronous fetch that ends
 * with attachmentsRefreshed, so spies are set up before the toggle. The window fixture extends the
 * server fixture and drives the same state with mouse clicks.
 */
#include "app/ZudevApp.h"
#include "settings/cloud/SharedAttachmentFixtures.h"
#include "settings/cloud/SharedChatsCard.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>

namespace {

CloudSharedMessage message(const QString& id, const QString& role, const QString& text)
{
    return CloudSharedMessage{id, role, text, Date{}, std::nullopt};
}

// Provider, project and host are the same for each chat made here, so two chats with the same id
// differ only by title and messages. The row tests expect this provider back.
CloudSharedChat chat(const QString& id, const QString& title, QList<CloudSharedMessage> messages = {})
{
    CloudSharedChat made;
    made.id = id;
    made.title = title;
    made.provider = QStringLiteral("Claude");
    made.projectName = QStringLiteral("zudev");
    made.hostName = QStringLiteral("poste-ana");
    made.messages = std::move(messages);
    return made;
}

// Reads through data() and the role, as a view does, so the order returned is the one a view would
// show.
QStringList rowIDs(const SharedChatsCardChats& model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.data(model.index(row), SharedChatsCardChats::ChatIDRole).toString();
    return ids;
}

QStringList labels(const SharedChatsCardMessages& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row), SharedChatsCardMessages::RoleLabelRole).toString();
    return result;
}

// The card over the loopback server: the page's client and cache, two shared chats, the first
// with a PDF and an image.
class SharedChatsCardServer : public SharedAttachmentServerTest {
protected:
    void SetUp() override
    {
        SharedAttachmentServerTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Both files go to the first chat. The second stays without attachments and serves as the
        // empty-list case.
        upload(pdfID, "Devis.pdf", "application/pdf", samplePDF());
        upload(imageID, "capture.png", "image/png", samplePNG(Qt::blue));
        card.setSharedChats({chat(chatID, "Plan de migration", {message("M1", "user", "Bonjour")}),
                             chat(otherChatID, "Revue du cache")});
        card.setAccount(api, cache);
    }

    // Matching the end of the path keeps file downloads out, since theirs goes on after
    // "/attachments/". The count runs from the start of the test.
    int listRequests(const QString& chat)
    {
        int count = 0;
        for (const QJsonValue& request : server.requests())
            if (request["method"] == "GET" && request["path"].toString().endsWith("chats/" + chat + "/attachments"))
                ++count;
        return count;
    }

    void toggleAndWait(const QString& chat)
    {
        // The spy must exist before the toggle, because the signal can be emitted inside that
        // call. The direction is also read first, since toggling changes the selection it is
        // compared with.
        QSignalSpy refreshed(&card, &SharedChatsCardState::attachmentsRefreshed);
        const bool expanding = card.selectedSharedChatID() != chat;
        card.toggle(chat);
        if (expanding) {
            // A request refused before it leaves answers at once.
            ASSERT_TRUE(!refreshed.isEmpty() || refreshed.wait(30000)) << "no answer to the list of " << qPrintable(chat);
        } else {
            // Closing must not fetch. There is no signal to wait for, so a short pause gives an
            // unwanted answer time to show up.
            QTest::qWait(100);
            EXPECT_EQ(refreshed.size(), 0);
        }
    }

    SharedChatsCardState card;
};

TEST_F(SharedChatsCardServer, ExpandingFetchesTheListAndCollapsingDoesNot)
{
    QSignalSpy failures(&card, &SharedChatsCardState::failed);
    // The request counts are running totals, not counts per step. The first chat is opened in
    // steps one and three, so its total goes 1, 1, 2 and stays at 2 while the other chat is opened
    // and closed.
    const struct Step {
        QString click;
        QString selected; // empty: none
        int requestsFirst;
        int requestsOther;
        bool attachmentsShown;
    } steps[] = {
        {chatID, chatID, 1, 0, true},
        {chatID, QString(), 1, 0, false},
        {chatID, chatID, 2, 0, true},       // every expansion asks again
        {otherChatID, otherChatID, 2, 1, false}, // the first one closes; an empty list shows no block
        {otherChatID, QString(), 2, 1, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE((step.click.left(4) + " → " + step.selected.left(4)).toStdString());
        toggleAndWait(step.click);
        EXPECT_EQ(card.selectedSharedChatID(), step.selected);
        EXPECT_EQ(listRequests(chatID), step.requestsFirst);
        EXPECT_EQ(listRequests(otherChatID), step.requestsOther);
        EXPECT_EQ(card.showsAttachments(), step.attachmentsShown);
        // Exactly the selected row may be expanded. With an empty selection no id matches, so both
        // rows must be closed.
        for (int row = 0; row < card.chats()->rowCount(); ++row) {
            const QModelIndex index = card.chats()->index(row);
            EXPECT_EQ(index.data(SharedChatsCardChats::ExpandedRole).toBool(),
                      index.data(SharedChatsCardChats::ChatIDRole).toString() == step.selected);
        }
    }
    EXPECT_EQ(failures.size(), 0);
    // No chat is open after the last step, yet the list of the first chat is still there: closing
    // hides the attachments without dropping them.
    ASSERT_EQ(card.sharedAttachments().value(chatID).size(), 2);
    EXPECT_TRUE(card.sharedAttachments().value(otherChatID).isEmpty());

    // Opened once more, because expandedAttachments() and messages() speak of the open chat.
    toggleAndWait(chatID);
    QStringList names;
    for (const QVariant& row : card.expandedAttachments()) names << row.toMap().value("name").toString();
    // Sorted so the test does not depend on the order of the server's list. The sort is
    // case-sensitive, which puts "Devis.pdf" before "capture.png".
    names.sort();
    EXPECT_EQ(names, (QStringList{"Devis.pdf", "capture.png"}));
    EXPECT_EQ(labels(*card.messages()), QStringList{"Vous"});
}

TEST_F(SharedChatsCardServer, AFailedFetchGoesToThePageErrorAndKeepsWhatWasShown)
{
    QSignalSpy failures(&card, &SharedChatsCardState::failed);
    // Opened and closed once, so a good list of two is already held when the next fetch fails.
    toggleAndWait(chatID);
    toggleAndWait(chatID);
    // The next opening meets this scripted answer. A failed fetch must emit attachmentsRefreshed
    // too, or toggleAndWait would run into its 30 second limit.
    server.script(QJsonObject{{"status", 500}});
    toggleAndWait(chatID);
    ASSERT_EQ(failures.size(), 1);
    // The expected text comes from the same function as the page's errors, so a change of wording
    // does not break the test.
    EXPECT_EQ(failures.at(0).at(0).toString(),
              cloudErrorDescription(std::make_exception_ptr(CloudAPIError::server(500))));
    EXPECT_EQ(card.selectedSharedChatID(), chatID) << "the chat stays open";
    EXPECT_EQ(card.sharedAttachments().value(chatID).size(), 2);
    EXPECT_EQ(card.expandedAttachments().size(), 2);
    EXPECT_EQ(card.messages()->rowCount(), 1);

    // Signed out meanwhile: the client's own failure, not a word of the card's.
    client->signOut();
    toggleAndWait(otherChatID);
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures.at(1).at(0).toString(),
              cloudErrorDescription(std::make_exception_ptr(CloudAPIError::notAuthenticated())));
}

TEST_F(SharedChatsCardServer, WithoutClientNothingIsAskedWithoutCacheNothingIsShown)
{
    QSignalSpy failures(&card, &SharedChatsCardState::failed);
    // With a client but no cache there is no access object. The list is still fetched and stored,
    // and only its display is withheld.
    card.setAccount(api, nullptr);
    EXPECT_EQ(card.access(), nullptr);
    toggleAndWait(chatID);
    EXPECT_EQ(card.sharedAttachments().value(chatID).size(), 2);
    EXPECT_FALSE(card.showsAttachments()) << "no cache: the rows could fetch nothing";

    card.setAccount(nullptr, nullptr);
    // Toggled directly instead of through toggleAndWait, which insists on a refresh signal. What
    // counts here is that no request reaches the server during the pause.
    card.toggle(otherChatID);
    QTest::qWait(200);
    EXPECT_EQ(card.selectedSharedChatID(), otherChatID) << "the chat opens all the same";
    EXPECT_EQ(listRequests(otherChatID), 0);
    EXPECT_EQ(failures.size(), 0);
}

TEST_F(SharedChatsCardServer, AnAnswerForAnAccountLeftMeanwhileIsDropped)
{
    // The answer is held back so the account can be left while the request is under way. Waiting
    // for one held request proves that it has reached the server; forgetting earlier would test a
    // different case.
    server.hold("/attachments", false);
    card.toggle(chatID);
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 30000));
    card.forgetAllAttachments();
    // Created after the forgetting, so it sees only what the late answer causes. Both the stored
    // lists and the signal must stay untouched.
    QSignalSpy refreshed(&card, &SharedChatsCardState::attachmentsRefreshed);
    server.release();
    QTest::qWait(500);
    EXPECT_TRUE(card.sharedAttachments().isEmpty());
    EXPECT_EQ(refreshed.size(), 0);
}

// Without a server: what the page's list does to the card.
TEST(SharedChatsCard, AChatThatLeavesTheListAndComesBack)
{
    SharedChatsCardState card;
    const CloudSharedChat first = chat("C-1", "Plan", {message("M1", "user", "Bonjour"), message("M2", "agent", "Salut")});
    const CloudSharedChat second = chat("C-2", "Revue");
    card.setSharedChats({first, second});
    // No account was set on this card, so opening a chat touches only the models and the
    // selection.
    card.toggle("C-1");
    EXPECT_EQ(card.messages()->rowCount(), 2);

    card.setSharedChats({second});
    // The list has already lost the chat here. Forgetting it must not clear the selection either,
    // since the id is what reopens the chat when it returns.
    card.forgetChats({"C-1"});
    EXPECT_EQ(rowIDs(*card.chats()), QStringList{"C-2"});
    EXPECT_EQ(card.messages()->rowCount(), 0);
    EXPECT_EQ(card.selectedSharedChatID(), "C-1") << "the selection holds the id";

    card.setSharedChats({first, second});
    // No second click was made: the chat comes back expanded and with its two messages because its
    // id still matches the selection.
    EXPECT_TRUE(card.chats()->index(0).data(SharedChatsCardChats::ExpandedRole).toBool());
    EXPECT_EQ(card.messages()->rowCount(), 2);
    EXPECT_FALSE(card.showsAttachments());
    EXPECT_TRUE(card.isEmpty() == false);
    card.setSharedChats({});
    EXPECT_TRUE(card.isEmpty());
    EXPECT_EQ(card.emptyText(), "Aucun chat partagé sur ce compte.");
}

TEST(SharedChatsCard, RowsAreKeptByIdAcrossNewLists)
{
    SharedChatsCardState card;
    // Fatal mode aborts the test as soon as the model breaks the rules of QAbstractItemModel, for
    // example with wrong row signals during a move.
    QAbstractItemModelTester tester(card.chats(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    card.setSharedChats({chat("A", "a"), chat("B", "b"), chat("C", "c")});
    // A persistent index follows its row through moves, insertions and removals, but a model reset
    // invalidates it. "A" is in each list below, so the index must stay valid to the end.
    const QPersistentModelIndex a(card.chats()->index(0));
    QSignalSpy resets(card.chats(), &QAbstractItemModel::modelReset);
    // Each list is applied on top of the one before, so a step can mix changes: going from C, A, B
    // to A, C removes B and also swaps the other two.
    const struct {
        const char* name;
        QStringList ids;
    } lists[] = {
        {"moved", {"C", "A", "B"}},
        {"removed", {"A", "C"}},
        {"inserted", {"D", "A", "C", "E"}},
        {"reversed", {"E", "C", "A", "D"}},
        {"duplicate", {"E", "E", "A"}},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        QList<CloudSharedChat> chats;
        for (const QString& id : list.ids) chats << chat(id, id.toLower());
        card.setSharedChats(chats);
        QStringList expected = list.ids;
        // A repeated id gives one row, at its first place: E, E, A is shown as E, A.
        expected.removeDuplicates();
        EXPECT_EQ(rowIDs(*card.chats()), expected);
        ASSERT_TRUE(a.isValid());
        EXPECT_EQ(a.data(SharedChatsCardChats::ChatIDRole).toString(), "A");
    }
    EXPECT_EQ(resets.size(), 0);

    QSignalSpy changed(card.chats(), &QAbstractItemModel::dataChanged);
    // The same two ids in the same order as already shown, and "e" is still the title of E. Only
    // the title of A differs, hence a single dataChanged.
    card.setSharedChats({chat("E", "e"), chat("A", "Nouveau titre")});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(a.data(SharedChatsCardChats::TitleRole).toString(), "Nouveau titre");
}

// Views that make only the rows in sight read rows by number and learn of a change once per list.
TEST(SharedChatsCard, RowsReadByNumberFollowTheListAndTheExpansion)
{
    SharedChatsCardState card;
    SharedChatsCardChats& chats = *card.chats();
    QSignalSpy revisions(&chats, &SharedChatsCardChats::revisionChanged);
    const auto list = [](const QStringList& ids) {
        QList<CloudSharedChat> made;
        for (const QString& id : ids) made << chat(id, "Titre " + id);
        return made;
    };
    // Each step starts from the state the previous one left. The expanded row is found by id: C
    // opens at row 2, moves to 0, then to 3, and the result is -1 once C has left the list.
    const struct {
        const char* name;
        QStringList ids;
        const char* toggle; // nullptr: no click
        int expandedRow;
        int revisions; // announcements of that step
    } steps[] = {
        {"first list", {"A", "B", "C", "D"}, nullptr, -1, 1},
        {"the same list again", {"A", "B", "C", "D"}, nullptr, -1, 0},
        {"a chat opened", {"A", "B", "C", "D"}, "C", 2, 1},
        {"the open chat moved", {"C", "A", "B", "D"}, nullptr, 0, 1},
        {"rows inserted and removed", {"E", "F", "A", "C"}, nullptr, 3, 1},
        {"the open chat left", {"E", "F", "A"}, nullptr, -1, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Cleared so that the count belongs to this step alone.
        revisions.clear();
        // Setting the list again before a toggle announces nothing when it is unchanged, so the
        // step that opens C counts just the announcement of the toggle. Several insertions and
        // removals in one list must also make only one.
        card.setSharedChats(list(step.ids));
        if (step.toggle) card.toggle(QString::fromLatin1(step.toggle));
        EXPECT_EQ(revisions.size(), step.revisions);
        EXPECT_EQ(chats.count(), step.ids.size());
        EXPECT_EQ(chats.expandedRow(), step.expandedRow);
        for (int row = 0; row < step.ids.size(); ++row) {
            const QVariantMap shown = chats.rowAt(row);
            EXPECT_EQ(shown["chatID"], step.ids[row]);
            EXPECT_EQ(shown["title"], "Titre " + step.ids[row]);
            EXPECT_EQ(shown["provider"], "Claude");
        }
        // One past the end and -1 both give an empty map, so a view may ask for a row that has
        // just gone.
        EXPECT_TRUE(chats.rowAt(int(step.ids.size())).isEmpty());
        EXPECT_TRUE(chats.rowAt(-1).isEmpty());
    }
}

TEST(SharedChatsCard, MessagesAreLabelledAndNewOnesAppended)
{
    SharedChatsCardState card;
    // The role is compared with its case: "User" is not "user", so M2 gets the provider's label
    // like the assistant's message.
    QList<CloudSharedMessage> messages{message("M1", "user", "Bonjour"), message("M2", "User", "Majuscule"),
                                       message("M3", "assistant", "Réponse")};
    card.setSharedChats({chat("C-1", "Plan", messages)});
    card.toggle("C-1");
    EXPECT_EQ(labels(*card.messages()), (QStringList{"Vous", "Claude", "Claude"}));

    // The spies start after the first fill, so they see only the update. One added message must
    // arrive as one insertion, without the reset that would make a view rebuild its rows.
    QSignalSpy resets(card.messages(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(card.messages(), &QAbstractItemModel::rowsInserted);
    messages << message("M4", "user", "Merci");
    card.setSharedChats({chat("C-1", "Plan", messages)});
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(card.messages()->rowCount(), 4);

    // The language applies to rows already in the model, with no new list or toggle. "Claude" is
    // the same in both languages.
    card.setLanguage("en");
    EXPECT_EQ(labels(*card.messages()), (QStringList{"You", "Claude", "Claude", "You"}));
    EXPECT_EQ(card.emptyText(), "No shared chat on this account.");
}

} // namespace

namespace {

// The card in a window framed as the cloud page's section, over the loopback server: a click
// opens a chat, its attachments come with an image thumbnail and a PDF row.
class SharedChatsCardWindow : public SharedChatsCardServer {
protected:
    void SetUp() override
    {
        SharedChatsCardServer::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Replaces the short list of the base fixture but keeps its two ids, so the uploaded files
        // and the account set there still belong to these chats.
        card.setSharedChats(
            {chat(chatID, "Migration du cache vers SQLite",
                  {message("M1", "user", "Peux-tu regarder pourquoi la migration échoue sur les bases anciennes ?"),
                   message("M2", "assistant",
                           "La colonne project_id manque dans les bases créées avant la version 3. J’ai ajouté une "
                           "migration additive qui la crée avec une valeur par défaut, puis relancé les tests."),
                   message("M3", "user", "Parfait. Ajoute un test qui part d’une base ancienne."),
                   message("M4", "assistant", "C’est fait : DatabaseMigrationTest ouvre une copie de la base v2.")}),
             chat(otherChatID, "Revue de la synchronisation cloud",
                  {message("N1", "user", "Relis le rapprochement des messages en attente.")}),
             chat("9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D", "Corriger le test du terminal sur ssh")});
        // Connected before the component is loaded, so warnings from creating the card are
        // collected as well.
        collectQmlWarnings(engine, warnings);
        QQmlComponent component(&engine);
        component.setData(R"(import QtQuick
import Zudev
Window {
    id: root
    property SharedChatsCardState cardState
    width: 760; height: 660; visible: true
    color: ZudevPalette.dark ? "#1e1e1e" : "#f3f3f3"
    Rectangle {
        x: 15; y: 15; width: 730; height: frame.implicitHeight + 34
        radius: 12; color: ZudevPalette.dark ? "#2c2c2c" : "white"; border.width: 1; border.color: "#14000000"
        Column {
            id: frame
            x: 17; y: 17; width: parent.width - 34; spacing: 12
            Row {
                spacing: 6
                SymbolImage { symbol: "cloud"; size: 13; color: ZudevPalette.textPrimary }
                Text { text: "Chats partagés"; font.pixelSize: 13; font.weight: Font.DemiBold; color: ZudevPalette.textPrimary }
            }
            SharedChatsCard { objectName: "card"; width: parent.width; cardState: root.cardState }
        }
    }
})",
                          QUrl(QStringLiteral("qrc:/test/Card.qml")));
        // The state is passed as an initial property, so the card has it by the time creation
        // completes. The fixture keeps ownership of the state object.
        root.reset(component.createWithInitialProperties({{"cardState", QVariant::fromValue(&card)}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        // The window goes first, while the state its bindings read and the server are still there.
        root.reset();
        SharedChatsCardServer::TearDown();
    }

    // Clicks where the item shows: a frame drawn first, so the rows were placed (a busy machine
    // can deliver the click before the first layout of the rows).
    void click(QQuickItem* item)
    {
        // The item must not be null. The spy is created before the update is requested, so the
        // frame cannot slip by between the two.
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        ASSERT_TRUE(drawn.wait(10000));
        // The position is worked out only after the frame, from the item's centre in scene
        // coordinates, which are those of the window's content.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    ZudevApp app{nullptr};
    QQmlEngine engine;
    QStringList warnings;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
};

TEST_F(SharedChatsCardWindow, AClickOpensAChatWithItsAttachmentsAndMessages)
{
    QQuickItem* first = byName(window->contentItem(), "sharedChatRow-" + chatID);
    ASSERT_TRUE(first);
    EXPECT_FALSE(byName(window->contentItem(), "sharedChatDetail"));

    // The click's own event pass can already bring the answer, so the spy is counted, not waited on.
    QSignalSpy refreshed(&card, &SharedChatsCardState::attachmentsRefreshed);
    click(first);
    EXPECT_EQ(card.selectedSharedChatID(), chatID);
    // The signal says the list has arrived; the items that show it may be created later, so they
    // are waited for separately.
    ASSERT_TRUE(waitUntil([&] { return refreshed.size() >= 1; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return byName(window->contentItem(), "sharedChatAttachments"); }));
    QQuickItem* thumbnail = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Looked up again on each try, since the row may not exist yet. "loaded" turns true
            // only after the image has been fetched and decoded, hence the long limit.
            thumbnail = byName(window->contentItem(), "sharedAttachmentThumbnail");
            return thumbnail && thumbnail->property("loaded").toBool();
        },
        30000))
        << "the image row draws its thumbnail";
    QQuickItem* messages = byName(window->contentItem(), "sharedChatMessages");
    ASSERT_TRUE(messages);
    // The message list has a height limit of 300, however long the chat is.
    EXPECT_LE(messages->height(), 300);
    QTest::qWait(100);

    // The macro is a string literal set by the build and is joined to the folder name at compile
    // time.
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grabWindow().save(folder + "/cloud-shared-chats-card.png"));

    // Another chat: the first closes; its empty list shows no attachments block.
    click(byName(window->contentItem(), "sharedChatRow-" + otherChatID));
    EXPECT_EQ(card.selectedSharedChatID(), otherChatID);
    // The spy still counts the first opening, so the second answer brings it to two.
    ASSERT_TRUE(waitUntil([&] { return refreshed.size() >= 2; }, 30000));
    QTest::qWait(50);
    EXPECT_FALSE(byName(window->contentItem(), "sharedChatAttachments"));
    // A click on the open chat closes it, and the whole detail block must leave the item tree.
    click(byName(window->contentItem(), "sharedChatRow-" + otherChatID));
    QTest::qWait(50);
    EXPECT_FALSE(byName(window->contentItem(), "sharedChatDetail"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

} // namespace
