#pragma once

// Prepares the web engine of the browser tabs; called before the QGuiApplication is made.
void prepareWebEngine();
