/*
 * Gathers QML complaints in one process-wide list and fails the test that leaves them there. They
 * arrive through Qt's message handler, filtered by isQmlMessage(), or straight from an engine
 * watched by collectQmlWarnings(). A test that expects complaints must take() them before it ends.
 */
#include "support/QmlWarnings.h"

#include <QMutex>
#include <QQmlError>
#include <gtest/gtest.h>

namespace QmlMessages {
namespace {
// Qt calls the message handler on whichever thread logs.
QMutex mutex;
QStringList kept;
QtMessageHandler previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (isQmlMessage(type, context.category, context.file, message)) record(message);
    if (previous) previous(type, context, message);
}

// Fails each test for the messages it left.
class Listener : public testing::EmptyTestEventListener {
    // Drops what came between tests, so the next one is not blamed for it.
    void OnTestStart(const testing::TestInfo&) override { take(); }
    void OnTestEnd(const testing::TestInfo&) override
    {
        const QStringList left = take();
        if (!left.isEmpty()) ADD_FAILURE() << "QML complained during the test:\n" << qPrintable(left.join(u'\n'));
    }
};
} // namespace

void install()
{
    // To be called once: a second call would make `previous` this same handler, which would then
    // call itself without end.
    previous = qInstallMessageHandler(&handle);
    // Appended after the result printer: the listeners hear of a test's end in reverse order,
    // so the failure is counted before the test's result is printed.
    testing::UnitTest::GetInstance()->listeners().Append(new Listener);
}

void record(const QString& message)
{
    const QMutexLocker locker(&mutex);
    kept.append(message);
}

bool isQmlMessage(QtMsgType type, const char* category, const char* file, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg) return false;
    // Qt may leave the category or file null.
    const QLatin1String name(category ? category : "");
    if (name == QLatin1String("qml") || name == QLatin1String("js") || name.startsWith(QLatin1String("qt.qml")))
        return true;
    const QLatin1String place(file ? file : "");
    if (place.startsWith(QLatin1String("qrc:")) || place.startsWith(QLatin1String("file:")) || place.endsWith(QLatin1String(".qml")))
        return true;
    return message.contains(QLatin1String("Binding loop detected")) || message.contains(QLatin1String("Polish loop"));
}

QStringList take()
{
    const QMutexLocker locker(&mutex);
    // Read and emptied under one lock, so a message from another thread is not lost in between.
    return std::exchange(kept, {});
}
} // namespace QmlMessages

void collectQmlWarnings(QQmlEngine& engine, QStringList& warnings)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Warnings the engine also logged would reach handle() and be recorded twice.
    engine.setOutputWarningsToStandardError(false);
    // `warnings` is held by reference and must outlive the engine's last warning.
    QObject::connect(&engine, &QQmlEngine::warnings, [&warnings](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors) {
            warnings.append(error.toString());
            QmlMessages::record(error.toString());
        }
    });
}
