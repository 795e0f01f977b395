#include "code/pane/CodePane.h"
#include "code/source/SourceTextItem.h"
#include "code/workspace/GitFixture.h"
#include "model/database/Database.h"
#include "platform/UserDefaults.h"
#include "window/ChatWindowFixture.h"

#include <QDir>
#include <QImage>

// The files of a chat's project as the user reaches them in the main window: the rail's
// "Fichiers", a folder closed and opened, a file clicked into the source view, an image into the
// media view, "Ouvrir dans un onglet", the filter's flat list, the divider and the tree toggle;
// then a restart brings back the tabs and the column's width.
namespace {

class FileWorkspaceWindow : public ChatWindowTest {
protected:
    QString folder;

    void seed()
    {
        keepOnlyFixtureRows();
        folder = Sandbox::home() + "/project";
        GitRepo repo(folder);
        repo.write("src/app.py", "import os\n\ndef main(path):\n    # the entry point\n    return os.listdir(path)\n");
        repo.write("src/util/strings.ts", "export const name: string = \"zudev\";\n");
        repo.write("README.md", "# Projet\n");
        repo.commitAll();
        QImage logo(24, 24, QImage::Format_RGB32);
        logo.fill(Qt::darkCyan);
        ASSERT_TRUE(logo.save(folder + "/logo.png"));
        repo.commitAll("logo");
        ChatThread thread = addThread("T", 1'800'000'100.0, hostID, folder);
        thread.title = "Lecteur";
        store().save(thread);
    }
    void start()
    {
        AppModel& app = makeModel();
        app.selectThread("T");
        ASSERT_TRUE(waitForSelectionLoad());
        openWindow(app);
    }
    CodePaneState* pane()
    {
        QQuickItem* root = item(QStringLiteral("codePane"));
        return root ? qobject_cast<CodePaneState*>(root->property("pane").value<QObject*>()) : nullptr;
    }
    QQuickItem* railButton(const QString& title)
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("entry").toMap().value("title").toString() == title;
        });
    }
    // The shown tree or flat-list row of a node or file id.
    QQuickItem* fileRow(const QString& id)
    {
        return findItem(item(QStringLiteral("fileList")), [&](QQuickItem* candidate) {
            return candidate->isVisible() &&
                   (candidate->property("nodeID").toString() == id || candidate->property("fileID").toString() == id);
        });
    }
    QStringList tabTitles()
    {
        QStringList titles;
        for (const QVariant& tab : pane()->property("tabs").toList()) titles << tab.toMap().value("title").toString();
        return titles;
    }
    void save(const QString& name)
    {
        const QString shots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
        ASSERT_TRUE(QDir().mkpath(shots));
        QQuickItem* root = item(QStringLiteral("codePane"));
        ASSERT_TRUE(root);
        EXPECT_TRUE(picture().copy(root->mapRectToScene(QRectF(0, 0, root->width(), root->height())).toRect())
                        .save(shots + u'/' + name));
    }
};

