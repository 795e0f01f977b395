/*
 * Loads QML from inline strings with an app that has no model, and checks that views load without
 * a warning, that shortcuts, hover and appearance have the expected effect, and that the window
 * can be pictured. create() turns a source into an object the test owns, and showAndSettle() shows
 * a window long enough for its bindings and short timers to run. Load errors and runtime warnings
 * end in the same list, which tests print when a window is missing and often expect to be empty.
 * The table of views runs once for each pair of appearance and language.
 */
#include "app/NotificationCenter.h"
#include "app/ZudevApp.h"
#include "platform/UserDefaults.h"

#include "support/QmlWarnings.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// An engine that collects every QML warning instead of printing it.
struct QmlFixture : testing::Test {
    // Declared before the engine and so destroyed after it: QML still alive in the engine can
    // reach the app until the end. Tests keep their windows in locals, which go before both.
    ZudevApp app{nullptr};
    QQmlEngine engine;
    // Filled from two sides: the collector set up in SetUp for what the engine reports while
    // running, and create() for errors that kept a source from loading.
    QStringList warnings;

    void SetUp() override
    {
        // Connected before a test creates its first object, so that warnings raised during
        // creation are caught as well.
        collectQmlWarnings(engine, warnings);
    }

    // Makes the root object of the source and gives it to the caller, or returns null when the
    // source does not load; the reasons are then in warnings. The component is a local and ends
    // here, while the object lives on by itself.
    std::unique_ptr<QObject> create(const QByteArray& source)
    {
        QQmlComponent component(&engine);
        component.setData(source, QUrl(QStringLiteral("qrc:/test/View.qml")));
        std::unique_ptr<QObject> object(component.create());
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        return object;
    }

    std::unique_ptr<QObject> createWindow()
    {
        return create("import QtQuick\nimport Zudev\nZudevWindow {}\n");
    }

    // Shows `window` and lets it render a few frames.
    static void showAndSettle(QQuickWindow* window)
    {
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        // qWait runs the event loop instead of sleeping, so frames are drawn and short timers fire
        // before the caller reads warnings.
        QTest::qWait(50);
    }
};

// Every view, in each appearance and each interface language: a colour or a text that only one
// of them reaches (a dark shade, a translated label) runs its bindings too.
struct EveryView : QmlFixture, testing::WithParamInterface<std::tuple<const char*, const char*>> {
    // The base comes first so that the collector is in place; appearance and language are then set
    // before a view exists, and views are created under them rather than switched to them.
    void SetUp() override
    {
        QmlFixture::SetUp();
        app.setAppearance(QString::fromLatin1(std::get<0>(GetParam())));
        app.setAppLanguage(QString::fromLatin1(std::get<1>(GetParam())));
    }
};

// Two appearances by three languages make six runs of each TEST_P of this suite.
INSTANTIATE_TEST_SUITE_P(AppearancesAndLanguages, EveryView,
                         testing::Combine(testing::Values("light", "dark"), testing::Values("fr", "en", "zh-Hans")),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so ("light", "zh-Hans") becomes light_zh_Hans.
                             return QStringLiteral("%1_%2")
                                 .arg(QLatin1String(std::get<0>(info.param)), QLatin1String(std::get<1>(info.param)))
                                 .replace(u'-', u'_')
                                 .toStdString();
                         });

