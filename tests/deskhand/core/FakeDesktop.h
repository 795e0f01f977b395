/*
 * Provides a desktop that tests steer through public fields: they set the window list and the
 * switches before a call and read the log after it. The fields may change between two calls on the
 * same object, and the next call follows the new values.
 */
#pragma once

#include "deskhand/ComputerError.h"
#include "deskhand/Desktop.h"

#include <QStringList>

// A desktop held in memory: a window list to serve, switches for what the display refuses, and
// a log of every action in order ("pointer 10,20", "button 1 down", "pause 12", …).
class FakeDesktop final : public deskhand::Desktop {
public:
    // Expected front to back; no method here changes it, not even move or resize.
    QList<deskhand::DesktopWindow> windowList;
    bool displayOpen = true;
    bool inputAvailable = true;
    bool refuseMove = false;
    bool refuseResize = false;
    bool grabFails = false;
    bool keyFails = false;
    deskhand::Rect screen{0, 0, 1280, 1024};
    // Grows until a test clears it.
    QStringList log;

    // A closed display gives an empty list and does not throw, unlike requireDisplay.
    QList<deskhand::DesktopWindow> windows() override { return displayOpen ? windowList : QList<deskhand::DesktopWindow>{}; }
    void requireDisplay() override;
    void requireInput() override;
    bool onScreen(deskhand::Point point) override { return screen.contains(point); }
    void activate(const deskhand::DesktopWindow& window) override;
    void move(const deskhand::DesktopWindow& window, deskhand::Point topLeft) override;
    void resize(const deskhand::DesktopWindow& window, double width, double height) override;
    deskhand::Image grab(const deskhand::Rect& area) override;
    void movePointer(deskhand::Point point) override;
    void button(int number, bool pressed) override;
    void typeText(const QString& text) override;
    bool key(quint32 keysym, deskhand::Modifiers modifiers) override;
    void pause(int milliseconds) override;

    // Shared with the tests, so the expected text cannot drift from the one thrown.
    static QString displayText() { return QStringLiteral("Affichage fermé."); }
    static QString inputText() { return QStringLiteral("Saisie indisponible."); }
};
