#pragma once

#include "runtime/process/LineProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The Deskhand executable of this build, driven through its pipes as an agent drives it.
class DeskhandProcess {
public:
    static QString executable();

    DeskhandProcess(const QStringList& arguments, const QProcessEnvironment& environment,
                    const QString& program = executable());
    // Writes one request and waits for the answer with its id; an empty object after 30 s.
    QJsonObject request(const QString& method, const QJsonObject& params = {});
    // The result of one tool call.
    QJsonObject call(const QString& tool, const QJsonObject& arguments = {});
    void send(const QByteArray& line);
    // Ends its input; its exit status, once it has exited.
    std::optional<int> closeInput();

    QList<QJsonObject> answers; // every line it wrote, in order
    QByteArray errorOutput;

private:
    std::unique_ptr<LineProcess> m_process;
    std::optional<int> m_exit;
    int m_nextID = 1;
};

// The texts of a result's text items, "(image)" for each image item.
QStringList contentTexts(const QJsonObject& result);
// The decoded PNG bytes of a result's image items.
QList<QByteArray> contentImages(const QJsonObject& result);

// The test window (tests/fixtures/x11/deskhand-target): what it received, as JSON lines.
class TargetWindow {
public:
    explicit TargetWindow(const QProcessEnvironment& environment, const QStringList& arguments = {});
    ~TargetWindow();
    // Its X window id, once it is mapped and drawn; 0 when it never was.
    qint64 id() const { return m_id; }
    // Waits until the events received (ready excluded) satisfy `done`.
    bool waitFor(const std::function<bool(const QList<QJsonObject>&)>& done, int timeoutMs = 10000);
    QList<QJsonObject> events;
    void close();

private:
    std::unique_ptr<LineProcess> m_process;
    qint64 m_id = 0;
};