// Each entry of the table is put into a window of its own, shown, destroyed and then judged by the
// warnings it left; the complete main window follows in the same way, but is judged while still
// alive. A source that does not load ends the test, while a warning lets the remaining views run.
TEST_P(EveryView, LoadsWithoutWarnings)
{
    // Checks that the pair was really taken up: without this, a run named dark_en could pass while
    // showing the light French views.
    ASSERT_EQ(app.dark(), QLatin1String(std::get<0>(GetParam())) == QLatin1String("dark"));
    ASSERT_EQ(app.language(), QLatin1String(std::get<1>(GetParam())));
    // A body is what goes between the braces of the window, so it may hold several siblings and
    // ids that refer to each other. Many entries put a view in an awkward state: a null model, an
    // empty thread, a file that does not exist, an unknown symbol. A binding that reads through
    // null warns only in such a state. Menus are opened from Component.onCompleted, so that their
    // contents are loaded too. A new view needs one more entry, with a name for the failure
    // message.
    const struct {
        const char* name;
        QByteArray body;
    } views[] = {
        {"symbol image", "SymbolImage { symbol: 'checkmark' } SymbolImage { y: 20; symbol: 'no.such.name' }"},
        {"pointer cursor", "Item { width: 20; height: 20; PointerCursor {} }"},
        {"resize handle", "ResizeHandle { width: 8; height: 200; onChange: (d) => {}; onEnd: (d) => {} }"},
        {"working indicator", "NativeWorkingProgressIndicator { Accessible.name: 'Réflexion en cours' }"
                              " NativeWorkingProgressIndicator { x: 40; reduceMotion: true }"},
        {"buffered text field", "BufferedTextField { placeholder: 'Rechercher'; value: 'abc'; focusOnAppear: true }"},
        {"open menu", "RavevMenuButton { id: button; x: 20; y: 20; width: 60; height: 24\n"
                      "  items: [{title: 'Renommer', symbol: 'pencil'}, {title: 'Archiver', symbol: 'archivebox', selected: true},\n"
                      "          {title: 'Supprimer', symbol: 'trash', destructive: true, separatorBefore: true},\n"
                      "          {title: 'Indisponible', disabled: true, action: () => {}}]\n"
                      "  Text { text: 'Options' }\n"
                      "  Component.onCompleted: button.menu.toggle() }"},
        {"open selection menu", "RavevSelectionMenu { id: selection; x: 20; y: 20; accessibilityLabel: 'Thème'; selection: 'dark'\n"
                                "  options: [{value: 'system', title: 'Système'}, {value: 'dark', title: 'Sombre'}]\n"
                                "  Component.onCompleted: selection.menu.toggle() }"},
        {"instant popover", "Item { id: anchor; x: 100; y: 100; width: 40; height: 20\n"
                            "  InstantPopover { isPresented: true; arrowEdge: Qt.TopEdge; Rectangle { width: 80; height: 40 } } }"},
        {"content view", "ContentView { anchors.fill: parent }"},
        {"composer without a model", "ComposerView { width: 700; height: 200; model: null; threadID: '' }"},
        {"composer parts", "ComposerViewState { id: state }\n"
                           "  Column { width: 600\n"
                           "    ComposerSlashMenu { width: 600; view: state }\n"
                           "    ComposerSlashHelp { width: 600; view: state }\n"
                           "    ComposerBox { width: 600; view: state }\n"
                           "    QueuedMessageStack { width: 600; model: null; threadID: '' }\n"
                           "    ComposerAttachmentStrip { width: 600; height: 75; tiles: ComposerAttachmentStripModel {} }\n"
                           "    ComposerEditor { width: 600; placeholder: 'Travaillez avec Ravev' }\n"
                           "    AttachmentThumbnail { width: 56; height: 56; path: '/no/such/image.png' }\n"
                           "    ComposerRemoveButton { label: 'Retirer a.txt' }\n"
                           "    EffortScale { width: 240; optionCount: 4; selectedIndex: 2; title: 'Élevé' } }"},
        {"open model picker", "ModelPickerState { id: picker }\n"
                              "  ComposerModelPicker { x: 200; y: 40; width: 160; height: 28; picker: picker }\n"
                              "  Component.onCompleted: picker.open()"},
        {"quick text dialog", "QuickTextDialog { title: 'Renommer le chat'; placeholder: 'Titre'; actionTitle: 'Enregistrer';"
                              " initialText: 'Un titre' }"},
        {"new-chat sheet without a model", "NewChatSheet { anchors.fill: parent; model: null }"},
        {"new-chat sheet with its popovers", "NewChatSheet { id: sheet; anchors.fill: parent; model: null\n"
                                             "  Component.onCompleted: { sheet.sheetState.showProjectOptions = true;"
                                             " sheet.sheetState.showEnvironmentOptions = true;"
                                             " sheet.sheetState.showAccountOptions = true; sheet.sheetState.imageMode = true;"
                                             " sheet.sheetState.showCustomModel = true } }"},
        {"project editor", "ProjectEditorDialogState { id: editor } ProjectEditorDialog { editor: editor }"},
        {"project confirmation", "ProjectConfirmation { title: 'Retirer le projet de la barre latérale ?';"
                                 " message: 'Les chats seront archivés.'; confirmTitle: 'Retirer le projet'; destructive: true }"},
        {"split divider", "SplitDivider { width: 10; height: 300; label: 'Redimensionner'; valueText: '288 points' }"},
        {"code pane without a model", "ContentViewState { id: codeView }\n"
                                      "  CodePane { width: 700; height: 500; view: codeView }"},
        {"code pane pieces", "CodePaneState { id: codeState }\n"
                             "  Column { width: 600\n"
                             "    WorkspaceTabStrip { width: 600; pane: codeState }\n"
                             "    CodePaneBranchBar { width: 600; pane: codeState }\n"
                             "    ContentSearchEntry { width: 300; pane: codeState }\n"
                             "    CodePaneStatusPlaceholder { width: 600; height: 200; pane: codeState }\n"
                             "    SideChatPane { width: 400; height: 300; pane: codeState; model: null } }"},
        {"view slot", "ViewSlot { anchors.fill: parent; name: 'CodePane'; closable: true; modal: true }"},
        {"terminal pane without a chat", "TerminalPane { width: 440; height: 330; model: null; pane: CodePaneState {} }"},
        {"terminal view without a session", "TerminalView { width: 440; height: 330 }"},
        {"browser pane", "BrowserPane { width: 600; height: 500; pane: CodePaneState {} }"},
        {"browser address field", "BrowserAddressField { width: 300; session: null }"},
        {"browser toolbar icon", "BrowserToolbarIcon { symbol: \"ellipsis\" }"},
        {"browser tool button", "BrowserToolButton { width: 200; title: \"Fichiers\"; symbol: \"folder\"; shortcutLabel: \"Ctrl+P\"; shortcut: \"Ctrl+P\" }"},
        {"browser web host", "BrowserWebHost { width: 100; height: 100 }"},
        {"sidebar menu", "SidebarMenuPanel { width: 206; entries: [{title: 'Renommer…', symbol: 'pencil', action: 'rename'},"
                         " {divider: true}, {title: 'Supprimer', symbol: 'trash', action: 'delete'}] }"},
        {"sidebar surfaces", "Column { width: 260\n"
                             "  Item { width: 260; height: 32; SidebarHoverBackground { anchors.fill: parent; hovered: true }\n"
                             "    SidebarClickSurface { anchors.fill: parent; hovered: true; selected: true } }\n"
                             "  SidebarSearchRow {} SidebarNewChatRow { width: 260 }\n"
                             "  SidebarSectionRow { width: 260; title: 'Sans projet'; showsNewChat: true }\n"
                             "  SidebarProjectIcon { isRemote: true } SidebarBusyDot {} NativeSidebarSpinner {} }"},
        {"title bar button", "TitleBarButton { symbol: 'chevron.left'; help: 'Chat précédent'; highlighted: true }"},
        {"window pieces without a model", "Item { anchors.fill: parent; ContentViewState { id: state }\n"
                                          "  ArchiveToast { view: state } ErrorAlert { anchors.fill: parent; view: state }\n"
                                          "  CompactActivityRail { anchors.fill: parent; view: state }\n"
                                          "  TitleBar { width: parent.width; height: 44; view: state }\n"
                                          "  ActivityRailColumn { width: 320; height: 400; view: state } }"},
        {"agent tree without a model", "AgentTreePane { width: 800; height: 600 } AgentTreePane { x: 820; width: 60; height: 100 }"
                                       " AgentTreeRailCard { y: 610; width: 300 }"},
        {"agent tree pieces", "AgentTreeState { id: tree; viewportWidth: 700; viewportHeight: 500 }\n"
                              "  AgentTreeHeader { width: 700; tree: tree } AgentTreeControls { y: 80; tree: tree }\n"
                              "  ExchangePanel { y: 130; tree: tree } AgentNodeDialog { x: 700; width: 480; height: 500; tree: tree }\n"
                              "  AgentDialogCard { x: 340; y: 130; width: 300; label: 'Agent'; body: '<b>brut</b>'; status: 'En cours' }\n"
                              "  SelectableText { x: 340; y: 300; width: 200; maximumLines: 2; text: 'un\\ndeux\\ntrois' }"},
        {"change rail without a model", "ChangeRail { width: 300; compactMaxHeight: 500 }"
                                        " RailHoverHighlight { width: 200; height: 27; toolTip: 'a' }"},
        {"date divider", "TranscriptDateDivider { width: 400; date: 1700000000; showsLine: true }"},
        {"assistant body", "AssistantMessageBody { width: 600; localMediaEnabled: true; mediaDirectory: '/nonexistent'\n"
                           "  content: '# Titre\\n\\nDu **gras**, du `code` et [un lien](https://example.org).\\n\\n- un\\n  - deux\\n"
                           "3. trois\\n> citation\\n\\n```js\\nlet x = 1\\n```\\n---\\n![Capture](a.png)\\n![Clip](b.mp4)' }"},
        {"streaming body", "AssistantMessageBody { width: 600; streaming: true; content: '**en cours** ```\\ncode' }"},
        {"remote media as text", "AssistantMessageBody { width: 600; localMediaEnabled: false; content: '![t](<a b.png>)' }"},
        {"code block", "MessageCodeBlock { width: 500; language: 'swift'; code: 'let x = 1' }"},
        {"empty code block", "MessageCodeBlock { width: 500; code: '' }"},
        {"attachment grid", "AttachmentGrid { attachments: [{name: 'notes.pdf', localPath: '/nonexistent/notes.pdf', sizeText: '24 kB', isImage: false, symbol: 'doc.richtext'},\n"
                            "  {name: 'a.png', localPath: '/nonexistent/a.png', sizeText: '41 kB', isImage: true}] }"},
        {"chat column without a chat", "ChatColumn { anchors.fill: parent }"},
        {"video player", "LocalVideoPlayer { width: 320; height: 180 }"},
        {"navigation rail", "PrimaryNavigationRail { height: 700; selection: 'home' }"},
        {"rail more menu", "PrimaryNavigationRailState { id: rail } RailMoreMenu { rail: rail }"},
        {"profile popover", "PrimaryNavigationRailState { id: rail } ProfilePopover { rail: rail }"},
        {"usage read-out", "PrimaryNavigationRailState { id: rail } UsageReadout { width: 200; rail: rail\n"
                           "  lines: [{kind: 'message', text: 'Lecture'}, {kind: 'window', label: '5 h', remaining: 40,\n"
                           "           remainingText: '40 % restants', resetText: 'demain'}, {kind: 'measure', text: 'hier'}] }"},
        {"search palette", "SearchPalette { anchors.fill: parent }"},
        {"search result row", "SearchResultRow { width: 300; icon: 'folder'; title: 'api'; detail: 'Mac'; selected: true }"},
        {"panel shadow", "Rectangle { id: panel; x: 50; y: 50; width: 200; height: 100 }"
                         " PanelShadowFrame { target: panel }"},
        {"post-run disclosure", "PostRunActivityDisclosure { width: 300 }"},
        {"activity timeline", "ActivityTimeline { width: 500; live: true }"},
        {"working state", "ChatColumnState { id: chat } WorkingStateView { width: 500; column: chat }"},
        {"working badges", "ChatColumnState { id: chat } WorkingBadges { width: 500; column: chat }"
                           " LiveTurnChangesBadge { y: 100; availableWidth: 400 }"},
        {"summary card", "ChatColumnState { id: chat } TurnSummaryCard { width: 600; column: chat }"},
        {"editable message", "ChatColumnState { id: chat } EditableMessageRow { width: 600; column: chat; messageID: 'M'\n"
                             "  role: 'user'; text: 'Bonjour'; date: 1700000000; Text { text: 'Bonjour' } }"},
        {"inline editor", "InlineMessageEditor { width: 600; messageID: 'M'; messageText: 'Bonjour\\nà tous'\n"
                          "  attachmentCount: 2; userBubbleWidth: 400 }"},
        {"recovery banner", "ChatColumnState { id: chat } RecoveryBanner { width: 600; column: chat }"},
        {"goal bar and sheets", "ChatColumnState { id: chat } GoalBar { width: 600; column: chat }"
                                " GoalCreatorSheet { column: chat } GoalEditorSheet { text: 'Livrer'; Component.onCompleted: open() }"},
        {"generated image card", "GeneratedImageView { width: 700; attachment: ({name: 'generated-M.png',\n"
                                 "  localPath: '/nonexistent/generated-M.png', byteCount: 41000}) }"},
        {"image progress", "ImageGenerationProgressView { width: 600 }"},
        {"image mode strip", "ImageModeControls { width: 600 }"},
        {"OpenRouter settings", "OpenRouterSettingsView { width: 900; height: 700 }"},
        {"cloud settings", "CloudSettingsView { width: 900; height: 700 }"},
        {"cloud cards with open forms", "CloudSettingsViewState { id: cloud\n"
                                        "  Component.onCompleted: { cloud.showSSHForm = true; cloud.showSkillForm = true } }\n"
                                        "  Column { width: 700\n"
                                        "    CloudMemoryCard { width: 700; cloud: cloud }\n"
                                        "    CloudSSHCard { width: 700; cloud: cloud }\n"
                                        "    CloudSkillsCard { width: 700; cloud: cloud } }"},
        {"shared attachment rows and card", "Column { width: 600\n"
                                            "  CloudSharedAttachmentRow { chatID: 'C-1'; attachment: ({id: 'A-1', name: 'capture.png',"
                                            " mimeType: 'image/png', byteCount: 48213, sha256: ''}) }\n"
                                            "  CloudSharedAttachmentRow { chatID: 'C-1'; attachment: ({id: 'A-2', name: 'Devis.pdf',"
                                            " mimeType: 'application/pdf', byteCount: 120400, sha256: ''}) }\n"
                                            "  SharedChatsCard { width: 600; cardState: SharedChatsCardState {} } }"},
        {"settings", "ManageView { width: 1040; height: 740; initialTab: 'Connexions' }"},
        {"settings pages", "ManageViewState { id: manage }\n"
                           "  AccountsPage { width: 700; height: 300; manage: manage }\n"
                           "  ConnectionsPage { y: 300; width: 700; height: 300; manage: manage }\n"
                           "  ArchivedPage { x: 700; width: 500; height: 300; manage: manage }\n"
                           "  SettingsPlaceholderPage { x: 700; y: 300; title: 'Cloud Zudev' }"},
        {"appearance and guidance", "AppearancePreferencesView { width: 600; height: 700 }"
                                    " AgentGuidanceSettingsView { x: 600; width: 600; height: 400 }"},
        {"usage", "UsageView { width: 700; height: 500 }"
                  " UsageWindowRow { y: 520; width: 400; row: ({label: '5 heures', shareText: '5 % restants', shown: 5,"
                  " past: false, barColor: 'red', barAccessibility: '5 pour cent restants', resetSymbol: 'clock',"
                  " resetText: 'Réinitialisation dans 1 h', resetDate: '14 déc. 2026, 10:00'}) }"},
    };
    for (const auto& view : views) {
        // Cleared for each view, so that a warning is put down to the entry that raised it.
        warnings.clear();
        // For the body "LocalVideoPlayer { width: 320; height: 180 }" this gives two imports and a
        // 1200 by 700 Window with the player as its content.
        const QByteArray source = "import QtQuick\nimport Zudev\nWindow { width: 1200; height: 700\n" + view.body + "\n}\n";
        std::unique_ptr<QObject> object = create(source);
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        ASSERT_NE(window, nullptr) << view.name << ": " << qPrintable(warnings.join(u'\n'));
        showAndSettle(window);
        // Destroyed before the check: bindings evaluated while the objects go down can warn too,
        // for instance when one reads a neighbour already gone. The event round lets what was
        // posted meanwhile arrive.
        object.reset();
        QCoreApplication::processEvents();
        EXPECT_TRUE(warnings.isEmpty()) << view.name << ":\n" << qPrintable(warnings.join(u'\n'));
    }

    warnings.clear();
    std::unique_ptr<QObject> window = createWindow();
    ASSERT_NE(qobject_cast<QQuickWindow*>(window.get()), nullptr);
    showAndSettle(qobject_cast<QQuickWindow*>(window.get()));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// Listens on the shared notification centre and counts its signals, so a shortcut that fires twice
// fails just as one that does not fire.
TEST_F(QmlFixture, CommandShortcutsPostOneNotificationEach)
{
    std::unique_ptr<QObject> object = createWindow();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    showAndSettle(window);
    // A shortcut is matched in the active window, so the keys must wait for activation.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Created once the window is up, so the counts start at zero with the first key press even if
    // loading had posted something.
    QSignalSpy newChat(&NotificationCenter::shared(), &NotificationCenter::newZudevChat);
    QSignalSpy search(&NotificationCenter::shared(), &NotificationCenter::openZudevSearch);
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(newChat.size(), 1);
    EXPECT_EQ(search.size(), 0);
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QCoreApplication::processEvents();
    // Ctrl+K must leave the count of the other signal as it was: after both keys the pair is 1 and
    // 1.
    EXPECT_EQ(newChat.size(), 1);
    EXPECT_EQ(search.size(), 1);
    // Without Ctrl the same key is plain input, and the count stays at 1.
    QTest::keyClick(window, Qt::Key_N);
    EXPECT_EQ(newChat.size(), 1);
}

TEST_F(QmlFixture, WindowTitleAndMinimumSizeFollowTheLanguage)
{
    // The app already exists at this point, so its language has to follow a value written to the
    // defaults afterwards. "zh_TW" is not one of the names the table of views runs with; it
    // resolves to "zh-Hans", as checked below.
    UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("zh_TW"));
    std::unique_ptr<QObject> object = createWindow();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Zudev"));
    // Set up, the window takes its minimum size and its screen's free area, within which it fits.
    app.configureWindow(window);
    const QRect available = window->screen()->availableGeometry();
    // The expected minimum comes from the size of the free area on the window's own screen, so the
    // test does not depend on the screen it runs on.
    EXPECT_EQ(window->minimumSize(), ZudevApp::minimumWindowSize(available.size()));
    EXPECT_EQ(window->geometry(), available);
    EXPECT_EQ(app.language(), QStringLiteral("zh-Hans"));
    // The format string serves as the key of the translation, and %d is filled from the list: 4
    // gives "4 条消息".
    EXPECT_EQ(app.format(QStringLiteral("%d messages"), {4}), QStringLiteral("4 条消息"));
}

