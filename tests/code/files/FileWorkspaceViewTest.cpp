/*
 * Checks the file browser side of a code pane: tree, toolbar, header, source and media views. A
 * test prepares files or a scripted listing, shows the pane on them, loads a QML snippet bound to
 * that pane, then sends mouse and key events or calls the pane directly. Results are read from
 * both ends, the pane's state and the properties of the QML items. The order matters: files are in
 * place before the pane lists them, and a loaded window is destroyed before the next one is built.
 * Loading and layout run asynchronously, so checks mostly poll with a wait instead of reading a
 * value right after an action.
 */
#include "app/ExternalUrlOpener.h"
#include "app/SafeFileOpener.h"
#include "app/ZudevApp.h"
#include "code/source/SourceTextItem.h"
#include "code/source/SymbolIcons.h"
#include "code/workspace/GitFixture.h"

#include "code/pane/CodePaneFixture.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

namespace {
using M = CodePaneMode;

// The file views in an offscreen window over a pane on a real repository.
struct FileWorkspaceView : testing::Test {
    // Members are destroyed in reverse order, which the declarations rely on: the QML window goes
    // first, then its engine, then the pane its bindings read, then the fixture that made the
    // pane, and the application object last.
    ZudevApp app{nullptr};
    GitRepo repo{Sandbox::root() + "/project-" + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    CodePaneFixture fixture;
    std::unique_ptr<CodePaneState> pane = fixture.makePane();
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    // Points into the tree owned by root, so it dangles after root.reset() until the next load()
    // sets it again.
    QQuickWindow* window = nullptr;
    // Gathers engine warnings and component errors across a test. Expecting it to be empty at the
    // end turns a broken binding anywhere in the views into a failure.
    QStringList warnings;

    // Commits five files, the default count openFiles() waits for. The commit is also the base
    // that later edits are compared with, and a test that adds files has to pass openFiles() the
    // new total.
    void SetUp() override
    {
        repo.write("src/app.py", "import os\n\ndef main(path):\n    # the entry point\n    return os.listdir(path)\n");
        repo.write("src/util/strings.ts", "export const name: string = \"zudev\";\n");
        repo.write("README.md", "# Projet\n");
        repo.write("data/config.json", "{\"a\": 1}\n");
        repo.write("logo.png", "not an image");
        repo.commitAll();
    }

    // The pane's loads run git in the repository: it goes on screen once the files are written.
    void openFiles(qsizetype count = 5)
    {
        // Showing the pane starts its loads, so files written after this point may be absent from
        // the listing. The wait needs the exact count: a wrong total runs into the timeout. A
        // failed assertion here leaves only this helper, not the calling test.
        CodePaneFixture::show(*pane, paneChat("chat", repo.path()), paneLocalHost);
        pane->openTab(M::projectFiles, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return pane->files().size() == count; }));
    }

    // Builds a window around the QML body, which can reach the pane as root.pane. It returns a
    // pointer, so it cannot use the ASSERT macros; a failed creation gives null with the reasons
    // in warnings, and callers assert on the result. Replacing the engine while an earlier root is
    // alive would pull it from under live items, hence the root.reset() at the end of each loop
    // that loads repeatedly.
    QObject* load(const QByteArray& body, int width = 1000, int height = 560)
    {
        engine = std::make_unique<QQmlEngine>();
        collectQmlWarnings(*engine, warnings);
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Zudev\nWindow { width: " + QByteArray::number(width) + "; height: " +
                              QByteArray::number(height) + "\n id: root\n property CodePaneState pane\n color: 'white'\n" + body + "\n}\n",
                          QUrl(QStringLiteral("qrc:/test/FileWorkspaceView.qml")));
        // The pane is given as an initial property so that it is set before bindings first run.
        // Set afterwards, root.pane would be null during creation and the snippets could log
        // warnings that have nothing to do with the views.
        root.reset(component.createWithInitialProperties({{"pane", QVariant::fromValue(pane.get())}}));
        for (const QQmlError& error : component.errors()) warnings << error.toString();
        window = qobject_cast<QQuickWindow*>(root.get());
        if (!window) return nullptr;
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(30);
        return root.get();
    }

