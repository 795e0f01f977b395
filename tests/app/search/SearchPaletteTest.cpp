/*
 * Checks the search palette's state: its size and place, the result rows, keyboard movement, and
 * what opening a row does. The fixture seeds a workspace and attaches the palette to a model.
 * Setting the search text fills the list with projects, then chats, under headings, and puts the
 * selection on the first result. Opening a result selects a chat in the model or asks for a new
 * one, then requests closing. Selection positions count results only, while list positions count
 * headings too.
 */
#include "app/search/SearchPalette.h"
#include "state/AppModelFixture.h"

#include <QSignalSpy>
#include <QThreadPool>

namespace {
class SearchPaletteTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        seedWorkspace();
        makeModel();
        palette.setModel(&model());
    }
    void TearDown() override
    {
        // The palette is a fixture member and lives longer than the model, so it is detached
        // before the model is destroyed.
        palette.setModel(nullptr);
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    // "kind:title:detail:icon" of every list row, selected rows marked with "*".
    QStringList rows() const
    {
        QStringList out;
        const SearchResultsModel* results = palette.results();
        for (int row = 0; row < results->rowCount(); ++row) {
            const QModelIndex index = results->index(row);
            QString text = index.data(SearchResultsModel::KindRole).toString() + u':'
                           + index.data(SearchResultsModel::TitleRole).toString();
            // Headings have no detail or icon worth comparing, so they keep the short form
            // kind:title.
            if (index.data(SearchResultsModel::KindRole) != QStringLiteral("heading"))
                text += u':' + index.data(SearchResultsModel::DetailRole).toString() + u':'
                        + index.data(SearchResultsModel::IconRole).toString();
            if (index.data(SearchResultsModel::SelectedRole).toBool()) text += u'*';
            out.append(text);
        }
        return out;
    }

    SearchPaletteState palette;
};

TEST(SearchPaletteGeometry, ResultsHeightAndPanelPlace)
{
    // The expected heights are 39 for each row, 29 for each heading shown and 16 on top, up to
    // 440. Two projects and three chats give 195 + 58 + 16 = 269. A blank text or no results gives
    // 58.
    const struct {
        bool blank;
        int projects;
        int threads;
        double height;
    } heights[] = {
        {true, 0, 0, 58}, {false, 0, 0, 58}, {false, 2, 3, 269}, {false, 0, 4, 201}, {false, 1, 0, 84}, {false, 5, 15, 440},
    };
    for (const auto& h : heights)
        EXPECT_EQ(SearchPaletteState::resultsHeight(h.blank, h.projects, h.threads), h.height)
            << h.projects << "+" << h.threads;

    // The window value serves as height for the top and as width for the width. The tops fit
    // (window - 504) / 2 but not below 16, so 600 gives 48. The widths fit 92 percent of the
    // window up to 520, so 500 gives 460.
    const struct {
        double window;
        double top;
        double width;
    } panels[] = {{600, 48, 520}, {500, 16, 460}, {900, 198, 520}, {400, 16, 368}};
    for (const auto& p : panels) {
        EXPECT_EQ(SearchPaletteState::panelTop(p.window), p.top) << p.window;
        EXPECT_DOUBLE_EQ(SearchPaletteState::panelWidth(p.window), p.width) << p.window;
    }
}

TEST_F(SearchPaletteTest, RowsOfProjectsThenChatsWithTheirIconsAndFolders)
{
    EXPECT_EQ(palette.display(), QStringLiteral("hint"));
    EXPECT_EQ(palette.resultsHeight(), 58);
    EXPECT_TRUE(rows().isEmpty());

    palette.setSearchText(QStringLiteral("é"));
    // Accents count: "é" does not find the chat "Refonte de l'API de paiement", which has only
    // plain e. The star shows that the first result is selected before any key is pressed.
    EXPECT_EQ(rows(), (QStringList{"heading:PROJETS", "project:schéma:Local:folder*", "heading:CHATS",
                                   "thread:Tests d'intégration de l'api:api:asterisk",
                                   "thread:Documentation du déploiement:docs:network",
                                   "thread:Café : révision du schéma:schéma:asterisk"}));
    EXPECT_EQ(palette.resultsHeight(), 39 * 4 + 29 * 2 + 16);
    EXPECT_EQ(palette.display(), QStringLiteral("results"));

    palette.setSearchText(QStringLiteral("docs"));
    EXPECT_EQ(rows(), (QStringList{"heading:PROJETS", "project:docs:Distant:server.rack*", "heading:CHATS",
                                   "thread:Documentation du déploiement:docs:network"}));

    palette.setSearchText(QStringLiteral("refonte"));
    // Without a matching project the projects heading is left out too, and the first chat is
    // selected.
    EXPECT_EQ(rows(), (QStringList{"heading:CHATS", "thread:Refonte de l'API de paiement:api:sparkle*"}));

    palette.setSearchText(QStringLiteral("ancienne"));
    EXPECT_EQ(palette.display(), QStringLiteral("empty")) << "archived chats are never found";
    EXPECT_EQ(palette.resultsHeight(), 58);
}

