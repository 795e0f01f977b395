#include "app/ZudevApp.h"

#include "code/browser/BrowserSessionStore.h"
#include "code/pane/WorkspaceTabs.h"

#include "app/CaretBlink.h"
#include "app/InterfaceFonts.h"
#include "app/NotificationCenter.h"
#include "app/SingleInstance.h"
#include "app/SystemColorScheme.h"
#include "app/WebEngineSetup.h"
#include "app/ZudevLocalization.h"
#include "code/source/SymbolIcons.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/ProcessSetup.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "state/AppModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {
const QString appearanceKey = QStringLiteral("appearance");
const QString appLanguageKey = QStringLiteral("appLanguage");
ZudevApp* current = nullptr;
} // namespace

ZudevApp::ZudevApp(QObject* parent) : QObject(parent)
{
    current = this;
    m_lastDark = dark();
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, &ZudevApp::settingChanged);
    installTranslator();
}

ZudevApp::~ZudevApp()
{
    if (m_translator) QCoreApplication::removeTranslator(m_translator.get());
    if (current == this) current = nullptr;
}

ZudevApp* ZudevApp::instance() { return current; }

ZudevApp* ZudevApp::create(QQmlEngine*, QJSEngine*)
{
    // main() (or a test) makes the instance before any view; a lone engine gets one of its own.
    if (!current) new ZudevApp(QCoreApplication::instance());
    QJSEngine::setObjectOwnership(current, QJSEngine::CppOwnership);
    return current;
}

QString ZudevApp::appearance() const
{
    return UserDefaults::shared().string(appearanceKey).value_or(QStringLiteral("system"));
}

void ZudevApp::setAppearance(const QString& appearance) { UserDefaults::shared().set(appearanceKey, appearance); }

QString ZudevApp::appLanguage() const
{
    return UserDefaults::shared().string(appLanguageKey).value_or(QStringLiteral("system"));
}

void ZudevApp::setAppLanguage(const QString& language) { UserDefaults::shared().set(appLanguageKey, language); }

bool ZudevApp::dark() const { return prefersDark(appearance(), m_systemDark); }

QString ZudevApp::language() const { return ZudevLocalization::resolvedLanguage(appLanguage()); }

void ZudevApp::setModel(QObject* model)
{
    if (m_model == model) return;
    m_model = model;
    Q_EMIT modelChanged();
}

void ZudevApp::setSystemDark(bool dark)
{
    m_systemDark = dark;
    settingChanged(appearanceKey);
}

void ZudevApp::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion) return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

bool ZudevApp::prefersDark(const QString& appearance, bool systemDark)
{
    if (appearance == QLatin1String("dark")) return true;
    if (appearance == QLatin1String("light")) return false;
    return systemDark;
}

QColor ZudevApp::windowBackgroundColor(bool dark) { return dark ? QColor(41, 41, 41) : QColor(249, 249, 249); }

void ZudevApp::newChatCommand() { Q_EMIT NotificationCenter::shared().newZudevChat(); }

void ZudevApp::searchCommand() { Q_EMIT NotificationCenter::shared().openZudevSearch(); }

namespace {
// Popups are not items: each belongs to the item that declares it, delegates included, so the
// walk goes down the items and looks at their other children.
bool holdsOpenModalPopup(const QQuickItem* item)
{
    for (const QObject* child : item->children())
        if (child->inherits("QQuickPopup") && child->property("modal").toBool() && child->property("visible").toBool())
            return true;
    for (const QQuickItem* child : item->childItems())
        if (holdsOpenModalPopup(child)) return true;
    return false;
}
} // namespace

bool ZudevApp::modalPopupOpen()
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick && quick->isVisible() && holdsOpenModalPopup(quick->contentItem())) return true;
    }
    return false;
}

QString ZudevApp::format(const QString& key, const QVariantList& arguments) const
{
    return ZudevLocalization::format(key, arguments, appLanguage());
}

QSize ZudevApp::minimumWindowSize(const QSize& available)
{
    return {std::min(850, available.width()), std::min(580, available.height())};
}

void ZudevApp::fitMinimumSize(QWindow* window)
{
    QObject::disconnect(m_availableAreaWatch);
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    window->setMinimumSize(minimumWindowSize(screen->availableSize()));
    m_availableAreaWatch = connect(screen, &QScreen::availableGeometryChanged, window,
                                   [this, window] { fitMinimumSize(window); });
}

