/*
 * Checks the text rules behind the composer's editor. ComposerBindingState decides whether text
 * arriving from the binding replaces what the editor holds: reportNativeText() queues what the
 * editor publishes, and replacement() treats a queued text as an echo, an unknown one as new
 * content, and a new token as an order to empty the editor. The other tests cover the editor's
 * height, the toggling of Markdown bold, the conversion of rich text and the recognition of pasted
 * screenshot paths.
 */
#include "window/composer/ComposerTextView.h"

#include "support/Sandbox.h"

#include <QTextDocument>
#include <gtest/gtest.h>

namespace {
TEST(ComposerBindingState, TheEchoOfAPublicationNeverOverwritesNewerTyping)
{
    // Editor and binding start in agreement on "a", with token 0 and no publication waiting.
    ComposerBindingState state{QStringLiteral("a"), QStringLiteral("a"), 0, {}};
    state.reportNativeText(QStringLiteral("ab"));
    state.reportNativeText(QStringLiteral("abc"));
    // The binding brings back the older publication while the editor already holds "abc".
    EXPECT_EQ(state.replacement(QStringLiteral("ab"), 0), std::nullopt);
    // The echo of "ab" removes that entry and leaves "abc" waiting for its own.
    EXPECT_EQ(state.pendingNativePublications.size(), 1);
    EXPECT_EQ(state.replacement(QStringLiteral("abc"), 0), std::nullopt);
    EXPECT_TRUE(state.pendingNativePublications.isEmpty());
    // The same bound text again is nothing new.
    EXPECT_EQ(state.replacement(QStringLiteral("abc"), 0), std::nullopt);
}

TEST(ComposerBindingState, ATextTheEditorNeverPublishedReplacesIt)
{
    ComposerBindingState state{QStringLiteral("draft"), QStringLiteral("draft"), 0, {}};
    state.reportNativeText(QStringLiteral("draft 2"));
    // "loaded" matches no waiting publication, so it came from elsewhere and wins. Dropping the
    // queue at the same time keeps a late "draft 2" from being taken for an echo.
    EXPECT_EQ(state.replacement(QStringLiteral("loaded"), 0), QStringLiteral("loaded"));
    EXPECT_TRUE(state.pendingNativePublications.isEmpty());
    EXPECT_EQ(state.lastReportedText, QStringLiteral("loaded"));
}

TEST(ComposerBindingState, ANewTokenAlwaysEmptiesTheEditor)
{
    ComposerBindingState state{QString(), QString(), 0, {}};
    state.reportNativeText(QStringLiteral("sent text"));
    // The bound text is an echo that would normally be ignored, but the token went from 0 to 1.
    // The result is an empty string, a real replacement, unlike nullopt, which leaves the editor
    // alone.
    EXPECT_EQ(state.replacement(QStringLiteral("sent text"), 1), QString());
    EXPECT_TRUE(state.pendingNativePublications.isEmpty());
    EXPECT_EQ(state.lastAppliedBindingText, QStringLiteral("sent text"));
    // The token is now known and the text already recorded as applied, so the same call does
    // nothing the second time.
    EXPECT_EQ(state.replacement(QStringLiteral("sent text"), 1), std::nullopt);
}

TEST(ComposerBindingState, AtMost32PublicationsWaitForTheirEcho)
{
    ComposerBindingState state;
    // The texts are 1 to 33 characters long. The oldest entry gives way, so the first one left has
    // length 2.
    for (int i = 0; i < 33; ++i) state.reportNativeText(QString(i + 1, u'x'));
    ASSERT_EQ(state.pendingNativePublications.size(), ComposerBindingState::maxPendingPublications);
    EXPECT_EQ(state.pendingNativePublications.first().length, 2);
}

TEST(ComposerTextMeasurement, ContentBetweenOneLineAndTheCap)
{
    // The content height is rounded up and kept between one line of 17 and the cap of 17 times the
    // line count, which counts as at least 1. The flag turns true once the content reaches the
    // cap: 12 × 17 = 204 already sets it.
    const struct {
        const char* name;
        double content;
        int lines;
        ComposerTextMeasurement::Result expected;
    } cases[] = {
        {"empty", 0, 12, {17, false}},
        {"two lines", 33.2, 12, {34, false}},
        {"at the cap", 204, 12, {204, true}},
        {"past the cap", 500, 12, {204, true}},
        {"cap below one", 40, 0, {17, true}},
        {"negative cap", 10, -3, {17, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposerTextMeasurement::height(c.content, 17, c.lines), c.expected) << c.name;
}

TEST(ComposerMarkdownBold, ToggleWrapsOrUnwraps)
{
    // A selection is a start and a length. Markers inside the selection are removed first, then
    // markers on both sides of it; otherwise a pair is added and the selection moves by 2 to stay
    // on the same text. Unwrapping needs four asterisks, so "***" is wrapped into seven. A
    // selection past the end changes nothing.
    const struct {
        const char* name;
        const char* text;
        ComposerSelection selection;
        const char* expected;
        ComposerSelection expectedSelection;
    } cases[] = {
        {"caret", "ab", {1, 0}, "a****b", {3, 0}},
        {"caret between markers", "a****b", {3, 0}, "ab", {1, 0}},
        {"word with its markers", "x **word** y", {2, 8}, "x word y", {2, 4}},
        {"word between markers", "x **word** y", {4, 4}, "x word y", {2, 4}},
        {"plain word", "x word y", {2, 4}, "x **word** y", {4, 4}},
        {"three asterisks are wrapped", "***", {0, 3}, "*******", {2, 3}},
        {"four asterisks unwrap to nothing", "****", {0, 4}, "", {0, 0}},
        {"markers only after", "a**", {0, 1}, "**a****", {2, 1}},
        {"markers around", "**a**", {2, 1}, "a", {0, 1}},
        {"out of range", "ab", {1, 5}, "ab", {1, 5}},
    };
    for (const auto& c : cases) {
        const ComposerMarkdownBold::Toggled result = ComposerMarkdownBold::toggled(QString::fromUtf8(c.text), c.selection);
        EXPECT_EQ(result.text, QString::fromUtf8(c.expected)) << c.name;
        EXPECT_EQ(result.selection, c.expectedSelection) << c.name;
    }
}

TEST(ComposerMarkdownBold, BoldRunsOfRichTextBecomeMarkers)
{
    // Weight 700 counts as bold and 600 does not. Neighbouring bold runs, and a run that crosses a
    // line break, share one pair of markers. Unclosed tags are completed by QTextDocument's HTML
    // parser before the conversion sees them.
    const struct {
        const char* name;
        const char* html;
        const char* expected;
    } cases[] = {
        {"middle word", "one <b>two</b> three", "one **two** three"},
        {"adjacent bold runs share one pair", "<b>a</b><strong>b</strong> c", "**ab** c"},
        {"ends in bold", "plain <span style=\"font-weight:700\">end</span>", "plain **end**"},
        {"semibold is not bold", "a <span style=\"font-weight:600\">b</span>", "a b"},
        {"no bold", "<i>just</i> text", "just text"},
        {"bold across lines", "<b>a<br>b</b>", "**a\nb**"},
        {"malformed", "<b>open <i>never closed", "**open never closed**"},
    };
    for (const auto& c : cases) {
        QTextDocument document;
        document.setHtml(QString::fromUtf8(c.html));
        EXPECT_EQ(ComposerMarkdownBold::markdown(document), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST(ComposerPastedScreenshot, OrdinaryPathsStayText)
{
    // This file exists, is a PNG and sits in a folder named like those below, so existence and
    // name alone are not enough for a path to be taken as a screenshot.
    const QString image = Sandbox::temp() + QStringLiteral("/NSIRD_screencaptureui_1/shot.png");
    Sandbox::writeFile(image, "png");
    const QString cases[] = {
        image,
        QStringLiteral("file://") + image,
        QStringLiteral("/var/folders/xy/NSIRD_screencaptureui_1/missing.png"),
        QStringLiteral("/var/folders/xy/NSIRD_screencaptureui_1/shot.gif"),
        QStringLiteral("/var/folders/xy/NSIRD_screencaptureui_1/\nshot.png"),
        QStringLiteral("not a path"),
    };
    for (const QString& text : cases) EXPECT_EQ(ComposerPastedScreenshot::fileURL(text), std::nullopt) << qPrintable(text);
}
} // namespace
