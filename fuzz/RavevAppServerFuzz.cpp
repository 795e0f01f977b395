// libFuzzer target for the lines of the Ravev agent's app-server mode: which line is an answer
// (an object with an integer id), and the models of a "model/list" answer.
//
// The input is one line. An answer keeps the line's object whole; every model has an id, a name,
// and levels in lower case.

#include "../src/runtime/ravev/RavevAppServer.h"
#include "FuzzCheck.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<RavevAppServer::Message> message = RavevAppServer::parseLine(line);
    if (message) FUZZ_CHECK(message->object.contains(QStringLiteral("id")));

    const QJsonObject reply = message ? message->object : QJsonDocument::fromJson(line.toUtf8()).object();
    for (const ModelOption& option : RavevAppServer::modelListOptions(reply)) {
        FUZZ_CHECK(!option.name.isNull());
        for (const QString& effort : option.supportedReasoningEfforts) FUZZ_CHECK(effort == effort.toLower());
        if (option.defaultReasoningEffort)
            FUZZ_CHECK(*option.defaultReasoningEffort == option.defaultReasoningEffort->toLower());
    }
    return 0;
}
