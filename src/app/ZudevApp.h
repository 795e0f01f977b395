#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class AppModel;
class LocalizableTranslator;
class QQmlApplicationEngine;
class QQmlComponent;
class QQmlEngine;
class QJSEngine;
class QQuickWindow;
class QWindow;
class CaretBlink;
class SingleInstance;
class SystemColorScheme;

// The application: the interface settings "appearance" and "appLanguage", the resolved colour
// scheme and language, the menu commands, the one window's setup and the shutdown work.
// One instance per process, made before the window (ZudevScene); QML reaches that instance as
// `ZudevApp` through create().
class ZudevApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(QString appLanguage READ appLanguage WRITE setAppLanguage NOTIFY appLanguageChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QString language READ language NOTIFY appLanguageChanged)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY darkChanged)
    // The desktop asked for still interfaces: spinners stand still.
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    // The application model, once it exists; views show nothing of it before.
    Q_PROPERTY(QObject* model READ model NOTIFY modelChanged)

public:
    // No default constructor on purpose: QML would then make an instance of its own instead of
    // asking create() for the one that holds the model.
    explicit ZudevApp(QObject* parent);
    ~ZudevApp() override;

    static ZudevApp* instance();
    static ZudevApp* create(QQmlEngine*, QJSEngine*);

    QString appearance() const;
    void setAppearance(const QString& appearance);
    QString appLanguage() const;
    void setAppLanguage(const QString& language);
    bool dark() const;
    // "fr", "en" or "zh-Hans".
    QString language() const;
    QColor windowBackground() const { return windowBackgroundColor(dark()); }
    QObject* model() const { return m_model; }
    void setModel(QObject* model);

    // The desktop's colour scheme, for the "system" appearance.
    void setSystemDark(bool dark);
    bool systemDark() const { return m_systemDark; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    // "dark" and "light" force a scheme; "system", empty or anything else follows the desktop.
    static bool prefersDark(const QString& appearance, bool systemDark);
    // Grey 41 in dark appearance, grey 249 otherwise.
    static QColor windowBackgroundColor(bool dark);

    // The menu commands: each posts its notification and does nothing else.
    Q_INVOKABLE void newChatCommand();
    Q_INVOKABLE void searchCommand();
    // Whether a modal popup (an alert, a confirmation, a sheet) is open in any shown window:
    // the window commands do not act behind it.
    Q_INVOKABLE static bool modalPopupOpen();
    // The translation of `key` filled with `arguments`, in the current language.
    Q_INVOKABLE QString format(const QString& key, const QVariantList& arguments) const;

    // Sets the window up once: its minimum size, and the visible area of its screen unless it is
    // in full screen. Later calls do nothing, so a window the user resized keeps its size.
    void configureWindow(QWindow* window);
    // 850 × 580, no larger than the free area of the window's screen: a large scale factor makes
    // a screen small, and a minimum beyond it would keep the window's edges off the screen.
    static QSize minimumWindowSize(const QSize& available);
    // Shutdown: what must reach the disk before the process ends.
    void applicationWillTerminate();

Q_SIGNALS:
    void appearanceChanged();
    void appLanguageChanged();
    void darkChanged();
    void modelChanged();
    void reduceMotionChanged();

private:
    void settingChanged(const QString& key);
    void installTranslator();
    // The minimum size for the window's current screen, again whenever its free area changes.
    void fitMinimumSize(QWindow* window);

    bool m_systemDark = false;
    bool m_lastDark = false;
    bool m_reduceMotion = false;
    QPointer<QObject> m_model;
    std::unique_ptr<LocalizableTranslator> m_translator;
    QPointer<QWindow> m_configuredWindow;
    QMetaObject::Connection m_availableAreaWatch;
};

// The running application as the program starts it, in this order: the application object, the one
// model over the user's store, the desktop's colour scheme, the engine and the main window, set to
// its screen's visible area and shown. main() and the tests build it through start() alone, so
// that what the tests see is what the program runs.
// The store opens on a thread of its own: when another program holds it locked, SQLite waits
// there, the window shows without a model meanwhile and gets it once the store has opened.
class ZudevScene {
public:
    // What the program sets before its application object: signal dispositions and what the
    // browser's engine needs. main(), the tests and the benchmarks call it first.
    static void prepareProcess();
    // nullptr with `error` set when the support folder or the window cannot be made, or when
    // another Zudev holds the support folder but does not answer; nullptr with `error` empty when
    // the Zudev running on the folder was asked to show its window instead. Nothing of the store
    // or the agents is touched before this start holds the folder. A store that cannot be opened
    // still gives a window: its text is in the model's errorText, which the window shows, and on
    // standard error.
    static std::unique_ptr<ZudevScene> start(QString* error);
    // The program once its application object exists: the start-up, then the event loop until a
    // quit; its exit code. A logout or a `kill` (SIGTERM, SIGHUP) quits as closing the window does,
    // and one that comes while the start-up still runs is kept until the start-up has returned.
    static int run();
    // Tests: called at each named point of the start-up ("signals", "waiting", "store", "window",
    // "shown"), so that something can happen exactly there.
    static inline std::function<void(const QString& point)> startupPoint;
    // A chat's views and the popover panel, left out of the window's types, compiling on the
    // engine's loading thread, and the faces a chat adds, loaded between events; kept, the views
    // let the first chat opened (and the first popover) find their types ready. Once the window
    // is up.
    static std::vector<std::unique_ptr<QQmlComponent>> compileChatViews(QQmlEngine& engine);
    // Takes out the file selector an application engine puts in with its first load: start()
    // calls it once the window has loaded.
    static void dropFileSelector(QQmlEngine& engine);
    // The faces and sizes the window's first frame draws with, loaded one per event for as long
    // as `context` lives: start() has them loaded while the window's types compile.
    static void loadFirstFrameFaces(QObject* context);
    ~ZudevScene();

    ZudevApp& app() { return *m_app; }
    // Only once app().model() is set.
    AppModel& model() { return *m_model; }
    QQuickWindow* window() const { return m_window; }

private:
    struct StoreOpening;
    ZudevScene() = default;
    // Makes the model when the store has opened, once; main thread.
    void adoptStore();
    // A later start asked for the window: it comes to the front, out of the task bar if need be.
    void showWindow();

    // Destroyed in reverse: the window's bindings go before the model they read, and the folder
    // is let go once nothing of this process uses it any more.
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<ZudevApp> m_app;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<SystemColorScheme> m_systemScheme;
    std::unique_ptr<CaretBlink> m_caretBlink;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // The chat's views, compiled after the first frame and kept for the first chat opened.
    std::vector<std::unique_ptr<QQmlComponent>> m_chatViewTypes;
    QQuickWindow* m_window = nullptr;
    std::shared_ptr<StoreOpening> m_storeOpening;
    // While start() waits: told that the store has opened.
    std::function<void()> m_storeArrived;
    // Joined before anything else goes: it may be waiting on another program's lock.
    std::thread m_storeOpener;
};
