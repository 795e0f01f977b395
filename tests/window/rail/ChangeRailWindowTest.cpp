/*
 * Runs the rail inside the real main window, from stored records to clicks on its items. The store
 * and the files are seeded first, then the model is made and the chat selected, and the window
 * opens last, so the rail starts from a loaded chat. Tests find items by object name and reach the
 * state object through the card's "rail" property, looking it up again after the card has been
 * away. Layout, reads and animations take time, so most steps poll for a condition before going
 * on.
 */
#include "window/ChatWindowFixture.h"
#include "window/rail/ChangeRailState.h"

#include "runtime/ravev/RavevRuntime.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// The main window on a chat whose rail has every section: a scheduled goal, a turn that added
// files, two sub-agents, attachments and links, and window captures.
class ChangeRailWindow : public ChatWindowTest {
protected:
    // Writes to disk and to the store, so it must run before the model loads the chat. The numbers
    // the tests expect come from here: 5 sources, 2 outputs, 2 sub-agents and +14 added lines.
    void seed()
    {
        const QString project = Sandbox::home() + QStringLiteral("/site-vitrine");
        QDir().mkpath(project);
        addThread(QStringLiteral("T"), 1'800'000'000.0, hostID, project);
        const QString files = Sandbox::dataHome() + QStringLiteral("/files");
        QImage picture(64, 40, QImage::Format_RGB32);
        picture.fill(QColor(70, 130, 180));
        QDir().mkpath(files);
        picture.save(files + QStringLiteral("/maquette.png"));
        Sandbox::writeFile(files + QStringLiteral("/cahier.pdf"), "%PDF-1.4");

        // Three links, the last without a scheme and followed by a full stop. With the two
        // attachments below they make the 5 sources that the tests wait for.
        store().save(ChatMessage{QStringLiteral("U1"), QStringLiteral("T"), QStringLiteral("user"),
                                 QStringLiteral("Voir https://github.com/acme/site/pull/12 et https://example.org/charte "
                                                "puis www.acme.fr/contact."),
                                 Date{1'799'999'000.0}});
        store().save(ChatAttachment{QStringLiteral("F1"), QStringLiteral("U1"), QStringLiteral("T"),
                                    QStringLiteral("maquette.png"), files + QStringLiteral("/maquette.png"),
                                    QStringLiteral("image/png"), 100});
        store().save(ChatAttachment{QStringLiteral("F2"), QStringLiteral("U1"), QStringLiteral("T"),
                                    QStringLiteral("cahier.pdf"), files + QStringLiteral("/cahier.pdf"),
                                    QStringLiteral("application/pdf"), 8});
        store().save(ChatMessage{QStringLiteral("A1"), QStringLiteral("T"), QStringLiteral("assistant"),
                                 QStringLiteral("Fait."), Date{1'799'999'100.0}});
        TurnChanges changes;
        // The turn is recorded under the user message that started it, not under the answer A1.
        changes.messageID = QStringLiteral("U1");
        changes.threadID = QStringLiteral("T");
        changes.capturedAt = Date{1'799'999'100.0};
        // Additions are 12 + 2 + 0 = 14. The added and the untracked file count as outputs while
        // the modified one does not, hence two output rows.
        changes.files = {{QStringLiteral("pages/accueil.html"), QStringLiteral("A"), 12, 0},
                         {QStringLiteral("notes.md"), QStringLiteral("??"), 2, 0},
                         {QStringLiteral("style.css"), QStringLiteral("M"), 0, 3}};
        SubagentRecord explorer{QStringLiteral("S1"), QStringLiteral("Explorateur"), SubagentStatus::completed,
                                Provider::ravev, Date{1'799'999'050.0}};
        SubagentRecord critic{QStringLiteral("S2"), QStringLiteral("Relecteur"), SubagentStatus::failed,
                              Provider::claude, Date{1'799'999'060.0}};
        changes.subagents = QList<SubagentRecord>{explorer, critic};
        store().save(changes);
        ThreadGoal goal;
        goal.id = QStringLiteral("G");
        goal.threadID = QStringLiteral("T");
        goal.text = QStringLiteral("Mettre le site en ligne");
        goal.createdAt = goal.updatedAt = Date{1'799'999'000.0};
        goal.continuationInterval = 7200;
        goal.nextRunAt = Date{1'800'003'600.0};
        store().save(goal);

        const QString captures = computerCaptureDirectory(QStringLiteral("T"));
        QDir().mkpath(captures);
        QImage capture(320, 200, QImage::Format_RGB32);
        capture.fill(QColor(230, 230, 240));
        // Milliseconds in the names, matching the chat's dates in seconds: the first is the moment
        // of message U1 and the second is 60 seconds later.
        for (const char* name : {"capture-1799999000000-a1.png", "capture-1799999060000-b2.png"})
            capture.save(captures + u'/' + QString::fromLatin1(name));
        capture.save(captures + QStringLiteral("/latest.png"));
    }

    // The assertions here leave this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well. The last two waits cover the capture image and the read of the
    // whole chat, which end independently of each other.
    void open()
    {
        seed();
        makeModel();
        model().selectThread(QStringLiteral("T"));
        ASSERT_TRUE(waitForSelectionLoad());
        openWindow(model());
        ASSERT_TRUE(waitUntil([&] { return railState() && railState()->captures().value("hasImage").toBool(); }));
        ASSERT_TRUE(waitUntil([&] { return railState()->sources().value("count").toInt() == 5; }));
    }

    QQuickItem* rail() { return item(QStringLiteral("changeRail")); }
    // Null while the card is absent, for instance when the code pane has taken its place. Waits
    // that span a reopening therefore test the pointer before using it, and call this again rather
    // than keep an earlier one.
    ChangeRailState* railState()
    {
        QQuickItem* card = rail();
        return card ? qvariant_cast<ChangeRailState*>(card->property("rail")) : nullptr;
    }
    // Counts the items sharing a name, as the rows of a list do. An item's visibility already
    // includes its parents', so skipping a hidden branch loses nothing; rows merely scrolled out
    // of view still count.
    int visibleCount(const QString& name)
    {
        int count = 0;
        // A std::function and not a plain lambda, because the body has to call itself by name.
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (!item->isVisible()) return;
            if (item->objectName() == name) ++count;
            for (QQuickItem* child : item->childItems()) visit(child);
        };
        visit(window->contentItem());
        return count;
    }
    void reopenRail()
    {
        view()->closeCodePane();
        ASSERT_TRUE(waitUntil([&] { return rail() != nullptr; }));
    }
};

TEST_F(ChangeRailWindow, ClicksReachTheCodePaneTheAttachmentPanelAndTheLists)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ChangeRailState* state = railState();
    EXPECT_EQ(state->summary().value("additions").toString(), QStringLiteral("+14"));
    EXPECT_EQ(state->schedule().value("cadence").toString(), QStringLiteral("Toutes les 2 heures"));

    // The summary opens the code pane on the changes.
    click(item(QStringLiteral("changeRailSummary")));
    ASSERT_TRUE(waitUntil([&] { return view()->showCode(); }));
    // The summary asks for the changes with no file chosen, so the path must be empty; the output
    // row below asks for project files and names its path.
    EXPECT_EQ(view()->property("preferredPanelMode").toString(), QStringLiteral("changes"));
    EXPECT_EQ(view()->property("preferredCodePath").toString(), QString());
    reopenRail();

    // An output row opens the project's files on its path.
    ASSERT_TRUE(waitUntil([&] { return visibleCount(QStringLiteral("changeRailOutput")) == 2; }));
    click(item(QStringLiteral("changeRailOutput")));
    ASSERT_TRUE(waitUntil([&] { return view()->showCode(); }));
    EXPECT_EQ(view()->property("preferredPanelMode").toString(), QStringLiteral("projectFiles"));
    // The first of the two output rows is the one clicked, and its file comes first in the seeded
    // turn.
    EXPECT_EQ(view()->property("preferredCodePath").toString(), QStringLiteral("pages/accueil.html"));
    reopenRail();
    // Back on screen, the rail has to have its 5 sources again before the row counts below mean
    // anything.
    ASSERT_TRUE(waitUntil([&] { return railState() && railState()->sources().value("count").toInt() == 5; }));

    // The sub-agents expand.
    EXPECT_EQ(visibleCount(QStringLiteral("changeRailSubagentRow")), 0);
    click(item(QStringLiteral("changeRailSubagentsHeader")));
    ASSERT_TRUE(waitUntil([&] { return visibleCount(QStringLiteral("changeRailSubagentRow")) == 2; }));

    // "Tout afficher" lists every source; a link opens in the browser.
    ASSERT_TRUE(waitUntil([&] { return visibleCount(QStringLiteral("changeRailSourceRow")) == 3; }));
    // The card grows (animated) with the sub-agents' rows and scrolls once it is taller than the
    // window allows: let its height settle, scroll to its end, then click where the toggle is.
    const auto settle = [&] {
        // Returns once two readings 50 ms apart agree, or after 60 of them, about 3 seconds. The
        // sum of content height and visible height catches growth in either. A missing scroller
        // reads −1, equal to the starting value, and ends the wait at once.
        double last = -1;
        for (int tick = 0; tick < 60; ++tick) {
            QQuickItem* flick = item(QStringLiteral("changeRailScroller"));
            const double size = flick ? flick->property("contentHeight").toDouble() + flick->height() : -1;
            if (size == last) return;
            last = size;
            QTest::qWait(50);
        }
    };
    const auto expanded = [&] {
        ChangeRailState* rail = railState();
        return rail && rail->sourcesExpanded();
    };
    // A click can miss if the layout is still moving, so up to three are tried. The state is
    // checked before each one because a second click on a toggle that worked would collapse the
    // list again.
    for (int attempt = 0; attempt < 3 && !expanded(); ++attempt) {
        settle();
        auto* flick = item(QStringLiteral("changeRailScroller"));
        ASSERT_NE(flick, nullptr);
        // The furthest scroll is the content height less the visible height; the max keeps it at 0
        // when everything fits.
        flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toDouble() - flick->height()));
        settle();
        click(item(QStringLiteral("changeRailSourcesToggle")));
        // The result is left unused: the loop's condition asks the same question, and the
        // assertion after the loop reports a failure.
        waitUntil(expanded, 1500);
    }
    ASSERT_TRUE(expanded()) << "the sources' toggle was clicked";
    auto* scroller = item(QStringLiteral("changeRailScroller"));
    ASSERT_NE(scroller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return visibleCount(QStringLiteral("changeRailSourceRow")) == 5; }));
    railState()->openSource(QStringLiteral("https://github.com/acme/site/pull/12"));
    // value(0) gives an empty URL when nothing was opened, so the comparison fails cleanly instead
    // of reading past the end of the list.
    EXPECT_EQ(opened.value(0), QUrl(QStringLiteral("https://github.com/acme/site/pull/12")));

    // "+" asks the chat's view for its file panel.
    QSignalSpy panel(view(), &ContentViewState::attachmentPanelRequested);
    scroller->setProperty("contentY", 0);
    QQuickItem* add = item(QStringLiteral("changeRailAddSource"));
    ASSERT_NE(add, nullptr);
    // The button's position is taken within the scrolled content, so it does not depend on the
    // current scroll. Stopping 20 above it leaves the button just inside the top edge, where a
    // click can reach it.
    scroller->setProperty("contentY", std::max(0.0, add->mapToItem(scroller->property("contentItem").value<QQuickItem*>(),
                                                                   QPointF()).y() - 20));
    click(add);
    EXPECT_TRUE(waitUntil([&] { return panel.count() == 1; }));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// A chat without sub-agents, links or files has neither section: they are made once they show.
TEST_F(ChangeRailWindow, SectionsWithNothingToShowAreNotMade)
{
    const QString project = Sandbox::home() + QStringLiteral("/site-vitrine");
    QDir().mkpath(project);
    addThread(QStringLiteral("T"), 1'800'000'000.0, hostID, project);
    store().save(ChatMessage{QStringLiteral("U1"), QStringLiteral("T"), QStringLiteral("user"),
                             QStringLiteral("Relis le fichier."), Date{1'799'999'000.0}});
    store().save(ChatMessage{QStringLiteral("A1"), QStringLiteral("T"), QStringLiteral("assistant"),
                             QStringLiteral("Fait."), Date{1'799'999'100.0}});
    makeModel();
    model().selectThread(QStringLiteral("T"));
    ASSERT_TRUE(waitForSelectionLoad());
    openWindow(model());
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("changeRailSummary")) != nullptr; }));
    // Leaves time for a section made late to appear, since there is no event that announces its
    // absence.
    QTest::qWait(100);
    // Hidden or not: made at all.
    for (const char* part : {"changeRailSubagentsHeader", "changeRailAddSource"}) {
        const QString name = QString::fromLatin1(part);
        EXPECT_EQ(findItem(window->contentItem(), [&](QQuickItem* found) { return found->objectName() == name; }),
                  nullptr)
            << part;
    }
}

TEST_F(ChangeRailWindow, ANarrowWindowShowsTheSameCardFloating)
{
    ASSERT_NO_FATAL_FAILURE(open());
    window->resize(900, 700);
    ASSERT_TRUE(waitUntil([&] { return !view()->inlineRail(); }));
    view()->setShowCompactRailPopover(true);
    ASSERT_TRUE(waitUntil([&] { return rail() && railState() && railState()->sources().value("count").toInt() == 5; }));
    EXPECT_EQ(rail()->width(), 300);
    // At this height the bound is max(563, 220) = 563; 220 is the floor that would apply to a much
    // shorter window.
    EXPECT_LE(rail()->height(), std::max(700.0 - 137, 220.0));
    EXPECT_EQ(railState()->summary().value("additions").toString(), QStringLiteral("+14"));
    click(item(QStringLiteral("changeRailSummary")));
    ASSERT_TRUE(waitUntil([&] { return view()->showCode(); }));
    EXPECT_FALSE(view()->showCompactRailPopover()) << "opening the code pane closes the floating rail";
}

// The card follows its content with an animation, but a resized window moves its cap at once:
// after a content change has animated, a shorter window gives the card its new height in one step.
TEST_F(ChangeRailWindow, AResizedWindowDoesNotAnimateTheCard)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // A tall window first, so the card's content can grow under its cap.
    window->resize(window->width(), 1600);
    // 1600 − 153 = 1447. Two heights are followed in this test: cardHeightValue() is the target
    // and rail()->height() is what the animation has reached so far.
    ASSERT_TRUE(waitUntil([&] { return railState()->compactMaxHeight() == 1600 - 153; }));
    ASSERT_TRUE(waitUntil([&] { return rail()->height() == railState()->cardHeightValue(); }));
    const double before = railState()->cardHeightValue();
    railState()->setSubagentsExpanded(true);
    railState()->setSourcesExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return railState()->cardHeightValue() > before; }));
    EXPECT_TRUE(railState()->heightAnimated()) << "the content grew after the first measurement";
    // The growth must be over before heights are recorded, or its remaining frames would end up in
    // the list below.
    ASSERT_TRUE(waitUntil([&] { return rail()->height() == railState()->cardHeightValue(); }));

    QList<double> heights;
    QObject::connect(rail(), &QQuickItem::heightChanged, [&] { heights << rail()->height(); });
    const double cap = 600 - 153;
    // If the content fitted under 447 the resize would leave the height alone, and the test would
    // have nothing to observe.
    ASSERT_LT(cap, rail()->height()) << "the card must be taller than the new cap";
    window->resize(window->width(), 600);
    ASSERT_TRUE(waitUntil([&] { return railState()->compactMaxHeight() == cap; }));
    ASSERT_TRUE(waitUntil([&] { return rail()->height() == cap; }));
    EXPECT_EQ(heights, QList<double>{cap}) << "one step, no frames in between";
}

TEST_F(ChangeRailWindow, Screenshots)
{
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The steps of open() are spelt out here because the window is opened once per appearance,
    // while the chat is seeded and loaded a single time.
    seed();
    makeModel();
    model().selectThread(QStringLiteral("T"));
    ASSERT_TRUE(waitForSelectionLoad());
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        app->setAppearance(appearance);
        openWindow(model());
        window->resize(1440, 1100);
        ASSERT_TRUE(waitUntil([&] { return railState() && railState()->captures().value("hasImage").toBool() &&
                                           railState()->sources().value("count").toInt() == 5; }));
        railState()->setSubagentsExpanded(true);
        railState()->setSourcesExpanded(true);
        // Lets the expansion animation finish, so that the frame measured next is the card's final
        // one.
        QTest::qWait(400);
        QQuickItem* card = rail();
        // The card's rectangle in scene coordinates, widened by 12 on each side so the picture
        // includes a margin around its edge.
        const QRectF frame = card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).adjusted(-12, -12, 12, 12);
        const QImage image = picture().copy(frame.toRect());
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + QStringLiteral("/change-rail-") + appearance + QStringLiteral(".png")));
        closeWindow();
    }
}
} // namespace
