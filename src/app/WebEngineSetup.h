#pragma once

// What the browser tabs' web engine needs fixed before the QGuiApplication is made: OpenGL
// contexts shared between threads and the OpenGL scene graph. The engine itself (its libraries,
// its processes) comes with the first web view, through its QML module.
void prepareWebEngine();
