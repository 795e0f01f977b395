/*
 * Checks how a stored level becomes a byte budget, and how guidance text is gathered from
 * AGENTS.md files within that budget. The walk goes from the repository root down to the working
 * folder, adding one headed section per folder, so the closest rules come last. The file tests
 * build a small repository in the sandbox and compare the whole text, headings included.
 */
#include "platform/UserDefaults.h"
#include "runtime/ProjectGuidance.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

TEST(ProjectGuidance, BudgetFromLevel)
{
    // The level is clamped to 0 to 1, multiplied by 65536 and rounded: 0.05 gives 3276.8, so 3277.
    // Values that are not finite get the half budget, so infinity does not count as the maximum.
    const std::pair<double, qint64> cases[] = {
        {0, 0}, {0.05, 3277}, {0.5, 32768}, {1, 65536}, {2, 65536}, {-1, 0},
        {std::numeric_limits<double>::quiet_NaN(), 32768}, {std::numeric_limits<double>::infinity(), 32768},
    };
    for (const auto& [level, budget] : cases) EXPECT_EQ(ProjectGuidance::budget(level), budget) << level;
}

TEST(ProjectGuidance, CurrentBudgetReadsTheStoredLevel)
{
    UserDefaults& defaults = UserDefaults::shared();
    // An absent level and a text that is no number both fall back to 32768, the budget of level
    // 0.5.
    const std::pair<QVariant, qint64> cases[] = {
        {QVariant(), 32768}, {QVariant(2.0), 65536}, {QVariant(0.25), 16384}, {QVariant("beaucoup"), 32768},
    };
    for (const auto& [stored, budget] : cases) {
        if (stored.isValid())
            defaults.set("projectGuidanceLevel", stored);
        else
            defaults.remove("projectGuidanceLevel");
        EXPECT_EQ(ProjectGuidance::currentBudget(), budget) << stored.toString().toStdString();
    }
}

class ProjectGuidanceFiles : public testing::Test {
protected:
    // root/.git, root/AGENTS.md, root/sub/work/…
    void SetUp() override
    {
        root = Sandbox::root() + "/repo";
        work = root + "/sub/work";
        // An empty .git folder is enough to mark the root.
        ASSERT_TRUE(QDir().mkpath(root + "/.git"));
        ASSERT_TRUE(QDir().mkpath(work));
    }
    void write(const QString& path, const QByteArray& bytes) { Sandbox::writeFile(path, bytes); }

    QString root;
    QString work;
};

TEST_F(ProjectGuidanceFiles, WalksFromTheRepositoryRootDown)
{
    write(root + "/AGENTS.md", "  root rules \n");
    write(work + "/AGENTS.md", "work rules");
    write(root + "/sub/AGENTS.override.md", "sub override");
    write(root + "/sub/AGENTS.md", "sub plain, never read");
    write(Sandbox::root() + "/AGENTS.md", "above the repository");
    // The path is given with ".." and "." in it, yet the headings show it normalised. In sub, the
    // override replaces the plain file instead of adding to it.
    EXPECT_EQ(ProjectGuidance::text(work + "/../work/.", 1000),
              "[" + root + "/AGENTS.md]\nroot rules\n\n[" + root + "/sub/AGENTS.override.md]\nsub override\n\n[" +
                  work + "/AGENTS.md]\nwork rules");
}

TEST_F(ProjectGuidanceFiles, BlankOverrideFallsBackAndLinksAreIgnored)
{
    write(work + "/AGENTS.override.md", " \n\t\n");
    write(work + "/AGENTS.md", "plain");
    write(root + "/target.md", "linked");
    ASSERT_TRUE(QFile::link(root + "/target.md", root + "/AGENTS.md"));
    // Had the link been followed, a root section holding "linked" would come first.
    EXPECT_EQ(ProjectGuidance::text(work, 1000), "[" + work + "/AGENTS.md]\nplain");
}

TEST_F(ProjectGuidanceFiles, BudgetCutsAndStopsTheWalk)
{
    write(root + "/AGENTS.md", "0123456789");
    write(work + "/AGENTS.md", "never");
    EXPECT_EQ(ProjectGuidance::text(work, 10), "[" + root + "/AGENTS.md]\n0123456789");
    // The budget counts bytes of file content and not the headings: 4 leaves "0123". At 10 the
    // root file uses up everything, so the work file gets no section.
    EXPECT_EQ(ProjectGuidance::text(work, 4), "[" + root + "/AGENTS.md]\n0123");
    // With no budget the result is absent, not an empty text.
    EXPECT_EQ(ProjectGuidance::text(work, 0), std::nullopt);

    // A cut inside a two-byte character leaves a replacement character.
    write(root + "/AGENTS.md", "ab\xC3\xA9");
    EXPECT_EQ(ProjectGuidance::text(work, 3), "[" + root + "/AGENTS.md]\nab\uFFFD");
    // Leading blanks cost bytes even though they are trimmed away.
    write(root + "/AGENTS.md", "   x");
    // The root file costs 4 bytes, three blanks and "x", which leaves 1 of the 5 for "never",
    // hence "n".
    EXPECT_EQ(ProjectGuidance::text(work, 5), "[" + root + "/AGENTS.md]\nx\n\n[" + work + "/AGENTS.md]\nn");
}

TEST_F(ProjectGuidanceFiles, OutsideARepositoryEveryAncestorCounts)
{
    const QString plain = Sandbox::root() + "/plain/a/b";
    ASSERT_TRUE(QDir().mkpath(plain));
    write(Sandbox::root() + "/plain/AGENTS.md", "top");
    write(plain + "/AGENTS.md", "bottom");
    const auto text = ProjectGuidance::text(plain, 65536);
    ASSERT_TRUE(text);
    // Only the end is compared, because without a repository the walk also covers folders above
    // the sandbox, whose contents the test does not control.
    EXPECT_TRUE(text->endsWith("[" + Sandbox::root() + "/plain/AGENTS.md]\ntop\n\n[" + plain + "/AGENTS.md]\nbottom"))
        << text->toStdString();
    EXPECT_EQ(ProjectGuidance::text(root + "/sub", 100), std::nullopt);
}
