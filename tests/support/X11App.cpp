/*
 * Runs the built program on the test's X display and a session bus of its own, reads its window
 * through AT-SPI and drives it with xdotool. SetUp() readies the display and the bus; startApp()
 * then waits for the window, its accessibility tree and its activation, in that order, before a
 * test looks for elements and sends input. AccessibilityTree keeps only its connection: each
 * reading walks the tree afresh, so an Element is a snapshot that can go stale. TearDown() ends
 * the program before reading its log, and the bus last.
 */
#include "support/X11App.h"

#include "support/Sandbox.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {
using Reference = std::pair<QString, QString>;

// Blocks for up to five seconds. A failure comes back as an error message rather than an
// exception, so callers look at the reply's type or arguments.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
 const QString& method, const QList<QVariant>& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
}

// A child is a pair of bus name and object path because it may belong to another program: the
// registry's root has the running applications as children. An error reply gives an empty list, so
// a node that vanishes during a walk simply ends its branch.
QList<Reference> children(const QDBusConnection& bus, const QString& service, const QString& path)
{
    QList<Reference> references;
    const QDBusMessage reply =
        call(bus, service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return references;
    // Must be const: the const overloads of beginArray() and beginStructure() read, while the
    // others write.
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        argument.beginStructure();
        argument >> childService >> childPath;
        argument.endStructure();
        references.append({childService, childPath.path()});
    }
    argument.endArray();
    return references;
}

QString property(const QDBusConnection& bus, const QString& service, const QString& path, const QString& name)
{
    const QDBusMessage reply = call(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {QStringLiteral("org.a11y.atspi.Accessible"), name});
    // The value comes wrapped in a D-Bus variant. An error reply holds none, and the conversion
    // then gives an empty string.
    return reply.arguments().isEmpty() ? QString()
                                       : reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

// Appends the elements in depth-first order, a parent before its children. Each node costs several
// blocking calls, so a large window takes time to read.
void walk(const QDBusConnection& bus, const QString& service, const QString& path, int depth, QList<Element>& found)
{
    // Bounds the depth, so that a branch leading back to itself still ends.
    if (depth > 80) return;
    const QDBusMessage state =
        call(bus, service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
    // The state set arrives as 32-bit words, and the first holds states 0 to 31, which covers the
    // three used here. A first word of 33558656 is 2^25 + 2^12 + 2^7: showing, focused and
    // editable.
    const QList<uint> bits = state.arguments().isEmpty() ? QList<uint>()
                                                         : qdbus_cast<QList<uint>>(state.arguments().constFirst());
    // AT-SPI's SHOWING (25), EDITABLE (7) and FOCUSED (12): an element hidden hides everything
    // under it.
    const bool showing = !bits.isEmpty() && (bits.constFirst() & (1u << 25));
    // Depth 0 is the application itself, which is walked whatever its state says; stopping there
    // would lose its windows.
    if (depth > 0 && !showing) return;
    Element element;
    element.name = property(bus, service, path, QStringLiteral("Name"));
    element.description = property(bus, service, path, QStringLiteral("Description"));
    element.editable = !bits.isEmpty() && (bits.constFirst() & (1u << 7));
    element.focused = !bits.isEmpty() && (bits.constFirst() & (1u << 12));
    // Text is asked only of editable elements; the end offset -1 means up to the end.
    if (element.editable) {
        const QDBusMessage text = call(bus, service, path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"),
                                       {QVariant::fromValue(0), QVariant::fromValue(-1)});
        element.text = text.arguments().isEmpty() ? QString() : text.arguments().constFirst().toString();
    }
    const QDBusMessage role =
        call(bus, service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
    element.role = role.arguments().isEmpty() ? QString() : role.arguments().constFirst().toString();
    // Coordinate type 0 asks for positions on the screen rather than in the window, which is what
    // click() hands to xdotool. The argument must be unsigned to fit the method's signature.
    const QDBusMessage extents = call(bus, service, path, QStringLiteral("org.a11y.atspi.Component"),
                                      QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))});
    if (!extents.arguments().isEmpty()) {
        const QDBusArgument box = extents.arguments().constFirst().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        element.extents = QRect(x, y, width, height);
    }
    // An element without an area is left out, yet its children are still visited, since they may
    // have one.
    if (showing && !element.extents.isEmpty()) found.append(element);
    for (const auto& [childService, childPath] : children(bus, service, path))
        walk(bus, childService, childPath, depth + 1, found);
}
} // namespace

