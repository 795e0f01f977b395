// The composer's costs against their floors, each printed as a ratio counter:
//   keystroke: one typed character in a 20,000-character draft, the composer's editor against a
//              bare TextArea (target ≤ 1.5);
//   thumbnail: a 12-megapixel JPEG's thumbnail against its full decode (target ≤ 0.35);
//   tiles:     the longest frame while 50 image tiles load their thumbnails (target ≤ 16 ms);
//   dictation: recognising goforward.raw, model load included, against `pocketsphinx_continuous
//              -infile` (target ≤ 1.1);
//   search:    the model picker's search over 1,000 options (target ≤ 1 ms).
#include "runtime/Utilities.h"
#include "window/composer/AttachmentThumbnail.h"
#include "window/composer/ComposerModelPicker.h"
#include "window/composer/SpeechRecognizer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

// Links the static Zudev plugin into this executable, so that "import Zudev" in the QML strings
// below can be resolved.
Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {
const QString goForward = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");

// Each benchmark calls this first. A process may hold only one application object, so the static
// creates it on the first call and later calls do nothing.
void prepareProcess()
{
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // must be static and not locals of a finished call.
    static int argc = 1;
    static char name[] = "ComposerBench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        // The platform is read when the application is constructed, so the variables are set
        // before it. A value already in the environment wins. The defaults need neither a display
        // nor a GPU.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        const QString folder = QDir::tempPath() + QStringLiteral("/zudev-composer-bench");
        // These two are overwritten whatever their value, which keeps the bench away from the
        // user's own configuration and data.
        qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/data")).toUtf8());
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

QString benchFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/zudev-composer-bench");
    QDir().mkpath(folder);
    return folder;
}

// A window holding one text area with a 20,000-character draft, with or without the controller.
std::unique_ptr<QQuickWindow> editorWindow(QQmlEngine& engine, bool withController)
{
    // Both variants must contain an item named composerTextArea, since the code below and typeInto
    // look it up by that name. The bare area names itself; in the other variant the name has to
    // come from inside ComposerEditor.
    const QByteArray body = withController
        ? "ComposerEditor { id: editor; anchors.fill: parent; text: draft; objectName: 'editor' }"
        : "TextArea { anchors.fill: parent; text: draft; wrapMode: TextEdit.Wrap; objectName: 'composerTextArea' }";
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Zudev\n"
                      "Window { width: 700; height: 300; property string draft: 'x'.repeat(20000)\n"
                          + body + " }",
                      QUrl());
    // create() returns null when the QML does not compile, and the cast passes that on, so the
    // caller sees a null window. The window has no parent and belongs to the caller.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) return nullptr;
    window->show();
    QTest::qWaitForWindowExposed(window.get());
    auto* area = window->findChild<QQuickItem*>(QStringLiteral("composerTextArea"));
    area->forceActiveFocus();
    // An empty selection at 20000 puts the cursor after the last character of the draft, so the
    // keys typed are appended.
    QMetaObject::invokeMethod(area, "select", Q_ARG(int, 20000), Q_ARG(int, 20000));
    return window;
}

// Keys reach the focused item of the active window only: the window is activated (outside the
// timing) before it is typed in. False when its text did not grow by the keys typed.
bool typeInto(QQuickWindow* window, int keys, double& seconds)
{
    window->requestActivate();
    if (!QTest::qWaitForWindowActive(window)) return false;
    auto* area = window->findChild<QQuickItem*>(QStringLiteral("composerTextArea"));
    area->forceActiveFocus();
    const int before = area->property("length").toInt();
    QElapsedTimer timer;
    timer.start();
    // Events are processed after each key, inside the timing, so work that the editor posts for
    // later is counted with the key that caused it.
    for (int i = 0; i < keys; ++i) {
        QTest::keyClick(window, Qt::Key_A);
        QCoreApplication::processEvents();
    }
    // Added to the caller's total, not assigned, so one variable gathers the time of all rounds.
    seconds += timer.nsecsElapsed() / 1e9;
    // The text is not reset between calls: the first call goes from 20,000 to 20,020 characters,
    // and ten rounds end at 20,200. Both windows grow alike, so the comparison stays even.
    return area->property("length").toInt() == before + keys;
}

