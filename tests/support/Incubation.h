#pragma once

#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickWindow>

// The app's engine makes what QML asks for asynchronously (a Loader's item, a list's rows past
// the view) between its window's frames; a bare QQmlEngine makes it all at once. These give a
// test's or a benchmark's engine the app's behaviour.
inline void incubateBetweenFrames(QQmlEngine& engine, QQuickWindow* window)
{
    if (window && !engine.incubationController()) engine.setIncubationController(window->incubationController());
}

// Before the window goes: what is still being made is finished, and the engine leaves the
// window's frames, so nothing is made later for items that are gone.
inline void finishIncubation(QQmlEngine& engine, QQuickWindow* window)
{
    QQmlIncubationController* controller = engine.incubationController();
    if (!controller) return;
    for (int i = 0; i < 100 && controller->incubatingObjectCount() > 0; ++i) controller->incubateFor(100);
    if (window && controller == window->incubationController()) engine.setIncubationController(nullptr);
}