AccessibilityTree::~AccessibilityTree()
{
    // Qt keeps a named connection open until it is disconnected by that name.
    if (m_connected) QDBusConnection::disconnectFromBus(m_name);
}

// Empty both when the accessibility bus cannot be reached and when nothing is showing; callers
// that poll treat the two alike.
QList<Element> AccessibilityTree::elements()
{
    QList<Element> found;
    if (!connect()) return found;
    const QDBusConnection bus = QDBusConnection(m_name);
    for (const auto& [service, path] : children(bus, QStringLiteral("org.a11y.atspi.Registry"),
                                                QStringLiteral("/org/a11y/atspi/accessible/root")))
        walk(bus, service, path, 0, found);
    return found;
}

// Reads the whole tree first, then returns the first match in walk order, so a container that
// matches wins over its contents.
std::optional<Element> AccessibilityTree::find(const std::function<bool(const Element&)>& matches)
{
    for (const Element& element : elements())
        if (matches(element)) return element;
    return std::nullopt;
}

// The accessibility bus is separate from the session bus, which is asked only for its address. A
// failure leaves m_connected false, so the next reading asks again.
bool AccessibilityTree::connect()
{
    if (m_connected) return true;
    const QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, m_name + QStringLiteral("-session"));
    const QDBusMessage reply = session.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, 5000);
    // Closed before the reply is judged, so that neither outcome leaves the helper connection
    // open.
    QDBusConnection::disconnectFromBus(m_name + QStringLiteral("-session"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    m_connected = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), m_name).isConnected();
    return m_connected;
}

QString describe(const QList<Element>& elements)
{
    QString text;
    // A focused button "Send" without description, at 10,20 and 80 by 24 in size, gives: button
    // "Send" () 10,20 80x24 focused
    for (const Element& element : elements)
        text += QStringLiteral("%1 \"%2\" (%3) %4,%5 %6x%7%8\n")
                    .arg(element.role, element.name, element.description)
                    .arg(element.extents.x())
                    .arg(element.extents.y())
                    .arg(element.extents.width())
                    .arg(element.extents.height())
                    .arg(element.focused ? QStringLiteral(" focused") : QString());
    return text;
}

// Tests the condition before the deadline, so it is tried at least once and a change during the
// last sleep still counts. The sleep runs no event loop.
bool X11AppTest::eventually(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(150);
    }
}

void X11AppTest::SetUp()
{
    // A fatal failure in a called function does not stop its caller by itself; without the macro
    // the bus would be started after a failed base SetUp().
    ASSERT_NO_FATAL_FAILURE(X11Test::SetUp());
    ASSERT_NO_FATAL_FAILURE(startSessionBus());
}

void X11AppTest::TearDown()
{
    if (app.state() != QProcess::NotRunning) {
        app.terminate();
        if (!app.waitForFinished(20000)) {
            app.kill();
            app.waitForFinished();
        }
    }
    // The program's own log: what its QML complained of (a line placed at a QML file, a loop)
    // fails the test as it would in the views' tests.
    if (QFile::exists(Sandbox::root() + QStringLiteral("/zudev.log"))) {
        // A place in a QML file counts only at the start of a line, as in "qrc:/Main.qml:12: …";
        // the two loop messages count anywhere in it.
        static const QRegularExpression complaint(QStringLiteral(R"re(^(?:qrc|file):\S*\.qml:\d+|Binding loop detected|Polish loop)re"),
                                                  QRegularExpression::MultilineOption);
        QStringList lines;
        for (const QString& line : log().split(u'\n'))
            if (complaint.match(line).hasMatch()) lines.append(line);
        EXPECT_TRUE(lines.isEmpty()) << "QML complained in the program:\n" << qPrintable(lines.join(u'\n'));
    }
    // Closes the tree's connection while the session bus is still running.
    tree.reset();
    if (bus.state() != QProcess::NotRunning) {
        bus.terminate();
        if (!bus.waitForFinished(10000)) {
            bus.kill();
            bus.waitForFinished();
        }
    }
}