    QQuickItem* item(const QString& name) { return byName(window->contentItem(), name); }

    // A negative x in `at` stands for the middle of the target: a 100 by 20 item is hit at (50,
    // 10). Other points are in the target's own coordinates and are mapped to the scene before the
    // event is sent.
    void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton, QPointF at = {-1, -1})
    {
        ASSERT_TRUE(target);
        const QPointF local = at.x() < 0 ? QPointF(target->width() / 2, target->height() / 2) : at;
        QTest::mouseClick(window, button, Qt::NoModifier, target->mapToScene(local).toPoint());
    }

    // The tree row showing `name`.
    QQuickItem* row(const QString& name)
    {
        // The nodeID test keeps out other items that merely have a matching name property. A list
        // creates delegates just around its viewport, so null can mean scrolled away as well as
        // collapsed, and a pointer kept across a change of the list may go stale; tests look the
        // row up again.
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("nodeID").isValid() && candidate->property("name").toString() == name;
        });
    }
};

TEST_F(FileWorkspaceView, EveryViewLoadsWithoutWarnings)
{
    openFiles();
    // The bodies include edge values: a badge for a file with no extension and one for an empty
    // path, and a source text with a newline and a tab. The doubled backslashes leave the escapes
    // for QML to interpret.
    const QByteArray views[] = {
        "Row { FileTypeBadge { path: 'a.tsx' } FileTypeBadge { path: 'a.swift' } FileTypeBadge { path: 'a.md'; side: 16 }"
        " FileTypeBadge { path: 'Makefile' } FileTypeBadge { path: '' } }",
        "SourceCodeView { anchors.fill: parent; styled: 'a\\n\\tb'; revision: 'r'; maxColumns: 5 }",
        "FileViewToolbar { width: parent.width; pane: root.pane }",
        "FileWorkspace { anchors.fill: parent; pane: root.pane }",
        "ReviewCommentsBar { width: parent.width; pane: root.pane }",
        "FileHeader { width: parent.width; height: 38; pane: root.pane }",
    };
    for (const QByteArray& body : views) {
        ASSERT_TRUE(load(body)) << body.toStdString() << warnings.join('\n').toStdString();
        QTest::qWait(50);
        EXPECT_TRUE(warnings.isEmpty()) << body.toStdString() << "\n" << warnings.join('\n').toStdString();
        // Cleared per view so that a warning is reported against the body that raised it and does
        // not fail the following ones.
        warnings.clear();
        root.reset();
    }
}

// A tree row's guides: one hairline per level, following a reused row's new depth.
TEST_F(FileWorkspaceView, TreeGuidesDrawOneHairlinePerLevel)
{
    ASSERT_TRUE(load("TreeGuides { objectName: 'guides'; width: 60; height: 20; depth: 3; color: 'black' }"));
    QQuickItem* guides = item("guides");
    ASSERT_TRUE(guides);
    const struct {
        int depth;
        QList<int> lines;
    } cases[] = {{3, {11, 26, 41}}, {1, {11}}, {4, {11, 26, 41, 56}}, {0, {}}, {2, {11, 26}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        guides->setProperty("depth", c.depth);
        QTest::qWait(20);
        // Samples one row of pixels at half the item's height. Black lines on the white window
        // make 128 a clear threshold; the image is indexed with item coordinates, which match at a
        // scale factor of 1.
        const QImage shot = window->grabWindow();
        QList<int> drawn;
        for (int x = 0; x < 60; ++x)
            if (qGray(shot.pixel(x, 10)) < 128) drawn << x;
        EXPECT_EQ(drawn, c.lines);
    }
}

TEST_F(FileWorkspaceView, Screenshots)
{
    openFiles();
    // Folders are keyed by "dir:" plus their path. The set is changed directly here, so the
    // visible rows are rebuilt by hand afterwards.
    pane->setCollapsedDirectories({"dir:data"});
    pane->rebuildVisibleTreeRows();
    pane->showFilePath("src/app.py");
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        app.setAppearance(appearance);
        pane->setDark(appearance == "dark"); // CodePane.qml binds it to the palette
        ASSERT_TRUE(load("Column { anchors.fill: parent\n"
                         " FileViewToolbar { width: parent.width; pane: root.pane }\n"
                         " FileWorkspace { width: parent.width; height: parent.height - 48; pane: root.pane } }"));
        // Found by its C++ type, since the item is nested inside the QML views and ready() is
        // needed from it.
        auto* source = qobject_cast<SourceTextItem*>(findItem(window->contentItem(), [](QQuickItem* i) {
            return qobject_cast<SourceTextItem*>(i) != nullptr;
        }));
        ASSERT_TRUE(source);
        ASSERT_TRUE(waitUntil([&] { return source->ready() && pane->contents().startsWith("import os"); }));
        QTest::qWait(200);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + QStringLiteral("/file-workspace-%1.png").arg(appearance)));
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        root.reset();
    }
}

