// libFuzzer target for the desktop tool server's requests, against a desktop held in memory.
//
// The input is request lines as an agent writes them. Each answer is one line holding one JSON
// object; a request without an id gets none; every pointer move the tools make lands on the
// screen.

#include "../deskhand/ToolServer.h"
#include "../tests/deskhand/core/FakeDesktop.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstdint>

using namespace deskhand;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir captures;
    FakeDesktop desktop;
    desktop.windowList = {DesktopWindow{34, 401, QStringLiteral("Application"), QString(), Rect{100, 100, 200, 150}},
                          DesktopWindow{12, 400, QStringLiteral("Editor"), QStringLiteral("Report"), Rect{0, 25, 800, 600.5}}};
    ToolServer server(desktop, captures.path());
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& request : input.split('\n')) {
        const std::optional<QByteArray> answer = server.answer(request);
        if (!answer) continue;
        FUZZ_CHECK(!answer->contains('\n'));
        FUZZ_CHECK(QJsonDocument::fromJson(*answer).isObject());
        const QJsonObject sent = QJsonDocument::fromJson(request).object();
        FUZZ_CHECK(sent.contains(QStringLiteral("id")));
    }
    for (const QString& entry : std::as_const(desktop.log)) {
        if (!entry.startsWith(QStringLiteral("pointer "))) continue;
        const QStringList xy = entry.mid(8).split(u',');
        FUZZ_CHECK(xy.size() == 2);
        FUZZ_CHECK(desktop.screen.contains(Point{xy[0].toDouble(), xy[1].toDouble()}));
    }
    // Captures are written into the folder: keep it from filling up over a long run.
    for (const QString& name : QDir(captures.path()).entryList(QDir::Files)) QFile::remove(captures.path() + u'/' + name);
    return 0;
}
