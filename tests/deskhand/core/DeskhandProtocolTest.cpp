/*
 * Drives the tool server's read loop through real pipes: request lines go in as raw bytes, and the
 * bytes written back are cut into lines and parsed for comparison. A helper runs the loop on its
 * own thread and returns the parsed answers, the raw lines and the return status. The last test
 * also calls the loop directly, to show what happens when the reading end is already closed. That
 * part relies on the test program ignoring SIGPIPE, since the failed write would otherwise kill
 * the process.
 */
#include "deskhand/core/FakeDesktop.h"
#include "deskhand/ToolServer.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace deskhand;

namespace {
// Text that does not parse, or that holds something other than an object, gives an empty object,
// so a malformed answer shows up as a mismatch in the comparison.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Runs the read loop on a thread between two pipes, feeds it `input`, closes its input and
// collects every line it wrote until it returned.
struct PipeRun {
    QList<QJsonObject> answers;
    // Same order and count as answers, kept as exact bytes because parsing loses the spacing.
    QList<QByteArray> rawLines;
    // Starts at -1 so that it cannot be mistaken for the 0 the tests expect from serve.
    int status = -1;
};

// Three threads take part because a pipe holds a limited number of bytes: with a ten-megabyte
// input, writing everything before reading could block for good once a pipe is full.
PipeRun runThroughPipes(ToolServer& server, const QByteArray& input)
{
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    PipeRun run;
    // Closing the write end once serve returns is what gives the read below its end of file;
    // without it that read would wait forever.
    std::thread loop([&] {
        run.status = server.serve(in[0], out[1]);
        ::close(out[1]);
    });
    std::thread writer([&] {
        // A write may take fewer bytes than asked, so the offset advances by what was really
        // written. Closing the pipe afterwards is the end of input that lets serve return.
        for (qsizetype done = 0; done < input.size();) {
            const ssize_t n = ::write(in[1], input.constData() + done, size_t(input.size() - done));
            if (n <= 0) break;
            done += n;
        }
        ::close(in[1]);
    });
    QByteArray output;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    // Both threads use locals of this function by reference, so they must end before it returns;
    // the join also makes run.status readable here without a race.
    writer.join();
    loop.join();
    ::close(in[0]);
    ::close(out[0]);
    // Splitting text that ends in a line feed leaves an empty last piece: "a\nb\n" gives "a", "b"
    // and "". The empty pieces are skipped.
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty()) continue;
        run.rawLines.append(line);
        run.answers.append(object(line));
    }
    // The split above would hide a missing final line feed, so it is checked on the raw output.
    EXPECT_TRUE(output.isEmpty() || output.endsWith('\n'));
    return run;
}

// A failed tool still answers with a result whose isError is true; the error member is what an
// unknown method gets.
QJsonObject toolError(const QJsonValue& id, const QString& text)
{
    return QJsonObject{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"result", QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}},
                                              {"isError", true}}}};
}
} // namespace