// The changes of a working tree: the tree with each file's counts, beside the review.
TEST_F(FileWorkspaceView, ScreenshotsOfChanges)
{
    repo.write("src/app.py", "import os\nimport sys\n\ndef main(path):\n    return sorted(os.listdir(path))\n");
    repo.write("src/util/strings.ts", "export const name: string = \"zudev\";\nexport const size = 4;\n");
    repo.write("data/new.json", "{}\n");
    QFile::remove(repo.path() + "/README.md");
    CodePaneFixture::show(*pane, paneChat("chat", repo.path()), paneLocalHost);
    pane->openTab(M::changes, std::nullopt);
    // Four changes against the commit: two edited files, a new untracked one and a deleted one.
    // logo.png and data/config.json are untouched and must not be listed.
    ASSERT_TRUE(waitUntil([&] { return pane->files().size() == 4; }, 20000));
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        app.setAppearance(appearance);
        pane->setDark(appearance == "dark");
        ASSERT_TRUE(load("Column { anchors.fill: parent\n"
                         " FileViewToolbar { width: parent.width; pane: root.pane }\n"
                         " FileWorkspace { width: parent.width; height: parent.height - 48; pane: root.pane } }"));
        // Counts show on the changed files' rows: "+2 −1" on app.py, only "−1" on the deleted README.
        QQuickItem* appRow = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (appRow = row("app.py")) != nullptr; }));
        // The two added lines are "import sys" and the new return; the two removed are the comment
        // line and the old return. The def line and the blank line are unchanged and count on
        // neither side.
        EXPECT_EQ(appRow->property("additions").toInt(), 2);
        EXPECT_EQ(appRow->property("deletions").toInt(), 2);
        ASSERT_TRUE(row("README.md"));
        EXPECT_EQ(row("README.md")->property("additions").toInt(), 0);
        QTest::qWait(500); // the review's sections load
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + QStringLiteral("/file-workspace-changes-%1.png").arg(appearance)));
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        root.reset();
    }
}