void ZudevApp::configureWindow(QWindow* window)
{
    if (!window || m_configuredWindow) return;
    m_configuredWindow = window;
    fitMinimumSize(window);
    connect(window, &QWindow::screenChanged, this, [this, window] { fitMinimumSize(window); });
    if (window->windowStates() & Qt::WindowFullScreen) return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) window->setGeometry(screen->availableGeometry());
}

void ZudevApp::applicationWillTerminate()
{
    // The window writes the selected chat's draft.
    Q_EMIT NotificationCenter::shared().applicationWillTerminate();
    // Tab changes of the last 60 ms are still waiting for their batched write.
    WorkspaceTabMemory::shared().persistence().flush();
    UserDefaults::shared().sync();
    // No ssh forward of a browser tab may outlive the application.
    BrowserSessionStore::shared().stopAll();
}

void ZudevApp::settingChanged(const QString& key)
{
    if (key == appearanceKey) {
        Q_EMIT appearanceChanged();
        if (dark() != m_lastDark) {
            m_lastDark = dark();
            Q_EMIT darkChanged();
        }
    } else if (key == appLanguageKey) {
        installTranslator();
        Q_EMIT appLanguageChanged();
    }
}

void ZudevApp::installTranslator()
{
    const QString wanted = language();
    if (m_translator && m_translator->language() == wanted) return;
    if (m_translator) QCoreApplication::removeTranslator(m_translator.get());
    m_translator = std::make_unique<LocalizableTranslator>(wanted);
    QCoreApplication::installTranslator(m_translator.get());
    // Views built with qsTr re-read their labels.
    if (QQmlEngine* engine = qmlEngine(this)) engine->retranslate();
}

namespace {
enum class Family { text, symbols, code };
struct Face {
    QFont::Weight weight;
    Family family;
    std::initializer_list<int> pixelSizes;
    bool italic = false;
};

// The faces and sizes the window's first frame draws with. Finding and opening a face is the slow
// part of a first text (the font configuration, then the file; the symbols' file is compressed),
// so it is done while the window's types still compile.
constexpr Face firstFrameFaces[] = {{QFont::Normal, Family::text, {11, 12, 13, 14, 27}},
                                    {QFont::Medium, Family::text, {9, 11, 12, 13, 14}},
                                    {QFont::DemiBold, Family::text, {11, 12, 13, 14, 16}},
                                    {QFont::Bold, Family::text, {12}},
                                    {QFont::Normal, Family::symbols, {8, 9, 11, 12, 13, 14, 15, 16, 17, 18}},
                                    {QFont::Medium, Family::symbols, {8, 9, 10, 11, 12, 14}},
                                    {QFont::DemiBold, Family::symbols, {9}},
                                    {QFont::Bold, Family::symbols, {13}}};
// What a chat adds at the default text size: headings, emphasis, code, the composer's symbols.
constexpr Face chatFaces[] = {{QFont::Light, Family::text, {13}},
                              {QFont::Normal, Family::text, {10, 18}},
                              {QFont::Normal, Family::text, {14}, true},
                              {QFont::DemiBold, Family::text, {18, 19}},
                              {QFont::Normal, Family::code, {13, 14}},
                              {QFont::Light, Family::symbols, {15}},
                              {QFont::Normal, Family::symbols, {7, 10}},
                              {QFont::Medium, Family::symbols, {13}},
                              {QFont::DemiBold, Family::symbols, {10, 18}},
                              {QFont::Bold, Family::symbols, {12}}};

// One face per event, so that what else runs on this thread (the loading thread's calls, the
// window's frames) waits at most one step.
template <size_t count>
void loadFaces(QObject* context, const Face (&faces)[count], size_t face = 0)
{
    if (face >= count) return;
    for (const int pixelSize : faces[face].pixelSizes) {
        QFont font = faces[face].family == Family::symbols ? QFont(SymbolIcons::fontFamily)
                     : faces[face].family == Family::code ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                          : QGuiApplication::font();
        font.setPixelSize(pixelSize);
        font.setWeight(faces[face].weight);
        font.setItalic(faces[face].italic);
        QFontMetricsF(font).horizontalAdvance(faces[face].family == Family::symbols
                                                  ? SymbolIcons::glyph(QStringLiteral("xmark"))
                                                  : QStringLiteral("Az"));
    }
    QTimer::singleShot(0, context, [context, &faces, face] { loadFaces(context, faces, face + 1); });
}
} // namespace