void BM_KeystrokeIn20000CharacterDraft(benchmark::State& state)
{
    prepareProcess();
    // Declared before the windows so that it is destroyed after them; their QML objects need a
    // living engine.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    std::unique_ptr<QQuickWindow> bare = editorWindow(engine, false);
    std::unique_ptr<QQuickWindow> composer = editorWindow(engine, true);
    if (!bare || !composer) {
        state.SkipWithError("the editor did not load");
        return;
    }
    double bareSeconds = 0;
    double composerSeconds = 0;
    for (auto _ : state) {
        if (!typeInto(bare.get(), 20, bareSeconds) || !typeInto(composer.get(), 20, composerSeconds)) {
            state.SkipWithError("a text area did not receive its keys");
            break;
        }
    }
    state.counters["ratio"] = composerSeconds / bareSeconds;
    // 20 keys are typed per round. For example, 0.4 s over 10 rounds is 0.4 * 1000 / 200 = 2 ms
    // per key.
    state.counters["composer_ms_per_key"] = composerSeconds * 1000 / (20.0 * state.iterations());
}
BENCHMARK(BM_KeystrokeIn20000CharacterDraft)->Iterations(10)->Unit(benchmark::kMillisecond);

// 4000 by 3000 pixels make the 12 megapixels. The file is kept in the temporary folder and reused
// by later runs, so a change to the drawing shows only once the old file is deleted.
QString largeJpeg()
{
    const QString path = benchFolder() + QStringLiteral("/12mp.jpg");
    if (QFileInfo::exists(path)) return path;
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 4000, 3000);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    // The squares add hard edges to the smooth gradient. The remainders keep their corners inside
    // the image: square 50 would start at (4850, 3050) and lands at (850, 50).
    for (int i = 0; i < 400; ++i) painter.fillRect((i * 97) % 4000, (i * 61) % 3000, 40, 40, QColor::fromHsv(i % 360, 200, 200));
    painter.end();
    QImageWriter(path, "jpeg").write(image);
    return path;
}