// A row taken out of its window while its tip waits: the tip's delay must not end and try to
// open it in no window, even if the tip is not deleted yet (events before deferred deletions).
TEST_F(QmlFixture, ATipWhoseRowLeavesTheWindowNeverOpens)
{
    // The delay of 400 is well above the 50 ms pause of showAndSettle, so that the tip is still
    // waiting when its row is taken away.
    std::unique_ptr<QObject> object = create("import QtQuick\nimport Zudev\n"
                                             "Window { width: 200; height: 100\n"
                                             "  Item { objectName: 'row'; width: 80; height: 20\n"
                                             "    ToolTipText { shown: true; text: 'Titre'; delay: 400 } } }\n");
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    showAndSettle(window);
    auto* row = window->findChild<QQuickItem*>(QStringLiteral("row"));
    ASSERT_NE(row, nullptr);
    // Takes the row out of the visual tree only; its QObject parent is unchanged.
    row->setParentItem(nullptr);
    // qSleep blocks without handling events. After 450 ms the delay of 400 is overdue, and the
    // timer, if still running, fires in the next event round, when the row has no window.
    QTest::qSleep(450);
    QCoreApplication::processEvents(); // timers, not the deferred deletions
    QCoreApplication::processEvents();
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
    // The destructor also takes the row off its QObject parent, so the window does not delete it a
    // second time.
    delete row;
}