namespace {
void reachStartupPoint(const char* point)
{
    if (ZudevScene::startupPoint) ZudevScene::startupPoint(QString::fromLatin1(point));
}
} // namespace

struct ZudevScene::StoreOpening {
    std::mutex mutex;
    std::optional<AppModel::OpenedStore> store;
};

void ZudevScene::prepareProcess()
{
    configureProcessAtStart();
    prepareWebEngine();
}

std::unique_ptr<ZudevScene> ZudevScene::start(QString* error)
{
    QGuiApplication::setApplicationName(QStringLiteral("Zudev"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zudev"));
    if (!createPrivateDirectory(applicationSupportDirectory(), error)) return nullptr;
    SingleInstance::Outcome claimed = SingleInstance::claim(applicationSupportDirectory());
    if (claimed.claim != SingleInstance::Claim::owner) {
        if (error) *error = claimed.error;
        return nullptr;
    }

    std::unique_ptr<ZudevScene> scene(new ZudevScene);
    scene->m_instance = std::move(claimed.instance);
    scene->m_app = std::make_unique<ZudevApp>(nullptr);
    ZudevApp* app = scene->m_app.get();
    scene->m_storeOpening = std::make_shared<StoreOpening>();
    scene->m_storeOpener = std::thread([opening = scene->m_storeOpening, target = scene.get(), app] {
        AppModel::OpenedStore store = AppModel::openApplicationStore();
        {
            const std::lock_guard lock(opening->mutex);
            opening->store = std::move(store);
        }
        // Dropped with the application object; the scene joins this thread before that.
        postToMain(app, [target] { target->adoptStore(); });
    });
    // The font configuration and the list of fonts load on a worker: the same for every thread.
    // The generic families are ordered there first, before any face is looked for.
    QFuture<void> fontsListed = QtConcurrent::run([] {
        InterfaceFonts::orderGenericFamilies();
        QFontDatabase::families();
    });
    // The window's types compile on the engine's loading thread while the store opens.
    scene->m_engine = std::make_unique<QQmlApplicationEngine>();
    const QUrl windowFile(QStringLiteral("qrc:/qt/qml/Zudev/ZudevWindow.qml"));
    QQmlComponent compiling(scene->m_engine.get(), windowFile, QQmlComponent::Asynchronous);
    {
        // A store nobody else holds opens in a few milliseconds, and the window then starts with
        // its model; a locked one leaves the window to show first. The wait lasts until the
        // window's types have compiled too, and runs events: the engine's loading thread has each
        // module's set-up done on this thread, which also loads the first frame's fonts meanwhile.
        QEventLoop waiting;
        bool storeAwaited = true;
        const auto endWhenReady = [&] {
            if (!storeAwaited && !compiling.isLoading()) waiting.quit();
        };
        const auto storeWaitOver = [&] {
            storeAwaited = false;
            endWhenReady();
        };
        scene->m_storeArrived = storeWaitOver;
        QTimer::singleShot(std::chrono::milliseconds(200), &waiting, storeWaitOver);
        QObject::connect(&compiling, &QQmlComponent::statusChanged, &waiting, endWhenReady);
        QFutureWatcher<void> fontsWatcher;
        QObject::connect(&fontsWatcher, &QFutureWatcher<void>::finished, &waiting,
                         [&waiting] { loadFirstFrameFaces(&waiting); });
        fontsWatcher.setFuture(fontsListed);
        QTimer::singleShot(0, &waiting, [] { reachStartupPoint("waiting"); });
        waiting.exec();
        scene->m_storeArrived = nullptr;
    }
    scene->adoptStore();
    reachStartupPoint("store");
    scene->m_systemScheme = std::make_unique<SystemColorScheme>();
    scene->m_caretBlink = std::make_unique<CaretBlink>();
    app->setSystemDark(scene->m_systemScheme->dark());
    QObject::connect(scene->m_systemScheme.get(), &SystemColorScheme::changed, app, &ZudevApp::setSystemDark);
    app->setReduceMotion(scene->m_systemScheme->reduceMotion());
    QObject::connect(scene->m_systemScheme.get(), &SystemColorScheme::reduceMotionChanged, app,
                     &ZudevApp::setReduceMotion);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, app, &ZudevApp::applicationWillTerminate);

    scene->m_engine->load(windowFile);
    dropFileSelector(*scene->m_engine);
    const QList<QObject*> roots = scene->m_engine->rootObjects();
    scene->m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!scene->m_window) {
        if (error) *error = QStringLiteral("La fenêtre principale n’a pas pu être chargée.");
        return nullptr;
    }
    reachStartupPoint("window");
    QObject::connect(scene->m_instance.get(), &SingleInstance::showRequested, scene->m_window,
                     [target = scene.get()] { target->showWindow(); });
    // The window is hidden until shown, and shown once placed, so it opens on its screen's
    // visible area.
    app->configureWindow(scene->m_window);
    // A chat's views are left out of the window's types; they compile on the engine's loading
    // thread once the window is up, so the first chat opened finds them ready.
    QObject::connect(
        scene->m_window, &QQuickWindow::frameSwapped, scene->m_engine.get(),
        [target = scene.get()] { target->m_chatViewTypes = compileChatViews(*target->m_engine); },
        Qt::SingleShotConnection);
    scene->m_window->show();
    reachStartupPoint("shown");
    return scene;
}

