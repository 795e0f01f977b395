/*
 * Checks how the store writes, orders, pages and deletes chats and messages, along with the
 * attachments, checkpoints, drafts and other rows tied to them. The tests go through the store,
 * and open a RawConnection on the same database file to insert rows the store's own calls would
 * not produce here, or to see exact column contents. Messages are read by creation time and then
 * by id, and the paging, heads and background tests all build on that order. Compacted rows come
 * from the helpers at the top, because an ordinary save writes plain text.
 */
#include "model/archive/ArchivedTextCodec.h"
#include "model/archive/Lzfse.h"
#include "model/StoreFixture.h"

#include "model/ZudevError.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// Reduces messages to their ids, so that a failed comparison shows the order at a glance.
QStringList idsOf(const QList<ChatMessage>& messages)
{
    QStringList ids;
    for (const ChatMessage& message : messages) ids.append(message.id);
    return ids;
}

QString compressed(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const auto out = lzfse::encode(reinterpret_cast<const std::uint8_t*>(utf8.constData()), std::size_t(utf8.size()));
    // Base64 is plain ASCII without quotes or percent signs, so it goes through Latin-1 unchanged,
    // can stand in a quoted SQL literal and cannot be taken for a placeholder when later arguments
    // are filled in.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())).toBase64());
}

// An assistant message as a compaction pass leaves it: its text compressed, its length kept.
QString compactedMessageInsert(const char* id, const char* threadID, const QString& text, int createdAt)
{
    // The three strings are replaced in a single pass, then the time fills %4 and the length %5.
    // That length counts the UTF-8 bytes of the uncompressed text, so "é" counts as two.
    return QStringLiteral("INSERT INTO messages (id,thread_id,role,text,created_at,text_encoding,text_original_length) "
                          "VALUES ('%1','%2','assistant','%3',%4,'lzfse-v1',%5)")
        .arg(QLatin1String(id), QLatin1String(threadID), compressed(text))
        .arg(createdAt)
        .arg(text.toUtf8().size());
}
} // namespace

