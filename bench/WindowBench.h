#pragma once

// Shared pieces of the benchmarks that time the real window offscreen: a runtime that never
// answers (the bench feeds the live display itself), item lookup and frame timing.
#include "app/ZudevApp.h"
#include "runtime/Runtime.h"
#include "window/layout/ContentView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

// Points HOME and the XDG folders into the sandbox and picks the offscreen software renderer
// unless the caller chose others; call before the application object is made.
inline void useSandboxOffscreen(const QTemporaryDir& sandbox)
{
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(variable, QFile::encodeName(sandbox.path() + u'/' + QString::fromLatin1(variable)));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
}

// The sandbox of a benchmark process that makes one GUI application for all its benchmarks.
inline QTemporaryDir& benchSandbox()
{
    static QTemporaryDir folder;
    return folder;
}

// Makes that application on first use (benchmark libraries own main()).
inline void requireGuiApplication()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        useSandboxOffscreen(benchSandbox());
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

// Loads the main window as the app does; null when it failed to load.
inline QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Zudev/ZudevWindow.qml")));
    // As the app's start does.
    ZudevScene::dropFileSelector(engine);
    return qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
}

// A turn that runs until the bench ends: the live display is fed by hand.
class SilentRuntime final : public ChatRuntime {
public:
    void send(const QList<ChatMessage>&, const QList<ChatAttachment>&, const AttachmentPaths&,
              const std::optional<QString>&) override
    {
    }
    void cancel() override {}
    void stop() override {}
};

inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// The window's content view state: the object its view items are bound to.
inline ContentViewState* contentView(QQuickItem* root)
{
    if (!root) return nullptr;
    if (auto* view = qobject_cast<ContentViewState*>(root->property("view").value<QObject*>())) return view;
    for (QQuickItem* child : root->childItems())
        if (ContentViewState* view = contentView(child)) return view;
    return nullptr;
}

struct Frames {
    QList<double> milliseconds;

    void print(const char* name) const
    {
        QList<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) { return sorted.isEmpty() ? 0 : sorted[qsizetype(q * (sorted.size() - 1))]; };
        std::printf("%-44s frames %5lld  median %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", name,
                    static_cast<long long>(sorted.size()), at(0.5), at(0.99), sorted.isEmpty() ? 0 : sorted.last());
    }
};

// Runs `work` (which dirties the scene) and waits for the frame that shows it.
inline double frame(QQuickWindow* window, const std::function<void()>& work)
{
    bool swapped = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    work();
    window->requestUpdate();
    while (!swapped && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return double(timer.nsecsElapsed()) / 1e6;
}

// The main thread's health over one phase, counted by time rather than by drawn frames: frames
// swapped per second, the intervals between them, and the longest gap of a 5 ms watchdog timer
// (a stall between two drawn frames shows there, not in the frames' own times).
class FrameMeter {
public:
    explicit FrameMeter(QQuickWindow* window)
    {
        m_watchdog.setInterval(5);
        m_watchdog.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_stall = std::max(m_stall, double(now - m_lastTick) / 1e6);
            m_lastTick = now;
        });
        m_connection = QObject::connect(window, &QQuickWindow::frameSwapped, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_lastFrame >= 0) m_intervals.append(double(now - m_lastFrame) / 1e6);
            m_lastFrame = now;
            ++m_frames;
        });
        m_clock.start();
        m_watchdog.start();
    }
    ~FrameMeter() { QObject::disconnect(m_connection); }
    FrameMeter(const FrameMeter&) = delete;
    FrameMeter& operator=(const FrameMeter&) = delete;

    void print(const char* name) const
    {
        QList<double> sorted = m_intervals;
        std::sort(sorted.begin(), sorted.end());
        const double seconds = double(m_clock.nsecsElapsed()) / 1e9;
        const double p99 = sorted.isEmpty() ? 0 : sorted[qsizetype(0.99 * double(sorted.size() - 1))];
        std::printf("%-26s %6.1f frames/s  p99 %7.1f ms  max %7.1f ms  longest stall %7.1f ms\n", name,
                    double(m_frames) / seconds, p99, sorted.isEmpty() ? 0 : sorted.last(), m_stall);
    }
    double stall() const { return m_stall; }

private:
    QTimer m_watchdog;
    QElapsedTimer m_clock;
    QMetaObject::Connection m_connection;
    qint64 m_lastTick = 0;
    qint64 m_lastFrame = -1;
    qint64 m_frames = 0;
    QList<double> m_intervals;
    double m_stall = 0;
};
