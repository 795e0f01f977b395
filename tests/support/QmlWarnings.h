#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QStringList>

// Readies an engine for the app's QML modules and keeps its warnings in `warnings` rather than
// on the console, so that a test can require a view to load and run without any.
inline void collectQmlWarnings(QQmlEngine& engine, QStringList& warnings)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setOutputWarningsToStandardError(false);
    QObject::connect(&engine, &QQmlEngine::warnings, [&warnings](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors) warnings.append(error.toString());
    });
}