// A chat row's menu square lights up while the pointer is over it, and only then.
TEST_F(QmlFixture, TheRowsMenuSquareLightsUnderThePointer)
{
    // hovered is fixed to true in the source, so the row counts as hovered throughout and only
    // menuHovered depends on the pointer.
    std::unique_ptr<QObject> object = create("import QtQuick\nimport Zudev\n"
                                             "Window { width: 260; height: 60\n"
                                             "  SidebarClickSurface { objectName: 'surface'; y: 10; width: 240; height: 32\n"
                                             "    hovered: true } }\n");
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    showAndSettle(window);
    auto* surface = window->findChild<QQuickItem*>(QStringLiteral("surface"));
    ASSERT_NE(surface, nullptr);
    const QRectF menu = surface->property("menuRect").toRectF();
    ASSERT_FALSE(menu.isEmpty());
    // The order matters: the pointer goes in, out and in again, so that a flag which is set once
    // and stays set fails, as does one that does not come back.
    const struct {
        const char* name;
        QPointF at; // in the surface
        bool lit;
    } cases[] = {
        {"the square's centre", menu.center(), true},
        {"its top-left corner", menu.topLeft() + QPointF(0.5, 0.5), true},
        {"just before it", QPointF(menu.left() - 2, menu.center().y()), false},
        {"the title's place", QPointF(40, 16), false},
        {"the square's centre again", menu.center(), true},
    };
    for (const auto& c : cases) {
        // Points are given in the surface, which stands at y 10 of the window: (40, 16) is sent as
        // (40, 26).
        QTest::mouseMove(window, surface->mapToScene(c.at).toPoint());
        // Hover reaches the item through the event loop, so the flag is polled for up to a second
        // instead of read at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return surface->property("menuHovered").toBool() == c.lit; }, 1000)) << c.name;
    }
    // The surface covers x from 0 to 240 and y from 10 to 42; this point is past both, yet inside
    // the 260 by 60 window.
    QTest::mouseMove(window, QPoint(250, 55));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !surface->property("menuHovered").toBool(); }, 1000)) << "off the row";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// A view made from its file gets its properties for the identity it is made for (bindings stay