TEST(DeskhandProtocol, AnswersAndDroppedLines)
{
    const QJsonObject initialized{
        {"protocolVersion", "2024-11-05"},
        {"capabilities", QJsonObject{{"tools", QJsonObject{}}}},
        {"serverInfo", QJsonObject{{"name", "deskhand"}, {"version", "0.1.0"}}}};
    const QJsonObject unknownMethod{{"code", -32601}, {"message", "Méthode inconnue"}};
    struct Case {
        const char* name;
        QByteArray input;
        // In the order of the requests; an empty list means the server must stay silent.
        QList<QJsonObject> answers;
    };
    // An id that is present but null is answered, while a missing id makes the line a
    // notification, even for ping. The group of refused lines covers a blank line, a number, a
    // string, an array, an unclosed object, a method that is not text, a missing method and bytes
    // that are not UTF-8.
    const QList<Case> cases{
        {"initialize, whatever the client says",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999"}})",
         {{{"jsonrpc", "2.0"}, {"id", 1}, {"result", initialized}}}},
        {"ping with a null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         {{{"jsonrpc", "2.0"}, {"id", QJsonValue::Null}, {"result", QJsonObject{}}}}},
        {"ping without jsonrpc", R"({"id":7,"method":"ping"})", {{{"jsonrpc", "2.0"}, {"id", 7}, {"result", QJsonObject{}}}}},
        {"ids of any type come back unchanged", R"({"id":{"a":[1,"b"]},"method":"ping"})" "\n" R"({"id":"x","method":"ping"})",
         {{{"jsonrpc", "2.0"}, {"id", QJsonObject{{"a", QJsonArray{1, "b"}}}}, {"result", QJsonObject{}}},
          {{"jsonrpc", "2.0"}, {"id", "x"}, {"result", QJsonObject{}}}}},
        {"notifications are never answered",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" R"({"jsonrpc":"2.0","method":"ping"})", {}},
        {"lines that are not a request object",
         "\n42\n\"ping\"\n[{\"id\":1,\"method\":\"ping\"}]\n{\"id\":1,\"method\":\"ping\"\n{\"id\":1,\"method\":5}\n"
         "{\"id\":1}\n\xff\xfe\n",
         {}},
        {"unknown method", R"({"id":"a","method":"resources/list"})",
         {{{"jsonrpc", "2.0"}, {"id", "a"}, {"error", unknownMethod}}}},
        {"methods are case-sensitive", R"({"id":2,"method":"Ping"})",
         {{{"jsonrpc", "2.0"}, {"id", 2}, {"error", unknownMethod}}}},
        {"tools/call without params", R"({"id":3,"method":"tools/call"})", {toolError(3, "Outil inconnu : ")}},
        {"tool names are case-sensitive", R"({"id":4,"method":"tools/call","params":{"name":"Click"}})",
         {toolError(4, "Outil inconnu : Click")}},
        {"arguments that are not an object count as none",
         R"({"id":5,"method":"tools/call","params":{"name":"type_text","arguments":["hello"]}})",
         {toolError(5, "Texte requis.")}},
        {"a last line without its line feed", "\n{\"id\":6,\"method\":\"ping\"}",
         {{{"jsonrpc", "2.0"}, {"id", 6}, {"result", QJsonObject{}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        ToolServer server(desktop, Sandbox::temp() + "/captures");
        const PipeRun run = runThroughPipes(server, c.input + '\n');
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.answers, c.answers);
    }
}

TEST(DeskhandProtocol, ToolsListMatchesTheCatalogue)
{
    QFile golden(ZUDEV_SOURCE_DIR "/tests/deskhand/core/tools-list.json");
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    FakeDesktop desktop;
    ToolServer server(desktop, Sandbox::temp());
    const PipeRun run = runThroughPipes(server, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
    ASSERT_EQ(run.answers.size(), 1);
    // Compared as parsed objects, so the spacing and key order of the golden file do not matter.
    EXPECT_EQ(run.answers[0]["result"].toObject(), object(golden.readAll()));
    // Looks for a quote, a colon and a space in a row, so a catalogue text holding that sequence
    // would fail here too.
    EXPECT_FALSE(run.rawLines[0].contains("\": ")) << "written compactly";
}

TEST(DeskhandProtocol, LongLinesAndAClientThatLeaves)
{
    FakeDesktop desktop;
    ToolServer server(desktop, Sandbox::temp());
    // Ten megabytes of text in one request, then ten megabytes of garbage: the first is answered,
    // the second dropped, and the loop goes on.
    const QByteArray padding(10 * 1024 * 1024, 'x');
    const QByteArray input = "{\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"" + padding + "\"}}\n" + padding +
                             "\n{\"id\":2,\"method\":\"ping\"}\n";
    const PipeRun run = runThroughPipes(server, input);
    EXPECT_EQ(run.answers, (QList<QJsonObject>{{{"jsonrpc", "2.0"}, {"id", 1}, {"result", QJsonObject{}}},
                                               {{"jsonrpc", "2.0"}, {"id", 2}, {"result", QJsonObject{}}}}));

    // A reader that went away ends the loop at the first answer, without a signal, while its
    // input is still open.
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    const QByteArray requests = "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n";
    // Both requests fit in the pipe, so this write does not block. Its end stays open on purpose:
    // a loop that missed the failed answer would go on to wait for input, and the test would hang.
    ASSERT_EQ(::write(in[1], requests.constData(), size_t(requests.size())), requests.size());
    EXPECT_EQ(server.serve(in[0], out[1]), 0);
    for (int fd : {in[0], in[1], out[1]}) ::close(fd);
}
