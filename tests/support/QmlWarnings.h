#pragma once

#include <QQmlEngine>
#include <QStringList>

// QML's complaints fail the test they happen in: the test runner installs a message handler that
// keeps every warning or error of QML (its own categories, the JavaScript console, a message
// placed at a QML file, a binding or polish loop), and the test fails at its end for each one it
// did not take.
namespace QmlMessages {
// Called once by the test runner, before the tests run.
void install();
// Keeps `message` as if QML had logged it.
void record(const QString& message);
// Whether Qt's message of `category` placed at `file` is one of QML's (a warning or worse).
bool isQmlMessage(QtMsgType type, const char* category, const char* file, const QString& message);
// The messages kept since the test began, which then no longer fail it.
QStringList take();
} // namespace QmlMessages

// Readies an engine for the app's QML modules and keeps its warnings in `warnings` rather than
// on the console, so that a test can require a view to load and run without any; they also fail
// the test at its end.
void collectQmlWarnings(QQmlEngine& engine, QStringList& warnings);
