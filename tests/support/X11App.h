#pragma once

#include "support/X11Display.h"

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The built program as a user meets it: its own window on the test desktop, driven only by the
// pointer and the keyboard (xdotool). Where things are on screen comes from the window's
// accessibility tree on a private session bus, what happened from the store and the settings
// file the program writes.

// One element of the window as assistive technologies see it.
struct Element {
    QString name;
    QString role;
    QString description;
    QRect extents; // on the screen
    bool editable = false;
    bool focused = false;
    // An editable element's text.
    QString text;
    QPoint centre() const { return extents.center(); }
};

// The accessibility bus of a private session bus: the program publishes its tree there once
// asked to, and the walk reads it the way a screen reader does.
class AccessibilityTree {
public:
    explicit AccessibilityTree(const QString& sessionAddress) : m_sessionAddress(sessionAddress) {}
    ~AccessibilityTree();

    // Every showing element of the program's windows, in tree order.
    QList<Element> elements();
    std::optional<Element> find(const std::function<bool(const Element&)>& matches);

private:
    bool connect();

    QString m_sessionAddress;
    QString m_name = QStringLiteral("zudev-user-walk-a11y");
    bool m_connected = false;
};

QString describe(const QList<Element>& elements);

// The test desktop with a session bus of the test's own and the built program on it, started by
// startApp() in the sandbox's folders; TearDown ends both.
class X11AppTest : public X11Test {
protected:
    // Start-up and turns on a loaded machine may be slow; this bounds a failure, it measures nothing.
    static constexpr int patienceMs = 60000;
    static bool eventually(const std::function<bool()>& condition, int timeoutMs = patienceMs);

    void SetUp() override;
    void TearDown() override;

    // `extra`: variables added to the program's environment.
    void startApp(const QProcessEnvironment& extra = {});
    void activate();
    // xdotool's standard output; it acts on the test desktop.
    QString tool(const QStringList& arguments);
    void click(const Element& element);
    void type(const QString& text);
    void key(const QString& keys);
    // The first showing element that matches, once it is there.
    std::optional<Element> waitFor(const std::function<bool(const Element&)>& matches);
    static std::function<bool(const Element&)> named(const QString& name, const QString& role = QString());
    QString screen();
    QString log() const;

    QProcess bus;
    QString busAddress;
    std::unique_ptr<AccessibilityTree> tree;
    QProcess app;
    QString windowID;

private:
    void startSessionBus();
};