TEST_F(SearchPaletteTest, ArrowsWrapAndANewTextGoesBackToTheTop)
{
    palette.moveSelection(1);
    EXPECT_EQ(palette.selectedIndex(), 0) << "no rows: nothing moves";
    // -1 means that no arrow key has moved the selection for this text, while selectedIndex() is
    // already 0.
    EXPECT_EQ(palette.keyboardSelection(), -1);

    palette.setSearchText(QStringLiteral("é")); // one project, three chats
    // Positions run from 0, the project, to 3, the last chat. One step down from 3 wraps to 0, and
    // one step up from 0 wraps to 3.
    const struct {
        int step;
        int selected;
    } moves[] = {{1, 1}, {1, 2}, {1, 3}, {1, 0}, {-1, 3}, {-1, 2}};
    for (const auto& m : moves) {
        palette.moveSelection(m.step);
        EXPECT_EQ(palette.selectedIndex(), m.selected);
        EXPECT_EQ(palette.keyboardSelection(), m.selected);
    }
    EXPECT_EQ(palette.keyboardListIndex(), 4) << "the second chat, after two headings and the project";
    EXPECT_TRUE(rows()[4].endsWith(u'*'));

    // A new index while open keeps the selection; a new text resets it.
    model().renameThread(QStringLiteral("CAFE"), QStringLiteral("Café : révision du schéma, bis"));
    EXPECT_EQ(palette.selectedIndex(), 2);
    EXPECT_TRUE(rows().last().startsWith(QStringLiteral("thread:Café : révision du schéma, bis")));
    palette.setSearchText(QStringLiteral("ét"));
    EXPECT_EQ(palette.selectedIndex(), 0);
    EXPECT_EQ(palette.keyboardSelection(), -1);
}

TEST_F(SearchPaletteTest, ReturnOpensTheSelectedRowOrNothing)
{
    QSignalSpy closed(&palette, &SearchPaletteState::closeRequested);
    QSignalSpy newChat(&palette, &SearchPaletteState::newChatRequested);
    const struct {
        const char* name;
        QString text;
        int moves;
        std::optional<QString> selects;
        std::optional<QString> newChatProject;
        bool closes;
    } cases[] = {
        {"a project with chats opens its first chat", "paiements", 0, "API-REFONTE", std::nullopt, true},
        {"a chat", "é", 3, "CAFE", std::nullopt, true},
        {"a project without chats starts one", "distant", 0, std::nullopt, remoteHostID + ":/", true},
        {"no results: stays open", "zzqq", 0, std::nullopt, std::nullopt, false},
        {"blank: stays open", "   ", 0, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        closed.clear();
        newChat.clear();
        // Puts the model back on a known chat, so a case that selects nothing can be told by DOCS
        // still being selected.
        model().selectThread(QStringLiteral("DOCS"));
        palette.setSearchText(c.text);
        // Each new text starts at the first result. For "é" three moves pass the project and two
        // chats and end on CAFE.
        for (int i = 0; i < c.moves; ++i) palette.moveSelection(1);
        palette.activateSelection();
        EXPECT_EQ(closed.size(), c.closes ? 1 : 0) << c.name;
        EXPECT_EQ(model().selectedThreadID(), c.selects.value_or(QStringLiteral("DOCS"))) << c.name;
        EXPECT_EQ(newChat.size(), c.newChatProject ? 1 : 0) << c.name;
        // Skips the argument checks if no signal came, since first() needs a non-empty list.
        if (c.newChatProject && !newChat.isEmpty()) {
            EXPECT_EQ(newChat.first().at(0).toString(), *c.newChatProject) << c.name;
            EXPECT_EQ(newChat.first().at(1).toString(), remoteHostID) << c.name;
            EXPECT_EQ(newChat.first().at(2).toString(), QStringLiteral("/")) << c.name;
        }
    }

    // A click opens its row without moving the selection; a position past the rows does nothing.
    palette.setSearchText(QStringLiteral("é"));
    closed.clear();
    // Counts results without headings: 0 is the project, so 1 is the first chat.
    palette.activate(1);
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("API-TESTS"));
    EXPECT_EQ(palette.selectedIndex(), 0);
    EXPECT_EQ(closed.size(), 1);
    palette.activate(9);
    palette.activate(-1);
    EXPECT_EQ(closed.size(), 1);
}
} // namespace