TEST_F(StoreTest, ChatUpsertKeepsCreationTimeAndTakesEverythingElse)
{
    ChatThread chat = thread(QStringLiteral("T"));
    // The optional fields are filled here and left unset in the second save, which shows that an
    // update clears them instead of keeping old values.
    chat.archivedAt = Date{1'800'000'100.5};
    chat.model = QStringLiteral("gpt");
    chat.reasoningEffort = QStringLiteral("high");
    chat.sourceDirectory = QStringLiteral("/home/me/source");
    chat.worktreeBranch = QStringLiteral("zudev/branch");
    chat.isPinned = true;
    chat.isReady = true;
    store->save(chat);
    EXPECT_EQ(store->threads(), QList<ChatThread>{chat});

    ChatThread again = thread(QStringLiteral("T"), 1'800'000'500.0);
    // An attempt to change the creation time, which the update has to ignore.
    again.createdAt = Date{5.0};
    again.title = QStringLiteral("Renommé");
    store->save(again);
    ChatThread expected = again;
    expected.createdAt = chat.createdAt;
    EXPECT_EQ(store->threads(), QList<ChatThread>{expected}) << "archived_at and the other optionals are cleared";

    store->save(thread(QStringLiteral("NEWER"), 1'800'000'900.0));
    store->save(thread(QStringLiteral("OLDER"), 1'700'000'000.0));
    QStringList order;
    for (const ChatThread& each : store->threads()) order.append(each.id);
    // Chats come with the latest activity first: NEWER was given a time 400 seconds after T's, and
    // OLDER one far before it.
    EXPECT_EQ(order, (QStringList{"NEWER", "T", "OLDER"}));

    // What repeats from chat to chat is read once and shared; another value stays its own.
    ChatThread elsewhere = thread(QStringLiteral("ELSEWHERE"), 1'600'000'000.0);
    elsewhere.workDirectory = QStringLiteral("/home/me/autre");
    store->save(elsewhere);
    const QList<ChatThread> read = store->threads();
    ASSERT_EQ(read.size(), 4);
    // Compares addresses, not contents: two QStrings have the same data pointer when they share
    // one buffer. Indexes 0 to 3 are NEWER, T, OLDER and ELSEWHERE.
    EXPECT_EQ(read[0].workDirectory.constData(), read[2].workDirectory.constData());
    EXPECT_EQ(read[0].accountID.constData(), read[2].accountID.constData());
    EXPECT_EQ(read[0].hostID.constData(), read[1].hostID.constData());
    EXPECT_EQ(read[3].workDirectory, QStringLiteral("/home/me/autre"));
    EXPECT_EQ(read[3].accountID, read[0].accountID);
}

TEST_F(StoreTest, PagesFollowTheTimeAndIdCursor)
{
    savedThread(QStringLiteral("T"));
    savedThread(QStringLiteral("U"));
    // A and B share one time; the id breaks the tie.
    for (const ChatMessage& each : {message("M1", "T", 10), message("M2", "T", 20), message("B", "T", 30),
                                    message("A", "T", 30), message("M5", "T", 40), message("X", "U", 35)})
        store->save(each);
    // Dereferences the result directly, so it must be called with an id that is stored.
    const auto byID = [&](const char* id) { return *store->message(QLatin1String(id)); };

    struct Case {
        const char* name;
        std::function<QList<ChatMessage>()> call;
        QStringList expected;
    };
    // Pages are cut from the newest end but listed from oldest to newest: the recent three of M1,
    // M2, A, B, M5 are A, B, M5. An older page likewise holds the messages nearest to its cursor,
    // so two before M5 gives A, B and not M1, M2.
    const Case cases[] = {
        {"whole chat", [&] { return store->messages("T"); }, {"M1", "M2", "A", "B", "M5"}},
        {"recent 3 of 5", [&] { return store->recentMessages("T", 3); }, {"A", "B", "M5"}},
        {"recent 0", [&] { return store->recentMessages("T", 0); }, {}},
        {"recent more than there are", [&] { return store->recentMessages("T", 80); }, {"M1", "M2", "A", "B", "M5"}},
        {"recent 3 of several chats, this one",
         [&] { return store->recentMessagesByChat({"U", "T", "NONE"}, 3).value("T"); }, {"A", "B", "M5"}},
        {"recent 3 of several chats, that one",
         [&] { return store->recentMessagesByChat({"U", "T", "NONE"}, 3).value("U"); }, {"X"}},
        {"older than the greater id of a tie", [&] { return store->olderMessages("T", byID("B"), 10); }, {"M1", "M2", "A"}},
        {"older than the smaller id of a tie", [&] { return store->olderMessages("T", byID("A"), 10); }, {"M1", "M2"}},
        {"older page is the nearest", [&] { return store->olderMessages("T", byID("M5"), 2); }, {"A", "B"}},
        {"older than the oldest", [&] { return store->olderMessages("T", byID("M1"), 10); }, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(idsOf(c.call()), c.expected) << c.name;

    // Walking forward has to pass through the tie at time 30, from A to B, without skipping or
    // repeating one. The null entry stands for a last message with nothing after it.
    const std::pair<const char*, const char*> following[] = {{"M2", "A"}, {"A", "B"}, {"B", "M5"}, {"M5", nullptr}};
    for (const auto& [from, next] : following) {
        const std::optional<ChatMessage> found = store->messageFollowing(byID(from));
        EXPECT_EQ(found ? found->id : QString(), next ? QLatin1String(next) : QLatin1String()) << from;
    }

    // A chat with no messages has no key at all, so callers have to allow for its absence instead
    // of expecting an empty list.
    EXPECT_FALSE(store->recentMessagesByChat({"U", "T", "NONE"}, 3).contains("NONE")) << "a chat without messages";
    EXPECT_EQ(store->messageCount("T"), 5);
    EXPECT_EQ(store->messageCount("NONE"), 0);
    EXPECT_FALSE(store->message("NONE"));
}

TEST_F(StoreTest, MessageHeadsMatchTheRecentMessages)
{
    const QString assistant = QStringLiteral("assistant");
    struct Shape {
        const char* chat;
        QList<ChatMessage> messages;
    };
    // The shapes cover an empty chat, a last message from either role, and ties won by either
    // role.
    const Shape shapes[] = {
        {"EMPTY", {}},
        {"USER-LAST", {message("U1", "USER-LAST", 10), message("A1", "USER-LAST", 20, assistant), message("U2", "USER-LAST", 30)}},
        {"ANSWERED", {message("U3", "ANSWERED", 10), message("A3", "ANSWERED", 20, assistant)}},
        // Message ids are unique across chats. Same time: the greater id is the newer, whatever the insertion order.
        {"TIE", {message("Z", "TIE", 10, assistant), message("B", "TIE", 30), message("C", "TIE", 30, assistant)}},
        {"TIE-USER", {message("C2", "TIE-USER", 30, assistant), message("D2", "TIE-USER", 30)}},
    };
    for (const Shape& shape : shapes) {
        savedThread(QLatin1String(shape.chat));
        for (const ChatMessage& each : shape.messages) store->save(each);
    }
    // A compacted answer: its heads are read without decoding it.
    savedThread(QStringLiteral("COMPACTED"));
    store->save(message("Q", "COMPACTED", 10));
    const QString text = QStringLiteral("Réponse archivée. ").repeated(40);
    RawConnection raw(path);
    // Inserted directly because saving through the store would write the text as plain.
    ASSERT_TRUE(raw.exec(compactedMessageInsert("R", "COMPACTED", text, 20)));

    // Builds the expected heads from the full messages, so both calls have to agree on content,
    // order and limit.
    const auto headsOf = [](const QList<ChatMessage>& messages) {
        QList<MessageHead> heads;
        for (const ChatMessage& message : messages) heads.append({message.id, message.role});
        return heads;
    };
    // NONE is never saved, so an unknown chat is covered too; a limit of 80 is more than any of
    // these chats holds.
    for (const char* chat : {"EMPTY", "USER-LAST", "ANSWERED", "TIE", "TIE-USER", "COMPACTED", "NONE"}) {
        for (const qint64 limit : {0, 1, 2, 80})
            EXPECT_EQ(store->recentMessageHeads(QLatin1String(chat), limit),
                      headsOf(store->recentMessages(QLatin1String(chat), limit)))
                << chat << " limit " << limit;
    }
    // The loop above would also pass if both calls were wrong in the same way, so the newest heads
    // are stated outright. In TIE, B and C share time 30 and C wins as the greater id.
    const std::pair<const char*, MessageHead> newest[] = {{"USER-LAST", {"U2", "user"}},
                                                          {"ANSWERED", {"A3", "assistant"}},
                                                          {"TIE", {"C", "assistant"}},
                                                          {"TIE-USER", {"D2", "user"}},
                                                          {"COMPACTED", {"R", "assistant"}}};
    for (const auto& [chat, head] : newest)
        EXPECT_EQ(store->recentMessageHeads(QLatin1String(chat), 1), QList<MessageHead>{head}) << chat;
}

TEST_F(StoreTest, AttachmentsOfManyMessagesComeInSlices)
{
    savedThread(QStringLiteral("T"));
    QStringList ids;
    QList<ChatAttachment> expectedFirst;
    // Enough messages to go one past a slice of 400, so the results of two queries have to be
    // merged.
    for (int i = 0; i < 401; ++i) {
        // Padded to three digits, so the ids run from M000 to M400 and sort as text in the same
        // order as the numbers.
        const QString id = QStringLiteral("M%1").arg(i, 3, 10, QLatin1Char('0'));
        store->save(message(id, QStringLiteral("T"), i));
        store->save(attachment(QStringLiteral("A") + id, id, QStringLiteral("T")));
        ids.append(id);
    }
    // A second attachment of the first message, stored last, comes last in its list.
    const ChatAttachment late = attachment(QStringLiteral("0-late"), QStringLiteral("M000"), QStringLiteral("T"));
    store->save(late);
    ids.append(QStringLiteral("NO-ATTACHMENT"));

    const auto byMessage = store->attachments(ids);
    // 402 ids are asked for, and the one without attachments gets no entry.
    EXPECT_EQ(byMessage.size(), 401);
    EXPECT_EQ(byMessage.value(QStringLiteral("M000")),
              (QList<ChatAttachment>{attachment(QStringLiteral("AM000"), QStringLiteral("M000"), QStringLiteral("T")), late}));
    EXPECT_EQ(byMessage.value(QStringLiteral("M400")).size(), 1) << "the 401st id is in the second slice";
    EXPECT_FALSE(byMessage.contains(QStringLiteral("NO-ATTACHMENT")));
    // The explicit QStringList picks the overload that takes message ids; a plain string would be
    // read as a thread id.
    EXPECT_TRUE(store->attachments(QStringList{}).isEmpty());
}

// A message has to be updated in place. Were its row deleted and inserted again, the rows that
// depend on it could go with the old one, so each kind is set up first and looked for after the
// second save.
TEST_F(StoreTest, ResavingAMessageKeepsWhatHangsOffIt)
{
    savedThread(QStringLiteral("T"));
    ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    TurnCheckpoint checkpoint;
    checkpoint.messageID = sent.id;
    checkpoint.threadID = sent.threadID;
    checkpoint.timelineEvents = {{"E", ActivityTimelineEvent::Kind::tool, "Exécute : ls", {}, {}, Date{11}, false, {}}};
    store->saveUserTurn(sent, {attachment(QStringLiteral("A"), sent.id, sent.threadID)}, {}, checkpoint, false);
    store->save(changes(sent.id, sent.threadID, 12));
    RawConnection raw(path);
    // The team row names both the chat and message M, so it too would be at risk if the message
    // row were replaced.
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO agent_teams VALUES ('TEAM','T','M','Équipe','Pourquoi',13)")));

    sent.text = QStringLiteral("Texte corrigé");
    store->save(sent);

    EXPECT_EQ(store->message(sent.id), sent);
    EXPECT_EQ(store->attachments(QStringLiteral("T")).size(), 1);
    EXPECT_TRUE(store->turnCheckpoint(sent.id));
    EXPECT_EQ(store->turnCheckpoint(sent.id)->timelineEvents.size(), 1);
    EXPECT_TRUE(store->latestTurnChanges(QStringLiteral("T")));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM agent_teams")), QStringLiteral("1"));
    // Goes through the path lookup, which must still find the attachment in use after the save.
    EXPECT_TRUE(store->isAttachmentPathReferenced(QStringLiteral("/files/A.png")));
}

TEST_F(StoreTest, CompactedMessagesReadAsPlainAndResaveAsPlain)
{
    savedThread(QStringLiteral("T"));
    const QString text = QStringLiteral("Une longue réponse archivée. ").repeated(50);
    RawConnection raw(path);
    ASSERT_TRUE(raw.exec(compactedMessageInsert("M", "T", text, 10)));

    const ChatMessage read = *store->message(QStringLiteral("M"));
    // Both the single read and the list read have to decode the text, so callers never meet the
    // compressed form.
    EXPECT_EQ(read.text, text);
    EXPECT_EQ(store->recentMessages(QStringLiteral("T"), 1).first().text, text);

    store->save(read);
    // Saving must reset the encoding and length along with the text; a leftover lzfse-v1 marker
    // would have the next read try to decode plain text.
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT text,text_encoding,text_original_length FROM messages")),
              (QList<QStringList>{{text, "plain", "0"}}));
}

TEST_F(StoreTest, TextsWithNULAndByteCountsAbove2GiBRoundTrip)
{
    ChatThread chat = thread(QStringLiteral("T"));
    // Code that treats the text as a C string would stop at the NUL and keep just "avant".
    chat.title = QStringLiteral("avant") + QChar(u'\0') + QStringLiteral("après");
    store->save(chat);
    ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    sent.text = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    // 3 GiB is 3,221,225,472, beyond the 2,147,483,647 a signed 32-bit integer can hold. The LL
    // suffix keeps the multiplication itself in 64 bits. No such file is needed, since just the
    // number is stored.
    const ChatAttachment big = attachment(QStringLiteral("A"), sent.id, sent.threadID, 3LL * 1024 * 1024 * 1024);
    store->saveAssistantMessage(sent, {big});

    EXPECT_EQ(store->threads().first().title, chat.title);
    EXPECT_EQ(store->message(sent.id)->text, sent.text);
    EXPECT_EQ(store->attachments(QStringLiteral("T")), QList<ChatAttachment>{big});
}

// Texts are bound from UTF-8 kept beside the statement until it runs: an empty text is stored as
// empty text (never NULL), and every form reads back as it was, through both message writes.
TEST_F(StoreTest, MessageTextsReadBackWhateverTheirForm)
{
    savedThread(QStringLiteral("T"));
    QString large;
    // Grows until the string has 1,048,576 UTF-16 units. The accents and emoji make its UTF-8 form
    // longer still, so a length taken from the wrong encoding would cut the text.
    for (int i = 0; large.size() < (1 << 20); ++i) large += QStringLiteral("ligne %1 é😀\n").arg(i);
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"null", QString()},
        {"empty", QStringLiteral("")},
        {"with NUL", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")},
        {"large, past the page size", large},
    };
    RawConnection raw(path);
    int number = 0;
    for (const auto& c : cases) {
        for (const bool assistant : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (assistant ? " assistant" : " plain"));
            // The number serves as both id and time, so the four texts over two ways of saving
            // give M1 to M8.
            ++number;
            ChatMessage sent = message(QStringLiteral("M%1").arg(number), QStringLiteral("T"), number);
            sent.text = c.text;
            if (assistant) store->saveAssistantMessage(sent, {});
            else store->save(sent);
            EXPECT_EQ(store->message(sent.id)->text, c.text);
            // Qt treats a null and an empty string as equal, so the comparison above cannot tell
            // them apart. Asking SQLite for the column's type does: a NULL would answer "null".
            EXPECT_EQ(raw.value(QStringLiteral("SELECT typeof(text) FROM messages WHERE id='%1'").arg(sent.id)), "text");
        }
    }
    // A statement run again with new values reads them, not the ones it was bound with before.
    ChatMessage again = message(QStringLiteral("M1"), QStringLiteral("T"), 1);
    // M1 was first saved with a null text, so a value left over from an earlier run would show up
    // here.
    again.text = QStringLiteral("nouveau");
    store->save(again);
    EXPECT_EQ(store->message(again.id)->text, "nouveau");
}

// Writes handed to the store's writing thread run there one at a time, in order, each on a
// connection of its own; a store that cannot be opened fails the write that asks for it.
TEST_F(StoreTest, BackgroundWritesRunInOrderAwayFromTheCaller)
{
    savedThread(QStringLiteral("T"));
    QList<Qt::HANDLE> threads;
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value because the task may run after the loop has moved on. The
        // captured references stay valid because the test waits for the tasks before these locals
        // go away.
        Database::writeInBackground(path, [&, i](const std::function<Database&()>& writer) {
            // The list needs no lock: tasks run one at a time, and the test reads it after the
            // wait.
            threads.append(QThread::currentThreadId());
            ChatMessage sent = message(QStringLiteral("B%1").arg(i), QStringLiteral("T"), 10);
            // The same time for all: the order read back is the order written only by id.
            sent.text = QString::number(writer().messageCount(QStringLiteral("T")));
            writer().saveAssistantMessage(sent, {});
        });
    }
    std::optional<QString> failure;
    // A regular file stands where the database's folder would have to be, so creating that folder
    // must fail.
    const QString blocked = Sandbox::home() + QStringLiteral("/fichier");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    Database::writeInBackground(blocked + QStringLiteral("/zudev.sqlite"), [&](const std::function<Database&()>& writer) {
        try {
            // Calling writer is what opens the store, so the error is raised inside the task and
            // can be caught there.
            writer();
        } catch (const ZudevError& error) {
            failure = error.errorDescription();
        }
    });
    // Has to come before any look at the stored messages, the thread list or the failure, since
    // until then the tasks may still be running.
    Database::waitForBackgroundWrites();
    const QList<ChatMessage> written = store->messages(QStringLiteral("T"));
    ASSERT_EQ(written.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(written[i].text, QString::number(i)) << "the writes before it were done";
    ASSERT_EQ(threads.size(), 3);
    EXPECT_NE(threads[0], QThread::currentThreadId());
    // Just the start of the message is compared; the rest is not pinned down here.
    EXPECT_TRUE(failure && failure->startsWith(QStringLiteral("Impossible de créer le dossier")))
        << qPrintable(failure.value_or(QString()));
}

TEST_F(StoreTest, DeletingAChatTakesEverythingThatHangsOffIt)
{
    savedThread(QStringLiteral("T"));
    savedThread(QStringLiteral("U"));
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    ChatAttachment shared = attachment(QStringLiteral("A1"), sent.id, sent.threadID);
    // The same path is used by an attachment in each chat, so deleting T removes one of its two
    // uses.
    shared.localPath = QStringLiteral("/files/shared.png");
    ChatAttachment own = attachment(QStringLiteral("A2"), sent.id, sent.threadID);
    TurnCheckpoint checkpoint;
    checkpoint.messageID = sent.id;
    checkpoint.threadID = sent.threadID;
    checkpoint.timelineEvents = {{"E", ActivityTimelineEvent::Kind::message, "Réponse", {}, {}, Date{11}, true, {}}};
    // Stores the message, its attachments and the checkpoint with its event in one call, which
    // gives several dependent tables a row to lose.
    store->saveUserTurn(sent, {shared, own}, {}, checkpoint, false);
    const ChatMessage other = message(QStringLiteral("N"), QStringLiteral("U"), 10);
    ChatAttachment sharedCopy = shared;
    sharedCopy.id = QStringLiteral("A3");
    sharedCopy.messageID = other.id;
    sharedCopy.threadID = other.threadID;
    store->saveAssistantMessage(other, {sharedCopy});

    // A draft's attachment is tied to the chat and not to a message, so it has to be removed by
    // another route than those of M.
    DraftAttachment drafted{QStringLiteral("D"), QStringLiteral("d.txt"), QStringLiteral("/files/draft.txt"),
                            QStringLiteral("text/plain"), 3};
    store->saveDraft(QStringLiteral("T"), QStringLiteral("brouillon"), {drafted});
    store->enqueueMessage(QStringLiteral("T"), QStringLiteral("ensuite"), {}, std::nullopt, {}, false);
    store->save(ReviewComment{"R", "T", "a.cpp", "new", 3, "code", "remarque", Date{9}});
    store->save(changes(sent.id, sent.threadID, 12));
    RawConnection raw(path);
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO thread_goals (id,thread_id,text,status,created_at,updated_at,"
                                        "accumulated_seconds) VALUES ('G','T','But','active',1,1,0)")));

    store->deleteThread(QStringLiteral("T"));

    // The condition "1" holds for each row and so counts a whole table, which works where T alone
    // has rows. Messages and attachments are filtered by chat, because U keeps its own.
    const std::pair<const char*, const char*> remaining[] = {
        {"messages", "thread_id='T'"},  {"attachments", "thread_id='T'"}, {"drafts", "1"},
        {"draft_attachments", "1"},     {"queued_messages", "1"},         {"queued_message_sync", "1"},
        {"review_comments", "1"},       {"turn_changes", "1"},            {"turn_checkpoints", "1"},
        {"turn_checkpoint_events", "1"}, {"thread_goals", "1"},
    };
    for (const auto& [table, condition] : remaining)
        EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(QLatin1String(table), QLatin1String(condition))),
                  QStringLiteral("0"))
            << table;
    // The deletion must not reach past its own chat.
    EXPECT_EQ(store->messageCount(QStringLiteral("U")), 1);
    EXPECT_TRUE(store->isAttachmentPathReferenced(QStringLiteral("/files/shared.png"))) << "still used by chat U";
    // This path was used by T alone, so nothing refers to it any more; the same goes for the
    // draft's file below.
    EXPECT_FALSE(store->isAttachmentPathReferenced(own.localPath));
    EXPECT_FALSE(store->isAttachmentPathReferenced(QStringLiteral("/files/draft.txt")));
}
