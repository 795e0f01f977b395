/*
 * Runs the two child programs the tests talk to and turns each line they print into a JSON object.
 * Callbacks fill in the lists, the exit status and the window id, while the calling test blocks in
 * waitUntil with a predicate over that state. A request finds its answer by id; a test window
 * reports itself ready first, and its later events pile up in order. Every wait has a deadline, so
 * a silent child makes a check fail instead of hanging the test.
 */
#include "deskhand/DeskhandProcess.h"

#include "support/Wait.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

QString DeskhandProcess::executable()
{
    return QStringLiteral(ZUDEV_BINARY_DIR "/Deskhand");
}

DeskhandProcess::DeskhandProcess(const QStringList& arguments, const QProcessEnvironment& environment,
                                 const QString& program)
    : m_process(std::make_unique<LineProcess>(program, arguments, std::nullopt, environment))
{
    // The callbacks are set before start() so that no early line or exit is missed. They hold
    // `this`, so the object must stay at its address while the process lives.
    m_process->onLine = [this](const QString& line) {
        answers.append(QJsonDocument::fromJson(line.toUtf8()).object());
    };
    m_process->onStderrChunk = [this](const QByteArray& bytes) { errorOutput += bytes; };
    m_process->onExit = [this](int status) { m_exit = status; };
    m_process->start();
}

void DeskhandProcess::send(const QByteArray& line)
{
    m_process->writeLine(QString::fromUtf8(line));
}

QJsonObject DeskhandProcess::request(const QString& method, const QJsonObject& params)
{
    // Ids rise from 1 and are not reused, so older entries still in `answers` cannot match this
    // request.
    const int id = m_nextID++;
    QJsonObject message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.isEmpty()) message.insert("params", params);
    // Compact output has no line breaks, which keeps one message on one line.
    send(QJsonDocument(message).toJson(QJsonDocument::Compact));
    QJsonObject answer;
    // An exit ends the wait too, so a crash is reported at once rather than after 30 s.
    const bool answered = waitUntil(
        [&] {
            for (const QJsonObject& line : answers)
                if (line["id"] == id) answer = line;
            return !answer.isEmpty() || m_exit.has_value();
        },
        30000);
    // `answered` is also true when the process exited without answering, hence the second test.
    EXPECT_TRUE(answered && !answer.isEmpty()) << "no answer to " << method.toStdString();
    return answer;
}

QJsonObject DeskhandProcess::call(const QString& tool, const QJsonObject& arguments)
{
    // An answer without a result gives an empty object, which callers see as no content and no
    // isError.
    return request("tools/call", {{"name", tool}, {"arguments", arguments}})["result"].toObject();
}

std::optional<int> DeskhandProcess::closeInput()
{
    m_process->writeInputAndClose(QString());
    waitUntil([&] { return m_exit.has_value(); }, 10000);
    // Still empty if the process has not exited after 10 s, so comparing it with 0 then fails.
    return m_exit;
}

QStringList contentTexts(const QJsonObject& result)
{
    QStringList texts;
    for (const QJsonValue item : result["content"].toArray())
        texts.append(item["type"] == "image" ? QStringLiteral("(image)") : item["text"].toString());
    return texts;
}

QList<QByteArray> contentImages(const QJsonObject& result)
{
    QList<QByteArray> images;
    for (const QJsonValue item : result["content"].toArray()) {
        if (item["type"] != "image") continue;
        EXPECT_EQ(item["mimeType"], "image/png");
        images.append(QByteArray::fromBase64(item["data"].toString().toLatin1()));
    }
    return images;
}

TargetWindow::TargetWindow(const QProcessEnvironment& environment, const QStringList& arguments)
    : m_process(std::make_unique<LineProcess>(QStringLiteral(ZUDEV_BINARY_DIR "/deskhand-target"), arguments,
                                              std::nullopt, environment))
{
    m_process->onLine = [this](const QString& line) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        // The ready line is kept out of `events`, so indexes into that list count only what came
        // afterwards.
        if (event["event"] == "ready") m_id = event["window"].toInteger();
        else events.append(event);
    };
    m_process->start();
    EXPECT_TRUE(waitUntil([&] { return m_id != 0 || !m_process->isRunning(); }, 10000) && m_id != 0)
        << "the test window did not appear";
}

TargetWindow::~TargetWindow()
{
    close();
}

void TargetWindow::close()
{
    // Lets a test close the window itself and the destructor call this again.
    if (!m_process || !m_process->isRunning()) return;
    // It exits at the end of its input; the wait keeps its window from outliving the test.
    m_process->writeInputAndClose(QString());
    waitUntil([&] { return !m_process->isRunning(); }, 5000);
}

bool TargetWindow::waitFor(const std::function<bool(const QList<QJsonObject>&)>& done, int timeoutMs)
{
    // The predicate sees the whole list, including events from before this call; callers skip
    // those with a start index.
    return waitUntil([&] { return done(events); }, timeoutMs);
}
