#include "model/database/Database.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/X11App.h"

// The built program in English as a screen reader reads it on a desktop, through the bus the
// accessibility bridge publishes on: the popups it opens are named dialogs, and its masked fields,
// whose own names Qt withholds while they are masked, are read within a group that names them.
namespace {
class X11Accessibility : public X11AppTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(X11AppTest::SetUp());
        // The first opening's accounts (Ravev Zudev, Claude Zudev) and this machine.
        Database store;
        ASSERT_FALSE(store.accounts().isEmpty());
        UserDefaults settings(configurationDirectory() + QStringLiteral("/Zudev.conf"));
        settings.set(QStringLiteral("appLanguage"), QStringLiteral("en"));
        settings.sync();
    }

    // A showing element inside the rectangle of `outer`, matching.
    std::optional<Element> within(const Element& outer, const std::function<bool(const Element&)>& matches)
    {
        return waitFor([&](const Element& element) {
            return matches(element) && outer.extents.contains(element.extents.center());
        });
    }
};

TEST_F(X11Accessibility, DialogsAndMaskedFieldsAreNamed)
{
    ASSERT_NO_FATAL_FAILURE(startApp());

    // The rail's profile popover.
    const std::optional<Element> profile = waitFor(named("Profile and accounts", "push button"));
    ASSERT_TRUE(profile) << qPrintable(screen());
    click(*profile);
    EXPECT_TRUE(waitFor(named("Profile and accounts", "dialog"))) << qPrintable(screen());
    key("Escape");

    // The new chat's project picker, from the project button left of the account button.
    key("ctrl+n");
    const std::optional<Element> account = waitFor([](const Element& element) {
        return element.role == "push button" && element.name.startsWith("Account : ");
    });
    ASSERT_TRUE(account) << qPrintable(screen());
    const std::optional<Element> project = waitFor([&](const Element& element) {
        return element.role == "push button" && element.centre().x() < account->extents.left() &&
               qAbs(element.centre().y() - account->centre().y()) < account->extents.height();
    });
    ASSERT_TRUE(project) << qPrintable(screen());
    click(*project);
    EXPECT_TRUE(waitFor(named("Project", "dialog"))) << qPrintable(screen());
    key("Escape");

    // The pasted Claude token, from the account's options.
    key("ctrl+comma");
    const std::optional<Element> options = waitFor(named("Options of the account Claude Zudev", "push button"));
    ASSERT_TRUE(options) << qPrintable(screen());
    click(*options);
    const std::optional<Element> paste = waitFor(named("Paste a token", "push button"));
    ASSERT_TRUE(paste) << qPrintable(screen());
    click(*paste);
    const std::optional<Element> sheet = waitFor(named("Connect Claude", "dialog"));
    ASSERT_TRUE(sheet) << qPrintable(screen());
    const std::optional<Element> tokenGroup = within(*sheet, named("Claude OAuth token"));
    ASSERT_TRUE(tokenGroup) << qPrintable(screen());
    EXPECT_TRUE(within(*tokenGroup, [](const Element& element) { return element.editable; })) << qPrintable(screen());
    key("Escape");

    // The OpenRouter key and the cloud password.
    const struct {
        const char* tab;
        const char* group;
        const char* field;
    } fields[] = {{"OpenRouter", "OpenRouter API key", "OpenRouter API key"}, {"Zudev Cloud", "Zudev account", "Password"}};
    for (const auto& field : fields) {
        const std::optional<Element> tab = waitFor(named(field.tab, "push button"));
        ASSERT_TRUE(tab) << field.tab << qPrintable(screen());
        click(*tab);
        const std::optional<Element> group = waitFor([&](const Element& element) {
            return element.name == QString::fromUtf8(field.group) && element.role != "push button" &&
                   element.role != "label" && !element.editable;
        });
        ASSERT_TRUE(group) << field.tab << qPrintable(screen());
        EXPECT_TRUE(within(*group, [&](const Element& element) {
            return element.editable && element.description == QString::fromUtf8(field.field);
        })) << field.tab << qPrintable(screen());
    }
}
} // namespace
