/*
 * Runs a real python3 web server for the browser tests, and gives them an HTTP fetch and a process
 * check that do not go through the session under test. The constructor waits until the page
 * answers or ten seconds pass, so a test starts with a server that is ready or with a recorded
 * failure.
 */
#include "BrowserFixture.h"

#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QUuid>
#include <gtest/gtest.h>
#include <signal.h>

PageServer::PageServer(const QString& title) : m_title(title)
{
    m_folder = Sandbox::temp() + "/pages-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    Sandbox::writeFile(m_folder + "/index.html",
                       "<!doctype html><html><head><title>" + title.toUtf8()
                           + "</title></head><body style=\"font: 20px sans-serif\"><h1>" + title.toUtf8()
                           + "</h1><p>Served on the loopback interface.</p></body></html>");
    m_port = BrowserSession::freeLoopbackPort().value_or(0);
    m_process = std::make_unique<QProcess>();
    // http.server logs requests on stderr; merged, they reach the readAll() in requestCount().
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start("python3", {"-u", "-m", "http.server", QString::number(m_port), "--bind", "127.0.0.1",
                                 "--directory", m_folder});
    EXPECT_TRUE(m_process->waitForStarted(5000));
    EXPECT_TRUE(waitUntil([&] { return !fetchPage(m_port).isEmpty(); }, 10000)) << "page server on " << m_port;
}

PageServer::~PageServer()
{
    m_process->kill();
    m_process->waitForFinished(3000);
}

int PageServer::requestCount() const
{
    // Gives late output 50 ms to arrive. A line that comes later is counted by the next call,
    // since m_log accumulates.
    m_process->waitForReadyRead(50);
    m_log += m_process->readAll();
    // The server logs one line per request; the fixture's own readiness probes count too, so
    // callers compare counts before and after.
    return int(m_log.count("\"GET "));
}

QByteArray fetchPage(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(1000)) return {};
    // HTTP/1.0 without keep-alive: the server closes after replying, which ends the read loop
    // below.
    socket.write("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(2000)) reply += socket.readAll();
    const qsizetype body = reply.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : reply.mid(body + 4);
}

bool processExists(pid_t pid)
{
    return QFile::exists(QString("/proc/%1").arg(pid));
}