TEST_F(FileWorkspaceView, TreeFilterDividerAndToggles)
{
    openFiles();
    ASSERT_TRUE(load("Column { anchors.fill: parent\n"
                     " FileViewToolbar { width: parent.width; pane: root.pane }\n"
                     " FileWorkspace { objectName: 'workspace'; width: parent.width; height: parent.height - 48; pane: root.pane } }"));

    // A folder row collapses and opens its contents.
    ASSERT_TRUE(row("src"));
    ASSERT_TRUE(row("app.py"));
    click(row("src"));
    ASSERT_TRUE(waitUntil([&] { return !row("app.py"); }));
    EXPECT_TRUE(pane->collapsedDirectories().contains("dir:src"));
    click(row("src"));
    ASSERT_TRUE(waitUntil([&] { return row("app.py") != nullptr; }));

    // A file click opens its tab and the source view shows its text.
    click(row("app.py"));
    ASSERT_TRUE(waitUntil([&] { return pane->activeTabPath() == "src/app.py"; }));
    ASSERT_TRUE(waitUntil([&] { return pane->contents().startsWith("import os"); }));
    auto* source = qobject_cast<SourceTextItem*>(item("sourceCodeView") ? findItem(item("sourceCodeView"), [](QQuickItem* i) {
        return qobject_cast<SourceTextItem*>(i) != nullptr;
    }) : nullptr);
    ASSERT_TRUE(source);
    // The file has five lines and ends in a newline, so the empty line after it makes six.
    ASSERT_TRUE(waitUntil([&] { return source->ready() && source->lineCount() == 6; }));

    // Right click → "Ouvrir dans un onglet" on another file.
    const qsizetype tabsBefore = pane->tabs().size();
    click(row("README.md"), Qt::RightButton);
    QQuickItem* open = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (open = item("openInTab")) != nullptr; }));
    QQuickItem* symbol = findItem(open, [](QQuickItem* i) { return i->objectName() == "openInTabSymbol"; });
    ASSERT_NE(symbol, nullptr) << "the entry shows its symbol";
    EXPECT_EQ(symbol->property("text").toString(), SymbolIcons::glyph("plus.square.on.square"));
    click(open);
    ASSERT_TRUE(waitUntil([&] { return pane->activeTabPath() == "README.md"; }));
    EXPECT_EQ(pane->tabs().size(), tabsBefore + 1);

    // The filter turns the tree into a flat list of whole paths.
    QQuickItem* filter = item("fileFilterField");
    ASSERT_TRUE(filter);
    click(filter);
    // Keys go to the window and reach whichever item has focus, so the click on the field has to
    // come first.
    for (const char c : QByteArray("strings")) QTest::keyClick(window, c);
    ASSERT_TRUE(waitUntil([&] { return pane->search() == "strings"; }));
    auto* list = item("fileList");
    ASSERT_TRUE(list);
    // One row is enough to tell the flat list from a tree, which would also need rows for src and
    // src/util above strings.ts.
    ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 1; }));
    EXPECT_TRUE(pane->showsFlatList());

    // Dragging the divider left widens the column and saves the width once, at the end.
    pane->setTreeWidthIsCustom(false);
    QQuickItem* divider = item("treeDivider");
    ASSERT_TRUE(divider);
    const double before = pane->displayedTreeWidth();
    const QPoint start = divider->mapToScene(QPointF(5, 100)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    // Six moves of 10 pixels give the handler a real drag to follow; the release is at the same
    // point as the last move, so the total is 60 pixels.
    for (int step = 1; step <= 6; ++step) QTest::mouseMove(window, start - QPoint(10 * step, 0), 10);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start - QPoint(60, 0));
    ASSERT_TRUE(waitUntil([&] { return pane->treeWidthIsCustom(); }));
    EXPECT_NEAR(pane->treeWidth(), before + 60, 1);
    EXPECT_NEAR(item("fileColumn")->width(), pane->treeWidth(), 1);

    // The toolbar's tree toggle hides the column and gives the viewer the width.
    click(item("toolbarButton-tree"));
    ASSERT_TRUE(waitUntil([&] { return !pane->showFileTree(); }));
    ASSERT_TRUE(waitUntil([&] { return std::abs(item("fileViewer")->width() - window->width()) < 1; }));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(FileWorkspaceView, OpenInDefaultApplicationOnlyForPlainDocuments)
{
    // Agent-written files: a launcher, an executable, a link out of the folder; and a plain text.
    repo.write("run.desktop", "[Desktop Entry]\nExec=sh -c 'echo owned'\n");
    repo.write("tool.sh", "#!/bin/sh\necho hi\n", true);
    repo.write("notes.txt", "plain\n");
    // Shown with its backslash doubled, opened by its own name.
    repo.write("back\\slash.txt", "plain\n");
    ASSERT_TRUE(QFile::link("/etc/hostname", repo.path() + "/escape.txt"));
    repo.commitAll();
    // The five files of SetUp plus the five added here.
    openFiles(10);

    QList<QUrl> opened;
    QStringList revealed;
    // Both handlers are set through static calls and capture local lists by reference. They have
    // to be emptied before the test returns, or a later open would write into destroyed lists.
    ExternalUrlOpener::setHandler([&](const QUrl& url) {
        opened << url;
        return true;
    });
    SafeFileOpener::setRevealHandler([&](const QString& path) { revealed << path; });
    ASSERT_TRUE(load("FileHeader { width: parent.width; height: 38; pane: root.pane }"));

    const struct {
        const char* file;
        bool opens;
    } cases[] = {{"run.desktop", false}, {"tool.sh", false}, {"escape.txt", false}, {"notes.txt", true}, {"back\\slash.txt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        opened.clear();
        revealed.clear();
        pane->selectPath(c.file);
        QTest::qWait(30);
        click(item("openDefaultButton"));
        const QString absolute = repo.path() + "/" + c.file;
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1);
            // An opened document is passed on by its canonical path, with links resolved, so the
            // expectation resolves them too.
            EXPECT_EQ(opened[0], QUrl::fromLocalFile(QFileInfo(absolute).canonicalFilePath()));
            EXPECT_TRUE(revealed.isEmpty());
        } else {
            EXPECT_TRUE(opened.isEmpty());
            // A refused file is revealed under its path in the project. For escape.txt that is the
            // link itself, not the file it leads to.
            EXPECT_EQ(revealed, QStringList{absolute});
        }
    }
    ExternalUrlOpener::setHandler({});
    SafeFileOpener::setRevealHandler({});

    // A remote chat has no such button.
    pane->setThread(paneChat("chat", repo.path()), Host{"LOCAL", "Serveur", "remote", "/"});
    QTest::qWait(30);
    // The lookup has to find nothing: a button that is still there but disabled would fail.
    EXPECT_FALSE(item("openDefaultButton"));
}

