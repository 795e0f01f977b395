#include "settings/newchat/QuickTextDialog.h"

#include <gtest/gtest.h>

namespace {
TEST(QuickTextDialog, SavesTheTrimmedTextOnlyWhenSomethingIsLeft)
{
    const struct {
        QString text;
        std::optional<QString> saved;
    } cases[] = {
        {"  mot  ", "mot"},
        {"\n\t titre sur\ndeux lignes \r\n", "titre sur\ndeux lignes"},
        {" \n\r\t ", std::nullopt},
        {"", std::nullopt},
        {"\u00A0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(QuickTextDialog::savedText(c.text), c.saved) << qPrintable(c.text);
}

TEST(QuickTextDialog, CardWidthFollowsTheOfferedWidthBetween280And440)
{
    const struct {
        double offered;
        double card;
    } cases[] = {{200, 280}, {400, 368}, {500, 440}, {900, 440}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(QuickTextDialog::cardWidth(c.offered), c.card) << c.offered;
}
} // namespace