// A session bus of the test's own, where the accessibility bus is started on demand.
void X11AppTest::startSessionBus()
{
    // Standard output then carries just the address, and standard error stays apart for the
    // failure message.
    bus.setProcessChannelMode(QProcess::SeparateChannels);
    // Without --nofork the daemon could leave this process, and TearDown() would have no child to
    // end. The address goes to descriptor 1, standard output.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted(10000)) << "dbus-daemon is missing (scripts/install-deps installs dbus-daemon)";
    ASSERT_TRUE(eventually([&] {
        // As eventually() runs no event loop, this call is what brings the daemon's output into
        // the buffer canReadLine() looks at.
        bus.waitForReadyRead(100);
        return bus.canReadLine();
    }, 10000)) << bus.readAllStandardError().constData();
    busAddress = QString::fromUtf8(bus.readLine()).trimmed();
    tree = std::make_unique<AccessibilityTree>(busAddress);
}

// `extra` overrides the display's environment, but the removals and settings after it win over
// `extra`. Needs the bus address from startSessionBus().
void X11AppTest::startApp(const QProcessEnvironment& extra)
{
    QProcessEnvironment environment = X11Display::environment(display);
    environment.insert(extra);
    // As on a desktop: the X server, not the offscreen platform the rest of the suite uses.
    for (const char* name : {"QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // Has Qt publish its accessibility tree without a screen reader asking for it.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    // A file rather than a pipe: the program cannot stall on output nobody reads, and log() can
    // read it while the program runs.
    app.setStandardOutputFile(Sandbox::root() + QStringLiteral("/zudev.log"));
    app.setStandardInputFile(QProcess::nullDevice());
    app.start(QStringLiteral(ZUDEV_BINARY_DIR "/Zudev"), {});
    ASSERT_TRUE(app.waitForStarted(10000)) << qPrintable(app.errorString());
    ASSERT_TRUE(eventually([&] {
        // xdotool prints one window number per line; the first is kept, and no match gives an
        // empty string.
        windowID = tool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                         QString::number(app.processId()), QStringLiteral("--name"), QStringLiteral("^Zudev$")})
                       .split(u'\n', Qt::SkipEmptyParts)
                       .value(0);
        return !windowID.isEmpty() || app.state() == QProcess::NotRunning;
    })) << "no main window; " << qPrintable(log());
    ASSERT_EQ(app.state(), QProcess::Running) << qPrintable(log());
    ASSERT_TRUE(eventually([&] { return !tree->elements().isEmpty(); }))
        << "the window publishes no accessibility tree (scripts/install-deps installs at-spi2-core)";
    ASSERT_NO_FATAL_FAILURE(activate());
}

// Looks before asking, so an active window returns at once, and repeats the request each round
// until the window manager has followed it. Needs the windowID found by startApp().
void X11AppTest::activate()
{
    ASSERT_TRUE(eventually([&] {
        if (tool({QStringLiteral("getactivewindow")}).trimmed() == windowID) return true;
        tool({QStringLiteral("windowactivate"), windowID});
        return false;
    })) << "the window does not become active";
}

// Returns standard output alone. A failed, missing or timed-out xdotool shows only as empty or
// partial text, so callers judge by the effect.
QString X11AppTest::tool(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(X11Display::environment(display));
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

void X11AppTest::click(const Element& element)
{
    // --sync waits for the pointer to have moved, so the click does not land at its old place. The
    // position is that of the reading: find the element again if the window has changed.
    tool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(element.centre().x()),
          QString::number(element.centre().y())});
    tool({QStringLiteral("click"), QStringLiteral("1")});
}

// The text goes to whatever has the keyboard focus, with 40 ms between keystrokes.
void X11AppTest::type(const QString& text)
{
    tool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

// `keys` is in xdotool's notation, such as "ctrl+a".
void X11AppTest::key(const QString& keys)
{
    tool({QStringLiteral("key"), keys});
}

// Gives nothing on a time-out without failing the test, so the caller has to check the result.
std::optional<Element> X11AppTest::waitFor(const std::function<bool(const Element&)>& matches)
{
    std::optional<Element> found;
    eventually([&] { return (found = tree->find(matches)).has_value(); });
    return found;
}

// Captures copies, as the returned function outlives the arguments. An empty role accepts all
// roles.
std::function<bool(const Element&)> X11AppTest::named(const QString& name, const QString& role)
{
    return [=](const Element& element) { return element.name == name && (role.isEmpty() || element.role == role); };
}

QString X11AppTest::screen()
{
    return describe(tree->elements());
}

// Fails the test when there is no log file, so call it only once startApp() has launched the
// program.
QString X11AppTest::log() const
{
    return QString::fromUtf8(Sandbox::readFile(Sandbox::root() + QStringLiteral("/zudev.log")));
}