TEST_F(FileWorkspaceWindow, FilesFromTheRailToARestart)
{
    ASSERT_NO_FATAL_FAILURE(seed());
    ASSERT_NO_FATAL_FAILURE(start());
    click(railButton(QStringLiteral("Fichiers")));
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->files().size() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return fileRow("dir:src") && fileRow("src/app.py"); }));

    // A folder closes and opens again.
    click(fileRow("dir:src"));
    ASSERT_TRUE(waitUntil([&] { return !fileRow("src/app.py"); }));
    EXPECT_TRUE(fileRow("dir:src")->property("collapsed").toBool());
    click(fileRow("dir:src"));
    ASSERT_TRUE(waitUntil([&] { return fileRow("src/app.py") != nullptr; }));

    // A file opens in its tab, drawn by the source view.
    click(fileRow("src/app.py"));
    ASSERT_TRUE(waitUntil([&] { return pane()->activeTabPath() == "src/app.py"; }));
    SourceTextItem* source = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* found = findItem(window->contentItem(), [](QQuickItem* i) { return qobject_cast<SourceTextItem*>(i); });
        source = qobject_cast<SourceTextItem*>(found);
        return source && source->ready() && source->lineCount() == 6;
    }));
    EXPECT_TRUE(fileRow("src/app.py")->property("selected").toBool());
    ASSERT_NO_FATAL_FAILURE(save("file-workspace-window.png"));

    // An image opens in the media view.
    click(fileRow("logo.png"));
    ASSERT_TRUE(waitUntil([&] { return pane()->viewerKind() == "media"; }));
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("fileMediaView")) && item(QStringLiteral("fileMediaView"))->isVisible(); }));

    // Right click, "Ouvrir dans un onglet".
    const qsizetype tabsBefore = pane()->tabs().size();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centre(fileRow("README.md")).toPoint());
    QQuickItem* openInTab = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (openInTab = item(QStringLiteral("openInTab"))) && openInTab->isVisible(); }));
    click(openInTab);
    ASSERT_TRUE(waitUntil([&] { return pane()->activeTabPath() == "README.md"; }));
    EXPECT_EQ(pane()->tabs().size(), tabsBefore + 1);

    // The filter turns the tree into a flat list of whole paths.
    click(item(QStringLiteral("fileFilterField")));
    for (const char c : QByteArray("strings")) QTest::keyClick(window, c);
    // The field publishes after a rest of typing, timed by the app's clock.
    ASSERT_TRUE(settles([&] { return pane()->search() == "strings"; }))
        << qPrintable(item(QStringLiteral("fileFilterField"))->property("text").toString());
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("fileList"))->property("count").toInt() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return fileRow("src/util/strings.ts") != nullptr; }));
    EXPECT_EQ(fileRow("src/util/strings.ts")->property("path").toString(), "src/util/strings.ts");
    click(fileRow("src/util/strings.ts"));
    ASSERT_TRUE(waitUntil([&] { return pane()->activeTabPath() == "src/util/strings.ts"; }));

    // The divider, dragged left, widens the column; the width is saved at the end.
    QQuickItem* divider = item(QStringLiteral("treeDivider"));
    ASSERT_TRUE(divider);
    const double before = pane()->displayedTreeWidth();
    const QPoint from = divider->mapToScene(QPointF(divider->width() / 2, 200)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 8; ++step) QTest::mouseMove(window, from - QPoint(10 * step, 0), 10);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from - QPoint(80, 0));
    ASSERT_TRUE(waitUntil([&] { return pane()->treeWidthIsCustom(); }));
    const double saved = pane()->treeWidth();
    EXPECT_NEAR(saved, before + 80, 1);

    // The toolbar's tree toggle hides the column and shows it again.
    click(item(QStringLiteral("toolbarButton-tree")));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* column = item(QStringLiteral("fileColumn"));
        return !pane()->showFileTree() && (!column || !column->isVisible());
    }));
    click(item(QStringLiteral("toolbarButton-tree")));
    ASSERT_TRUE(waitUntil([&] { return pane()->showFileTree(); }));
    const QStringList tabs = tabTitles();
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));

    // A restart: the tabs come back, and the column keeps its width.
    closeWindow();
    app->applicationWillTerminate();
    destroyModel();
    ASSERT_NO_FATAL_FAILURE(start());
    view()->openCodePanel(std::nullopt, CodePaneMode::projectFiles, false);
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->activeTabID(); }));
    ASSERT_TRUE(waitUntil([&] { return tabTitles() == tabs; })) << qPrintable(tabTitles().join('|') + " / " + tabs.join('|'));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("fileColumn")) && item(QStringLiteral("fileColumn"))->isVisible(); }));
    EXPECT_NEAR(item(QStringLiteral("fileColumn"))->width(), saved, 1);
}

} // namespace