void BM_ThumbnailOf12MegapixelJpeg(benchmark::State& state)
{
    prepareProcess();
    const QString path = largeJpeg();
    double thumbnailSeconds = 0;
    double fullSeconds = 0;
    for (auto _ : state) {
        // Both readings of the same file are timed in the same round, so a slow moment of the
        // machine weighs on both sides of the ratio.
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(thumbnailPNGData(path));
        thumbnailSeconds += timer.nsecsElapsed() / 1e9;
        timer.restart();
        // No scaled size is set on the reader, so this decodes all the pixels.
        benchmark::DoNotOptimize(QImageReader(path).read());
        fullSeconds += timer.nsecsElapsed() / 1e9;
    }
    state.counters["ratio"] = thumbnailSeconds / fullSeconds;
}
BENCHMARK(BM_ThumbnailOf12MegapixelJpeg)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FramesWhile50TilesLoad(benchmark::State& state)
{
    prepareProcess();
    QStringList paths;
    for (int i = 0; i < 50; ++i) {
        const QString path = benchFolder() + QStringLiteral("/tile-%1.jpg").arg(i);
        if (!QFileInfo::exists(path)) {
            QImage image(2000, 1500, QImage::Format_RGB32);
            // Hues must stay below 360; the last tile has 49 * 7 = 343.
            image.fill(QColor::fromHsv(i * 7, 180, 220));
            QImageWriter(path, "jpeg").write(image);
        }
        paths.append(path);
    }
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    double longest = 0;
    // One round: a second would find every thumbnail in the cache.
    for (auto _ : state) {
        QQmlComponent component(&engine);
        // The list of paths starts empty, so the window is shown without tiles.
        component.setData("import QtQuick\nimport Zudev\nWindow { width: 800; height: 600; property var paths: []\n"
                          " Flow { anchors.fill: parent; Repeater { model: paths; AttachmentThumbnail { width: 56; height: 56;"
                          " path: modelData } } } }",
                          QUrl());
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        QElapsedTimer frames;
        qint64 last = 0;
        // The window is also the context object, so the lambda runs on the window's thread even if
        // a render thread emits the signal. It can then share these locals with the loop below
        // without a lock.
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
            // The frames that show the window come before the timer starts.
            if (!frames.isValid()) return;
            const qint64 now = frames.nsecsElapsed();
            // Zero means that no frame has been timed yet, so the first one only sets the starting
            // point. Frames at 5, 12 and 40 ms give gaps of 7 and 28 ms, and longest becomes 28.
            if (last) longest = std::max(longest, (now - last) / 1e6);
            last = now;
        });
        window->show();
        QTest::qWaitForWindowExposed(window.get());
        frames.start();
        // The tiles are created only now, with the frame timer already running.
        window->setProperty("paths", QVariant(QStringList(paths)));
        // Keep drawing while the tiles load: a frame is requested every pass.
        QElapsedTimer deadline;
        deadline.start();
        while (deadline.elapsed() < 1500) {
            window->contentItem()->update();
            QTest::qWait(5);
        }
    }
    state.counters["longest_frame_ms"] = longest;
}
BENCHMARK(BM_FramesWhile50TilesLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// Returns the seconds taken, or -1 when the recording cannot be opened or the final text lacks the
// word "forward". The recording is read before the timer starts, so only the model load and the
// recognition count.
double recognitionSeconds()
{
    QFile file(goForward);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray samples = file.readAll();
    QElapsedTimer timer;
    timer.start();
    PocketSphinxEngine engine(PocketSphinxEngine::systemEnglishModel());
    bool done = false;
    QString heard;
    std::unique_ptr<SpeechRecognitionTask> task =
        engine.recognize([&](std::optional<SpeechResult> result, std::optional<QString>) {
            // Partial results are passed over; only the final one ends the wait below.
            if (result && result->isFinal) {
                heard = result->text;
                done = true;
            }
        });
    // The audio is handed over in pieces, as a live recording would be. An even size never splits
    // a 16-bit sample, and the last piece may be shorter: 5,000 bytes go as 2,048, 2,048 and 904.
    for (qsizetype offset = 0; offset < samples.size(); offset += 2048) task->append(samples.mid(offset, 2048));
    task->endAudio();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return heard.contains(QStringLiteral("forward")) ? timer.nsecsElapsed() / 1e9 : -1;
}

void BM_RecogniseGoForward(benchmark::State& state)
{
    prepareProcess();
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        const double seconds = recognitionSeconds();
        if (seconds < 0) {
            state.SkipWithError("the recogniser did not hear the sentence");
            // Leaves before the ratio is set, so a failed run reports none.
            return;
        }
        ours += seconds;
        QElapsedTimer timer;
        timer.start();
        // The reference also starts from nothing each round: its time includes launching the
        // process and loading its model. Its log is discarded.
        runShort(QStringLiteral("/usr/bin/pocketsphinx_continuous"), {QStringLiteral("-infile"), goForward,
                                                                       QStringLiteral("-logfn"), QStringLiteral("/dev/null")},
                 std::nullopt, 300);
        reference += timer.nsecsElapsed() / 1e9;
    }
    state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_RecogniseGoForward)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PickerSearchOver1000Options(benchmark::State& state)
{
    prepareProcess();
    QList<ModelOption> options;
    for (int i = 0; i < 1000; ++i)
        options.append({QStringLiteral("vendor-%1/model-%2").arg(i % 17).arg(i), QStringLiteral("Modèle numéro %1").arg(i),
                        false, {}, std::nullopt});
    // The names are accented and the query is not, so a match depends on the search ignoring
    // accents. The names that fit are then number 99 and numbers 990 to 999, eleven in all.
    for (auto _ : state) benchmark::DoNotOptimize(ComposerModelPicker::visibleModels(options, QStringLiteral("numero 99")));
}
BENCHMARK(BM_PickerSearchOver1000Options)->Unit(benchmark::kMicrosecond);
} // namespace