std::vector<std::unique_ptr<QQmlComponent>> ZudevScene::compileChatViews(QQmlEngine& engine)
{
    std::vector<std::unique_ptr<QQmlComponent>> components;
    // The popover panel too: every popover makes it on its first opening, the chat's among them.
    for (const char* file : {"ChatView.qml", "ActivityCards.qml", "InstantPopoverPanel.qml"})
        components.push_back(std::make_unique<QQmlComponent>(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/Zudev/") + QLatin1String(file)), QQmlComponent::Asynchronous));
    loadFaces(&engine, chatFaces);
    // A day label's formatter opens once per language and costs far more than the labels: it
    // opens now rather than in the first chat's opening. The formatter is the transcript's, found
    // by its name.
    QTimer::singleShot(0, &engine, [&engine] {
        const int type = qmlTypeId("Zudev", 1, 0, "TranscriptDateFormatter");
        if (type < 0) return;
        if (QObject* formatter = engine.singletonInstance<QObject*>(type))
            QMetaObject::invokeMethod(formatter, "label", Q_ARG(double, double(QDateTime::currentSecsSinceEpoch())));
    });
    return components;
}

void ZudevScene::dropFileSelector(QQmlEngine& engine)
{
    // It looks for a "+selector" variant of every address the views resolve (every file, every
    // loader's source, every text view's base), a few resource lookups each, and the views have
    // no variants.
    for (QQmlAbstractUrlInterceptor* interceptor : engine.urlInterceptors()) engine.removeUrlInterceptor(interceptor);
}

void ZudevScene::loadFirstFrameFaces(QObject* context)
{
    loadFaces(context, firstFrameFaces);
}

int ZudevScene::run()
{
    // A logout or a `kill` quits the way closing the window does, so the shutdown work runs (tab
    // writes, tunnels, terminals). Windows are not asked: nothing may hold a logout back. The
    // start-up's waits run events too, and a quit asked there would only end the wait: it is kept
    // for the event loop instead.
    TerminationSignals terminationSignals;
    bool startingUp = true;
    bool quitAsked = false;
    QObject::connect(&terminationSignals, &TerminationSignals::received, qApp, [&] {
        if (startingUp) quitAsked = true;
        else QCoreApplication::exit(0);
    });
    reachStartupPoint("signals");
    QString error;
    const std::unique_ptr<ZudevScene> scene = start(&error);
    startingUp = false;
    if (!scene) {
        // Another Zudev of the folder shows its window instead: nothing went wrong.
        if (error.isEmpty()) return 0;
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (quitAsked) QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

void ZudevScene::adoptStore()
{
    std::optional<AppModel::OpenedStore> store;
    {
        const std::lock_guard lock(m_storeOpening->mutex);
        store.swap(m_storeOpening->store);
    }
    if (m_storeArrived) m_storeArrived();
    if (!store || m_model) return;
    m_model = std::make_unique<AppModel>(std::move(*store));
    // The window shows it too, but a window that never appears must not hide why.
    if (const std::optional<QString>& text = m_model->errorText()) std::fprintf(stderr, "Zudev : %s\n", qPrintable(*text));
    m_app->setModel(m_model.get());
}

void ZudevScene::showWindow()
{
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

ZudevScene::~ZudevScene()
{
    if (m_storeOpener.joinable()) m_storeOpener.join();
}
