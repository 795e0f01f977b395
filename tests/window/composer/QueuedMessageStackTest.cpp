/*
 * These tests drive QueuedStackState, the state behind the list of messages waiting in a busy
 * chat, over a real AppModel. The fixture sends one message so that the next three queue up, then
 * binds the stack to that model and chat. Each test acts through the stack and reads the result
 * back from its rows, so a change must travel to the model's queue and return before a check
 * passes.
 */
#include "window/composer/QueuedMessageStack.h"

#include "state/AppModelFixture.h"
#include "support/AttachmentCopies.h"

#include <QDir>
#include <QThreadPool>

namespace {
// Chat "T" selected and busy, with queued messages "Un", "Deux", "Trois".
class QueuedStackTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Turns start only in an existing folder.
        QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
        clock.setReadingStep(0.001);
        addThread("T");
        makeModel();
        model().selectThread("T");
        ASSERT_TRUE(waitForSelectionLoad());
        // This first message occupies the chat. The three texts that follow therefore wait in the
        // queue, and "Premier" itself is not among the rows.
        ASSERT_TRUE(model().sendMessage("Premier", "T", false));
        for (const QString text : {"Un", "Deux", "Trois"}) ASSERT_TRUE(model().queueComposerMessage(text, std::nullopt));
        stack.setModel(&model());
        stack.setThreadID("T");
    }
    void TearDown() override
    {
        // The model goes first, then the pool is drained, so that no background task is still
        // running when the base fixture tears down.
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    QStringList texts() const
    {
        QStringList result;
        for (const QVariant& row : stack.rows()) result.append(row.toMap().value("text").toString());
        return result;
    }
    // The index is looked up at call time and must be in range. After a move or a removal the same
    // index names another message.
    QString id(int index) const { return stack.rows().at(index).toMap().value("id").toString(); }
    QStringList menu(int index) const
    {
        QStringList titles;
        for (const QVariant& line : stack.menuLines(id(index))) titles.append(line.toMap().value("title").toString());
        return titles;
    }

    QueuedStackState stack;
};

TEST_F(QueuedStackTest, RowsOfferOnlyTheMovesThatExist)
{
    ASSERT_EQ(texts(), (QStringList{"Un", "Deux", "Trois"}));
    EXPECT_TRUE(stack.visible());
    EXPECT_FALSE(stack.rows().at(0).toMap().value("showsForward").toBool());
    EXPECT_TRUE(stack.rows().at(1).toMap().value("showsForward").toBool());
    EXPECT_EQ(menu(0), (QStringList{"Modifier le message", "Descendre", "Retirer de la file"}));
    EXPECT_EQ(menu(1), (QStringList{"Modifier le message", "Monter", "Descendre", "Retirer de la file"}));
    EXPECT_EQ(menu(2), (QStringList{"Modifier le message", "Monter", "Retirer de la file"}));

    // "Prioriser" moves one place forward, not to the front.
    stack.prioritize(id(2));
    // "Trois" at index 2 changes places with "Deux" at index 1, and "Un" stays first.
    EXPECT_EQ(texts(), (QStringList{"Un", "Trois", "Deux"}));
    stack.openMenu(id(0));
    EXPECT_TRUE(stack.rows().at(0).toMap().value("menuOpen").toBool());
    // A menu choice also closes the open menu, hence the empty menuID checked next.
    stack.chooseMenuLine(id(0), QStringLiteral("down"));
    EXPECT_EQ(stack.menuID(), QString());
    EXPECT_EQ(texts(), (QStringList{"Trois", "Un", "Deux"}));
    stack.remove(id(1));
    EXPECT_EQ(texts(), (QStringList{"Trois", "Deux"}));
    // The same line twice removes two messages: id(0) is read again, so the first call drops
    // "Trois" and the second drops "Deux", which has moved up.
    stack.chooseMenuLine(id(0), QStringLiteral("remove"));
    stack.chooseMenuLine(id(0), QStringLiteral("remove"));
    EXPECT_FALSE(stack.visible());
    EXPECT_TRUE(stack.rows().isEmpty());
}

TEST_F(QueuedStackTest, EditingStartsFromTheStoredTextAndSavesItAsTyped)
{
    stack.chooseMenuLine(id(1), QStringLiteral("edit"));
    EXPECT_EQ(stack.editingID(), id(1));
    EXPECT_EQ(stack.editedText(), QStringLiteral("Deux"));
    for (const QString blank : {"", "  \n "}) {
        stack.setEditedText(blank);
        EXPECT_FALSE(stack.canSave());
    }
    // This text is never saved, so the row must still read "Deux" after the switch.
    stack.setEditedText(QStringLiteral("Autre chose"));
    // An edit started on another row ends this one unsaved.
    stack.startEditing(id(2));
    EXPECT_EQ(stack.editedText(), QStringLiteral("Trois"));
    EXPECT_EQ(texts(), (QStringList{"Un", "Deux", "Trois"}));
    stack.cancelEditing();
    EXPECT_EQ(stack.editingID(), QString());

    stack.startEditing(id(0));
    // Blank text is refused above, yet the spaces around real text are kept when it is saved.
    stack.setEditedText(QStringLiteral("  Un, revu  "));
    stack.saveEditing();
    EXPECT_EQ(stack.editingID(), QString());
    EXPECT_EQ(texts().first(), QStringLiteral("  Un, revu  "));
}

TEST_F(QueuedStackTest, AttachmentsAndImageRequestsShowOnASecondLine)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        const QString path = Sandbox::temp() + u'/' + QLatin1String(name);
        Sandbox::writeFile(path, "x");
        model().addAttachment(QUrl::fromLocalFile(path));
    }
    // The copies must have settled before the message is queued, since the row is expected to
    // count all three files.
    settleAttachmentCopies();
    ASSERT_TRUE(model().queueComposerMessage(QStringLiteral("Avec"), ImageGenerationRequest{"m", std::nullopt}));
    const QVariantMap row = stack.rows().last().toMap();
    EXPECT_TRUE(row.value("hasImage").toBool());
    EXPECT_EQ(row.value("attachmentCount").toInt(), 3);
    EXPECT_EQ(row.value("attachmentLabel").toString(), QStringLiteral("3 pièce(s) jointe(s)"));
    // "Un" was queued before any attachment was added, so the files belong to the new last row
    // alone.
    const QVariantMap plain = stack.rows().first().toMap();
    EXPECT_FALSE(plain.value("hasImage").toBool());
    EXPECT_EQ(plain.value("attachmentLabel").toString(), QString());
}
} // namespace