// bindings), and is made anew, and announced, when the identity changes.
TEST_F(QmlFixture, AViewMadeFromItsFileIsMadeAnewForEachIdentity)
{
    // The loader takes an address, so the view has to be a real file; the folder and the file go
    // away with this local at the end of the test.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile view(folder.filePath(QStringLiteral("Made.qml")));
    ASSERT_TRUE(view.open(QIODevice::WriteOnly));
    view.write("import QtQuick\nItem { property string name; property color tone }\n");
    // Closing flushes the buffer, without which the engine could read an incomplete file.
    view.close();
    // The root is a plain Item that is not shown: loading and bindings do not need a window. It
    // holds the identity in chosen, the colour to bind to in tone, and in made the name of each
    // view as the loader announces it.
    std::unique_ptr<QObject> object = create(
        "import QtQuick\nimport Zudev\n"
        "Item { id: root; property string chosen: 'a'; property color tone: 'red'; property var made: []\n"
        "  RebuildingLoader { objectName: 'loader'; identity: root.chosen\n"
        "    address: '" + QUrl::fromLocalFile(view.fileName()).toEncoded() + "'\n"
        "    initialProperties: (identity) => ({name: identity, tone: Qt.binding(() => root.tone)})\n"
        "    onLoaded: (item) => root.made.push(item.name) } }\n");
    ASSERT_NE(object, nullptr) << qPrintable(warnings.join(u'\n'));
    auto* loader = object->findChild<QObject*>(QStringLiteral("loader"));
    ASSERT_NE(loader, nullptr);
    // Read anew at each call, because a change of identity replaces the item; a pointer kept from
    // before must not be used after it.
    const auto item = [&] { return loader->property("item").value<QObject*>(); };
    ASSERT_NE(item(), nullptr);
    QObject* first = item();
    EXPECT_EQ(first->property("name").toString(), QStringLiteral("a"));
    // initialProperties hands over Qt.binding, so the view made earlier follows the root; a plain
    // value would have stayed red.
    object->setProperty("tone", QColor(Qt::blue));
    EXPECT_EQ(first->property("tone").value<QColor>(), QColor(Qt::blue));

    // The new view is made with "b" as its name, and with blue at once, since its binding reads
    // the root's present colour.
    object->setProperty("chosen", QStringLiteral("b"));
    ASSERT_NE(item(), nullptr);
    EXPECT_EQ(item()->property("name").toString(), QStringLiteral("b"));
    EXPECT_EQ(item()->property("tone").value<QColor>(), QColor(Qt::blue));
    // One announcement for each view, in the order they were made; a rebuild caused by the change
    // of tone would have added a second "a".
    EXPECT_EQ(object->property("made").toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// Renders the main window offscreen to build-folder/screenshots/main-window-<appearance>.png.
TEST_F(QmlFixture, ScreenshotOfTheMainWindow)
{
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // Set before the window is created; each pass has a window of its own, destroyed at the
        // end of the pass.
        app.setAppearance(appearance);
        std::unique_ptr<QObject> object = createWindow();
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
        window->resize(1440, 900);
        showAndSettle(window);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        // grabWindow() returns device pixels: with a ratio of 2 the picture is 2880 by 1800.
        EXPECT_EQ(image.size(), QSize(1440, 900) * window->devicePixelRatio());
        // The sidebar and the main column are drawn on different surfaces.
        EXPECT_NE(image.pixelColor(100, 450), image.pixelColor(1000, 450)) << qPrintable(appearance);
        // Lightness runs from 0 to 255 and is split in the middle: the main column must fall below
        // 128 in the dark appearance and not below it in the light one.
        EXPECT_EQ(image.pixelColor(1000, 450).lightness() < 128, appearance == QLatin1String("dark"));
        EXPECT_TRUE(image.save(folder + QStringLiteral("/main-window-%1.png").arg(appearance)));
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
// The controls' own shades (spinners, bars, a menu's hovered item) show on the window in both
// appearances, and go back to the style's own when the appearance turns light again.
TEST_F(QmlFixture, ControlShadesFollowTheAppearance)
{
    app.setAppearance(QStringLiteral("light"));
    std::unique_ptr<QObject> object = createWindow();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    // Asks the window's palette object each time, so it gives the shades in force at the moment of
    // the call. Without a palette it returns an invalid colour.
    const auto shade = [&](const char* role) {
        auto* palette = window->property("palette").value<QObject*>();
        return palette ? palette->property(role).value<QColor>() : QColor();
    };
    // Kept from the first light state to be compared after the way through dark and back.
    const QColor lightDark = shade("dark");
    const QColor lightMidlight = shade("midlight");
    // An invalid colour has a lightness of 0 and would pass the next check, so validity comes
    // first.
    ASSERT_TRUE(lightDark.isValid());
    EXPECT_LT(lightDark.lightness(), 128) << "the style's own dark shade";
    app.setAppearance(QStringLiteral("dark"));
    // These roles are drawn over dark ground here; a shade left below the middle would hardly show
    // against it.
    for (const char* role : {"dark", "mid", "midlight", "light", "toolTipText"})
        EXPECT_GT(shade(role).lightness(), 128) << role << " should be a light shade over the dark window";
    // Stricter than the middle split, since the base has to stay dark under the light toolTipText.
    EXPECT_LT(shade("toolTipBase").lightness(), 64) << "a tooltip is dark in the dark appearance";
    app.setAppearance(QStringLiteral("light"));
    // Equal, not merely dark again: the exact colours recorded at the start must come back.
    EXPECT_EQ(shade("dark"), lightDark);
    EXPECT_EQ(shade("midlight"), lightMidlight);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
} // namespace

// A change of the rail's destination updates its buttons in place: made again, a button under
// the pointer would lose its hover, and the change would pay for every button.
TEST_F(QmlFixture, TheRailsButtonsStayAsTheDestinationChanges)
{
    std::unique_ptr<QObject> object = create("import QtQuick\nimport Zudev\n"
                                             "Window { width: 60; height: 700\n"
                                             "  PrimaryNavigationRail { objectName: 'rail'; height: 700; selection: 'home' } }\n");
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    showAndSettle(window);
    auto* rail = window->findChild<QQuickItem*>(QStringLiteral("rail"));
    ASSERT_NE(rail, nullptr);
    // In the order they show, through the visual tree: a repeater's delegates are not its children.
    const auto buttons = [&] {
        QList<QQuickItem*> found;
        QList<QQuickItem*> pending{rail};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            // The engine adds a suffix to the class name of a type defined in QML, hence the
            // comparison of the beginning only.
            if (QByteArray(item->metaObject()->className()).startsWith("RailNavigationButton")) found.append(item);
            // Children go in front of the rest, which makes the walk depth first: for a rail
            // holding A and B, with A1 inside A, the order is A, A1, B, as they stand in the tree.
            pending = item->childItems() + pending;
        }
        return found;
    };
    const QList<QQuickItem*> before = buttons();
    ASSERT_EQ(before.size(), 5);
    // Goes through buttons() again at each call, so after the change it reads what is in the rail
    // then, not the list kept in before.
    const auto currents = [&] {
        QList<bool> flags;
        for (QQuickItem* button : buttons()) flags.append(button->property("current").toBool());
        return flags;
    };
    EXPECT_EQ(currents(), QList<bool>({true, false, false, false, false}));
    rail->setProperty("selection", QStringLiteral("sharedChats"));
    // Compares pointers: the same five objects in the same order. Buttons made again would differ
    // even if they looked alike.
    EXPECT_EQ(buttons(), before);
    // 'sharedChats' belongs to the second button, so the mark moves by one and the first is
    // cleared.
    EXPECT_EQ(currents(), QList<bool>({false, true, false, false, false}));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