// A project may hold links out of its folder (notes.txt -> a private key): the viewer shows the
// unreadable-file notice, and the media view no picture, instead of what they lead to.
TEST_F(FileWorkspaceView, LinksOutOfTheFolderAreNotShown)
{
    const QString outside = Sandbox::root() + "/outside-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    Sandbox::writeFile(outside + "/id_ed25519", "PRIVATE KEY\n");
    // A real, decodable picture, so that its absence from the viewer comes from the link and not
    // from broken image data.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(outside + "/private.png"));
    ASSERT_TRUE(QFile::link(outside + "/id_ed25519", repo.path() + "/notes.txt"));
    ASSERT_TRUE(QFile::link(outside + "/private.png", repo.path() + "/photo.png"));
    // The counterpart: a link whose target stays within the folder must still be followed, which
    // shows that links are not refused as such.
    ASSERT_TRUE(QFile::link(repo.path() + "/README.md", repo.path() + "/readme-link.md"));
    repo.commitAll();
    openFiles(8);
    ASSERT_TRUE(load("FileWorkspace { anchors.fill: parent; pane: root.pane }"));

    pane->selectPath("readme-link.md");
    ASSERT_TRUE(waitUntil([&] { return pane->contents() == "# Projet\n"; })) << pane->contents().toStdString();
    pane->selectPath("notes.txt");
    ASSERT_TRUE(waitUntil([&] { return pane->contents() == "Erreur : Lecture impossible"; })) << pane->contents().toStdString();
    EXPECT_EQ(pane->viewerKind(), "source");
    EXPECT_TRUE(item("sourceCodeView")->isVisible());

    pane->selectPath("photo.png");
    ASSERT_TRUE(waitUntil([&] { return pane->viewerKind() == "media"; }));
    QObject* media = item("fileMediaView")->property("media").value<QObject*>();
    ASSERT_TRUE(media);
    // Wait for the load to finish before checking what is missing; the two flags could be false
    // simply because nothing has been loaded yet.
    ASSERT_TRUE(waitUntil([&] { return media->property("loaded").toBool(); }));
    EXPECT_FALSE(media->property("hasAsset").toBool());
    EXPECT_FALSE(media->property("hasImage").toBool());
    EXPECT_TRUE(findItem(item("fileMediaView"), [](QQuickItem* i) {
        return i->isVisible() && i->property("text").toString() == QStringLiteral("Aperçu indisponible");
    }));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}
} // namespace

