/*
 * Checks the rules behind the composer's model and effort picker, first as plain functions and
 * then through ModelPickerState. The function tests cover titles, widths, search, list height and
 * the arithmetic of the effort slider, mostly as tables of inputs and expected values. The state
 * tests push a ModelPickerInputs in with setInputs(), act as the user would, and read back rows,
 * titles and the calls made to four handlers. Those handlers just record what was asked for, so
 * the selection the picker sees changes when a test supplies new inputs, not when a choice is
 * reported.
 */
#include "window/composer/ComposerModelPicker.h"

#include <QFont>
#include <QFontMetricsF>
#include <gtest/gtest.h>

namespace {
// An empty name falls back to the id, so a test that cares about ids alone still gets an option
// with a title.
ModelOption option(const QString& id, const QString& name = QString())
{
    return {id, name.isEmpty() ? id : name, false, {}, std::nullopt};
}

QList<ModelOption> options(const QStringList& ids)
{
    QList<ModelOption> result;
    for (const QString& id : ids) result.append(option(id));
    return result;
}

QStringList ids(const QList<ModelOption>& list)
{
    QStringList result;
    for (const ModelOption& entry : list) result.append(entry.id);
    return result;
}

TEST(ComposerModelPicker, EffortTitles)
{
    // Known efforts are looked up without regard to case, so "MAX" gives "Maximal", and no effort
    // at all reads as the default. An effort outside the known ones is shown as its own words,
    // each with a capital first letter and the rest in lower case: "very FAST" becomes "Very
    // Fast".
    const struct {
        std::optional<QString> effort;
        const char* expected;
    } cases[] = {
        {std::nullopt, "Par défaut"}, {QStringLiteral("xhigh"), "Très élevé"}, {QStringLiteral("MAX"), "Maximal"},
        {QStringLiteral("none"), "Sans raisonnement"}, {QStringLiteral("turbo"), "Turbo"},
        {QStringLiteral("very FAST"), "Very Fast"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposerModelPicker::effortTitle(c.effort, QStringLiteral("fr")), QString::fromUtf8(c.expected));
}

TEST(ComposerModelPicker, ReadableModelNames)
{
    // A "gpt-" id is rewritten when something follows its version: the prefix goes to capitals,
    // the version stays attached and the remaining parts become separate capitalised words.
    // Doubled hyphens count as one, so "gpt--5--ravev" gives "GPT-5 Ravev". With nothing after the
    // version, "gpt-5" is returned untouched, as is "claude-opus-4".
    const struct {
        const char* id;
        const char* expected;
    } cases[] = {
        {"gpt-5.1-ravev-max", "GPT-5.1 Ravev Max"}, {"gpt-4o-mini", "GPT-4o Mini"}, {"gpt--5--ravev", "GPT-5 Ravev"},
        {"gpt-5", "gpt-5"},                         {"SONNET", "Sonnet"},          {"claude-opus-4", "claude-opus-4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposerModelPicker::readableModelName(QString::fromUtf8(c.id)), QString::fromUtf8(c.expected));
}

TEST(ComposerModelPicker, ControlWidthFollowsTheTextsWithinItsBounds)
{
    // The expected widths are measured here with a 12 pixel default font, so this size has to
    // agree with the one controlWidth() measures with.
    QFont font;
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    const QString title = QStringLiteral("Claude Opus 5.5");
    // Without an effort the control is the title's width rounded up plus a fixed 27.
    EXPECT_DOUBLE_EQ(ComposerModelPicker::controlWidth(title, std::nullopt, false),
                     std::ceil(metrics.horizontalAdvance(title)) + 27);
    // With an effort shown the fixed part grows to 51, and the two text widths are added before
    // rounding up. Rounding each one separately could give a result one larger.
    EXPECT_DOUBLE_EQ(ComposerModelPicker::controlWidth(title, QStringLiteral("high"), true),
                     std::ceil(metrics.horizontalAdvance(title) + metrics.horizontalAdvance(QStringLiteral("Élevé"))) + 51);
    // An empty title would come to 0 + 27, which is raised to the lower bound of 76.
    EXPECT_DOUBLE_EQ(ComposerModelPicker::controlWidth(QString(), std::nullopt, false), 76);
    // Two hundred wide letters run far past the upper bound, so the result stops at 290.
    EXPECT_DOUBLE_EQ(ComposerModelPicker::controlWidth(QString(200, u'W'), QStringLiteral("max"), true), 290);
}

TEST(ComposerModelPicker, EffortIndexOfTheEffortInForce)
{
    const QStringList three = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    const QStringList noMedium = {QStringLiteral("low"), QStringLiteral("high")};
    // The index is searched in order: the chosen effort whatever its case, then the default when
    // none is chosen, then "medium", and finally 0. "HIGH" therefore lands on 2, while "turbo",
    // which the list lacks, gives 1 with "medium" present and 0 without it. The result is a usable
    // index even for an unknown effort.
    const struct {
        const char* name;
        QStringList efforts;
        std::optional<QString> selected;
        std::optional<QString> fallback;
        int expected;
    } cases[] = {
        {"chosen, any case", three, QStringLiteral("HIGH"), std::nullopt, 2},
        {"default when none chosen", three, std::nullopt, QStringLiteral("low"), 0},
        {"unknown gives medium", three, QStringLiteral("turbo"), std::nullopt, 1},
        {"nothing gives medium", three, std::nullopt, std::nullopt, 1},
        {"no medium gives 0", noMedium, QStringLiteral("turbo"), std::nullopt, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposerModelPicker::effortIndex(c.efforts, c.selected, c.fallback), c.expected) << c.name;
}

TEST(ComposerModelPicker, SearchMatchesNamesThenIds)
{
    const QList<ModelOption> list = {option(QStringLiteral("google/gemini-3"), QStringLiteral("Gemini 3")),
                                     option(QStringLiteral("deepseek/v4"), QStringLiteral("Fast one")),
                                     option(QStringLiteral("x/gemma"), QStringLiteral("Gémma"))};
    // The spaces around the query are dropped before matching, otherwise nothing would contain "
    // gem ". Matching ignores case, which is how "gem" finds "Gemini 3", and the results keep the
    // order of the list.
    EXPECT_EQ(ids(ComposerModelPicker::visibleModels(list, QStringLiteral("  gem "))),
              (QStringList{QStringLiteral("google/gemini-3"), QStringLiteral("x/gemma")}));
    // The name of this model is "Fast one", so the match has to come from its id.
    EXPECT_EQ(ids(ComposerModelPicker::visibleModels(list, QStringLiteral("DEEPSEEK"))), QStringList{"deepseek/v4"});
    // A query of spaces alone trims to nothing and filters nothing out.
    EXPECT_EQ(ComposerModelPicker::visibleModels(list, QStringLiteral("  ")).size(), 3);
}

TEST(ComposerModelPicker, ListHeightFromCountsAlone)
{
    using Input = ComposerModelPicker::ListHeightInput;
    // Five models of one family and one of another, so that a folded family and an unfolded one
    // give clearly different heights.
    const QList<ModelOption> grouped = options({"deepseek/a", "deepseek/b", "deepseek/c", "deepseek/d", "deepseek/e",
                                                "google/gemini-x"});
    // The input lists, in order: grouping, the models, the unfolded family, whether a search is
    // active, the default row, ids shown, and a message. The heights add up as 2 once, 40 for the
    // default row, 40 for the message, 32 per model or 43 with its id, and 29 per family heading.
    // Three models with the default row give 2 + 40 + 96 = 138; the default row with a message
    // gives 2 + 40 + 40 = 82. A search that unfolds both families would need 58 + 192 + 42 = 292
    // and is capped at 290.
    const struct {
        const char* name;
        Input input;
        double expected;
    } cases[] = {
        {"default row and 3 models", {false, options({"a", "b", "c"}), {}, false, true, false, false}, 138},
        {"12 models, capped", {false, options({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}), {}, false,
                               true, false, false}, 290},
        {"ids shown", {false, options({"a", "b"}), {}, false, true, true, false}, 42 + 2 * 43},
        {"nothing, message, no default row", {false, {}, {}, false, false, false, true}, 42},
        {"default row only, message", {false, {}, {}, false, true, false, true}, 82},
        {"grouped, one family unfolded", {true, grouped, OpenRouterFamily::deepseek, false, true, false, false},
         29 * 2 + 32 * 5 + 42},
        {"grouped, search unfolds all", {true, grouped, OpenRouterFamily::deepseek, true, true, false, false}, 290},
        {"grouped, nothing unfolded", {true, grouped, std::nullopt, false, true, false, false}, 29 * 2 + 42},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ComposerModelPicker::modelListHeight(c.input), c.expected) << c.name;
}

TEST(EffortScale, PositionsRoundHalvesAwayFromZero)
{
    // The fraction is clamped to 0..1, multiplied by count - 1 and rounded. With three positions
    // 0.25 gives 0.5 and goes up to 1, while 0.74 gives 1.48 and stays at 1. A single position
    // leaves nothing to multiply by, so any fraction gives 0.
    const struct {
        double fraction;
        int count;
        int expected;
    } cases[] = {{0.24, 3, 0}, {0.25, 3, 1}, {0.74, 3, 1}, {0.75, 3, 2}, {1, 3, 2}, {0.49, 2, 0},
                 {0.5, 2, 1},  {-1, 3, 0},   {2, 3, 2},    {0.5, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(EffortScale::index(c.fraction, c.count), c.expected) << c.fraction << " of " << c.count;
}

TEST(EffortScale, PointerFractionAndThumb)
{
    // The arguments are the pointer's x, the track's width and the thumb's width. The thumb's
    // centre travels from 14 to 214 on a 228 wide track, so the fraction is (x - 14) / 200,
    // clamped: x = 114 gives 0.5, and x = 0 gives 0 instead of a negative value.
    EXPECT_DOUBLE_EQ(EffortScale::fraction(0, 228, 28), 0);
    EXPECT_DOUBLE_EQ(EffortScale::fraction(228, 228, 28), 1);
    EXPECT_DOUBLE_EQ(EffortScale::fraction(114, 228, 28), 0.5);
    // Too narrow to divide: the fraction is the pointer's offset, clamped.
    EXPECT_NEAR(EffortScale::fraction(14.4, 28.5, 28), 0.4, 1e-9);
    // The centre is half a thumb plus the fraction of the travel: 14 + 1 × 200 = 214. A track of
    // 20 is narrower than the thumb, so the travel counts as 0 and the centre stays at 14.
    EXPECT_DOUBLE_EQ(EffortScale::thumbCenter(228, 28, 1), 214);
    EXPECT_DOUBLE_EQ(EffortScale::thumbCenter(20, 28, 1), 14);
}

TEST(EffortScale, SparklesAppearAsTheFilledPartGrows)
{
    // The second argument is the thumb's centre, the edge of the filled part. At fraction 0 it is
    // 14 of 228 and no sparkle shows; at fraction 1 on a 400 wide track it is 386 and seven do.
    EXPECT_TRUE(EffortScale::visibleSparkles(228, EffortScale::thumbCenter(228, 28, 0)).isEmpty());
    EXPECT_EQ(EffortScale::visibleSparkles(400, EffortScale::thumbCenter(400, 28, 1)).size(), 7);
    EXPECT_EQ(EffortScale::visibleSparkles(100, 0.27 * 100 + 9.5).size(), 1);
}

TEST(EffortScale, AccessibilityStepsCommitOnlyRealMoves)
{
    // A step that would leave the range 0..count - 1 returns nullopt instead of the unchanged
    // index, so the caller can tell that there is nothing to commit.
    EXPECT_EQ(EffortScale::adjusted(3, 4, 1), std::nullopt);
    EXPECT_EQ(EffortScale::adjusted(3, 4, -1), 2);
    EXPECT_EQ(EffortScale::adjusted(0, 4, -1), std::nullopt);
    EXPECT_EQ(EffortScale::adjusted(1, 4, 1), 2);
}

// A picker whose four handlers write into the fixture. In both lists a nullopt entry is a real
// call that asked for the default, which differs from an empty list, where no call was made.
struct PickerFixture : testing::Test {
    ModelPickerState picker;
    QList<std::optional<QString>> models;
    QList<std::optional<QString>> efforts;
    int refreshes = 0;
    int customs = 0;

    void SetUp() override
    {
        // The handlers are given by position: model chosen, effort chosen, refresh, custom model.
        // The two that take no argument are counted.
        picker.setHandlers({[this](std::optional<QString> id) { models.append(id); },
                            [this](std::optional<QString> effort) { efforts.append(effort); },
                            [this] { ++refreshes; }, [this] { ++customs; }});
    }

    // The chosen effort "xhigh" is also the default and sits at index 3 of the five, which is what
    // the indexes in the effort tests refer to.
    static ModelPickerInputs claudeInputs()
    {
        ModelPickerInputs inputs;
        inputs.modelTitle = QStringLiteral("Claude Opus 4.7");
        inputs.options = {option(QStringLiteral("claude-opus-4-7"), QStringLiteral("Claude Opus 4.7")),
                          option(QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Claude Sonnet 4.6"))};
        inputs.showsEffort = true;
        inputs.effortOptions = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                                QStringLiteral("xhigh"), QStringLiteral("max")};
        inputs.defaultEffort = QStringLiteral("xhigh");
        inputs.selectedModelID = QStringLiteral("claude-opus-4-7");
        inputs.selectedEffort = QStringLiteral("xhigh");
        inputs.showsCustomModel = true;
        return inputs;
    }
};

TEST_F(PickerFixture, OpensOnTheEffortPageOnlyWhenEffortsExist)
{
    ModelPickerInputs inputs = claudeInputs();
    picker.setInputs(inputs);
    picker.open();
    EXPECT_TRUE(picker.isPresented());
    EXPECT_FALSE(picker.showsModels());
    picker.showModelPage();
    EXPECT_TRUE(picker.showsModels());
    picker.setPresented(false);

    // With no effort to offer, open() goes straight to the models.
    inputs.showsEffort = false;
    inputs.effortOptions.clear();
    picker.setInputs(inputs);
    picker.open();
    EXPECT_TRUE(picker.showsModels());
}

TEST_F(PickerFixture, DraggingPreviewsAndClosingForgetsThePreview)
{
    picker.setInputs(claudeInputs());
    picker.open();
    // Index 1 is "medium". A preview changes the title shown, but no handler is called until
    // commitEffort().
    picker.previewEffort(1);
    EXPECT_EQ(picker.shownEffortTitle(), QStringLiteral("Moyen"));
    picker.setPresented(false);
    EXPECT_EQ(picker.shownEffortTitle(), QStringLiteral("Très élevé"));
    EXPECT_TRUE(efforts.isEmpty());

    picker.open();
    picker.previewEffort(4);
    // Committing ends the preview and reports the effort at that index, here "max".
    picker.commitEffort(4);
    EXPECT_EQ(picker.previewEffortIndex(), std::nullopt);
    EXPECT_EQ(efforts, (QList<std::optional<QString>>{QStringLiteral("max")}));
    // The effort already chosen is not chosen again.
    picker.commitEffort(3);
    // Index 3 is still the chosen effort even after "max" was committed, because the inputs were
    // not updated: the picker compares with what setInputs() last gave it.
    EXPECT_EQ(efforts.size(), 1);
    // Going back to the default is reported as nullopt, not as the name of the default effort.
    picker.resetEffort();
    EXPECT_EQ(efforts.last(), std::nullopt);
}

TEST_F(PickerFixture, AModelWithoutTheChosenEffortDropsIt)
{
    ModelPickerInputs inputs = claudeInputs();
    picker.setInputs(inputs);
    // The new model's efforts lack the chosen "xhigh", so setInputs() itself calls the effort
    // handler with nullopt, without any user action.
    inputs.selectedModelID = QStringLiteral("claude-sonnet-4-6");
    inputs.effortOptions = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("max")};
    picker.setInputs(inputs);
    EXPECT_EQ(efforts, (QList<std::optional<QString>>{std::nullopt}));

    // "max" exists in both models' lists, so the switch back keeps it and the count of calls stays
    // at 1.
    inputs.selectedEffort = QStringLiteral("max");
    picker.setInputs(inputs);
    inputs.selectedModelID = QStringLiteral("claude-opus-4-7");
    inputs.effortOptions.append(QStringLiteral("xhigh"));
    picker.setInputs(inputs);
    EXPECT_EQ(efforts.size(), 1);
}

TEST_F(PickerFixture, RowsPickAndClose)
{
    ModelPickerInputs inputs = claudeInputs();
    // No selected id means the default model, so the first of the three rows, the default one, is
    // the one marked.
    inputs.selectedModelID.reset();
    picker.setInputs(inputs);
    const QVariantList rows = picker.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0).toMap().value("kind"), QStringLiteral("default"));
    EXPECT_TRUE(rows.at(0).toMap().value("selected").toBool());
    EXPECT_FALSE(rows.at(1).toMap().value("selected").toBool());

    picker.open();
    picker.pickModel(QStringLiteral("claude-sonnet-4-6"));
    picker.open();
    // An invalid QVariant stands for the default row and reaches the handler as nullopt. Picking
    // closes the picker, hence the second open() before it.
    picker.pickModel(QVariant());
    EXPECT_EQ(models, (QList<std::optional<QString>>{QStringLiteral("claude-sonnet-4-6"), std::nullopt}));
    EXPECT_FALSE(picker.isPresented());
    picker.customModel();
    picker.refresh();
    EXPECT_EQ(customs, 1);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(PickerFixture, GroupedFamiliesFoldAndTheSearchUnfolds)
{
    ModelPickerInputs inputs;
    inputs.groupsModelsByFamily = true;
    inputs.showsModelIDs = true;
    inputs.showsDefaultModelRow = false;
    inputs.options = options({"deepseek/a", "google/gemini-2", "google/gemini-3", "moonshotai/k2", "other/x"});
    // Opening unfolds the family of the selected model, so Gemini's two models are visible from
    // the start.
    inputs.selectedModelID = QStringLiteral("google/gemini-3");
    picker.setInputs(inputs);
    picker.open();
    EXPECT_EQ(picker.expandedFamily(), OpenRouterFamily::gemini);
    // Flattens the rows to one string each: a family's title, or a model's id.
    const auto kinds = [&] {
        QStringList result;
        for (const QVariant& row : picker.rows()) {
            const QVariantMap map = row.toMap();
            result.append(map.value("kind").toString() == QLatin1String("family") ? map.value("title").toString()
                                                                                   : map.value("modelID").toString());
        }
        return result;
    };
    EXPECT_EQ(kinds(), (QStringList{"DeepSeek", "Gemini", "google/gemini-2", "google/gemini-3", "Kimi", "Autres"}));
    picker.setModelSearch(QStringLiteral("gem"));
    // Families without a match lose their heading as well as their models.
    EXPECT_EQ(kinds(), (QStringList{"Gemini", "google/gemini-2", "google/gemini-3"}));
    picker.setModelSearch(QStringLiteral("  "));
    // Spaces alone match all five models yet still count as a search for the folding, so the four
    // families are unfolded: 4 headings and 5 models.
    EXPECT_EQ(kinds().size(), 4 + 5);
    picker.setModelSearch(QString());
    // The search did not alter which family was unfolded, so this toggle folds Gemini and leaves
    // the four headings.
    picker.toggleFamily(QStringLiteral("Gemini"));
    EXPECT_EQ(kinds(), (QStringList{"DeepSeek", "Gemini", "Kimi", "Autres"}));
}

TEST_F(PickerFixture, ASearchFieldFrom21ModelsAndMessagesForEmptyLists)
{
    ModelPickerInputs inputs;
    // Twenty models are the largest list without a search field; the next one brings it in.
    for (int i = 0; i < 20; ++i) inputs.options.append(option(QStringLiteral("m%1").arg(i)));
    picker.setInputs(inputs);
    EXPECT_FALSE(picker.showsSearch());
    inputs.options.append(option(QStringLiteral("m20")));
    picker.setInputs(inputs);
    EXPECT_TRUE(picker.showsSearch());

    picker.setModelSearch(QStringLiteral("zzz"));
    // The message is the last row, so it is read from the end whatever rows come before it.
    EXPECT_EQ(picker.rows().last().toMap().value("title"), QStringLiteral("Aucun modèle correspondant"));

    ModelPickerInputs empty;
    empty.catalogMessage = QStringLiteral("Chargement des modèles…");
    picker.setModelSearch(QString());
    picker.setInputs(empty);
    EXPECT_EQ(picker.rows().last().toMap().value("title"), QStringLiteral("Chargement des modèles…"));
    // With no efforts in the inputs, the single effort title is the default's.
    EXPECT_EQ(picker.singleEffortTitle(), QStringLiteral("Par défaut"));
}
} // namespace