// A project five thousand folders deep (a file on every level, so each is a row): the tree is
// shown, scrolls down to the deepest file, whose name stays within the column with no more
// guides than its indentation shows, and its folders close and open again.
TEST_F(FileWorkspaceView, FiveThousandLevelsAreBrowsable)
{
    constexpr int levels = 5000;
    // The pane gets its listing from listedPaths, so no folders are created on disk. The first
    // paths are a/f0 and a/a/f1: file fN lies N + 1 folders deep, and f4999 at depth 5000.
    fixture.scriptedListing = true;
    QString folder;
    for (int level = 0; level < levels; ++level) {
        folder += QStringLiteral("a/");
        fixture.listedPaths << folder + QStringLiteral("f") + QString::number(level);
    }
    const QString deepest = fixture.listedPaths.last();
    openFiles(levels);
    ASSERT_TRUE(load("FileWorkspace { anchors.fill: parent; pane: root.pane }"));
    auto* list = item("fileList");
    ASSERT_TRUE(list);
    // 5000 folders plus 5000 files, all open.
    ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 2 * levels; }));

    // Folders come before files, so rows 0 to 4999 are the nested folders and the files follow
    // from the deepest outwards. Row 5000 is therefore f4999, and it must be scrolled into view
    // before row() can find its delegate.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, levels), Q_ARG(int, 1 /* ListView.Center */));
    QQuickItem* found = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (found = row(QStringLiteral("f") + QString::number(levels - 1))) != nullptr; }));
    EXPECT_EQ(found->property("depth").toInt(), levels);
    const double indent = found->property("indent").toDouble();
    // The indentation stops growing so that at least 96 pixels remain for the name. At the guides'
    // 15 pixels per level, depth 5000 would otherwise need 75000 pixels.
    EXPECT_LE(indent, found->width() - 96);
    auto* guides = findItem(found, [](QQuickItem* i) { return i->metaObject()->className() == QByteArray("TreeGuides"); });
    ASSERT_TRUE(guides);
    // The guides still receive the full depth, and the limit keeps them from being drawn past the
    // capped indentation, over the name.
    EXPECT_DOUBLE_EQ(guides->property("limit").toDouble(), indent);
    QTest::qWait(100);
    const QString shots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    EXPECT_TRUE(window->grabWindow().save(shots + QStringLiteral("/file-tree-deepest.png")));

    // Closed at the top and revealed again from the deepest file.
    pane->toggleTreeFolder(0);
    ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 1; }));
    EXPECT_TRUE(pane->revealInTree(deepest));
    ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 2 * levels; }));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// A name that would reorder or break its row is shown in its visible form.
TEST_F(FileWorkspaceView, NamesAreShownAsTheyAre)
{
    repo.write(QStringLiteral("evil\u202Etxt.exe"), "x\n");
    repo.write(QStringLiteral("two\nlines.txt"), "y\n");
    // Five committed files plus these two, which are left uncommitted: the listing has to include
    // untracked files to reach seven.
    openFiles(7);
    ASSERT_TRUE(load("FileWorkspace { anchors.fill: parent; pane: root.pane }"));
    // The doubled backslashes make these the literal characters of the escape, so the row's name
    // must already hold the visible form, not the control character.
    for (const QString shown : {QStringLiteral("evil\\u202Etxt.exe"), QStringLiteral("two\\nlines.txt")}) {
        SCOPED_TRACE(shown.toStdString());
        QQuickItem* shownRow = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (shownRow = row(shown)) != nullptr; }));
        auto* label = findItem(shownRow, [&](QQuickItem* i) { return i->property("text").toString() == shown; });
        ASSERT_TRUE(label);
        // A raw newline in the label would make two lines.
        EXPECT_EQ(label->property("lineCount").toInt(), 1);
    }
    QTest::qWait(100);
    const QString shots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    EXPECT_TRUE(window->grabWindow().save(shots + QStringLiteral("/file-tree-names.png")));
}
