#pragma once

// A signed-in Claude account on this machine with its chats, and the stand-in Claude agent of
// tests/fixtures/agents on the executable search path: for the benchmarks that run turns as the
// app does. Call with HOME and the XDG folders already in the sandbox.
#include "model/database/Database.h"
#include "runtime/claude/ClaudeCredentialStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <utility>

namespace ClaudeChats {
// Account ids are UUIDs, as the app makes them: the token's file is named after it.
inline const QString accountID = QStringLiteral("1D7A4C1E-2B3F-4A5D-8E9F-112233445566");
inline const QString hostID = QStringLiteral("H");

// The account (profile folder `home`) with its token, this machine's host at `project`, and one
// chat per id and title, made and last changed at `at`.
inline void seed(Database& store, const QString& home, const QString& project,
                 const QList<std::pair<QString, QString>>& chats, Date at)
{
    const Account claude{accountID, QStringLiteral("Claude"), Provider::claude, home, true};
    store.save(claude);
    ClaudeCredentialStore::save(QStringLiteral("sk-ant-oat01-") + QString(100, u'a'), claude);
    store.save(Host{hostID, QStringLiteral("Ce Mac"), std::nullopt, project});
    for (const auto& [id, title] : chats) {
        ChatThread thread;
        thread.id = id;
        thread.title = title;
        thread.accountID = accountID;
        thread.hostID = hostID;
        thread.workDirectory = project;
        thread.createdAt = at;
        thread.updatedAt = at;
        store.save(thread);
    }
}

// The stand-in agent as ~/.local/bin/claude, playing `scenario` (see the script's header); its
// path, or an empty one when it could not be written.
inline QString installAgent(const QString& home, const QByteArray& scenario)
{
    const QString agent = home + QStringLiteral("/.local/bin/claude");
    QDir().mkpath(home + QStringLiteral("/.local/bin"));
    QFile::remove(agent);
    QFile::copy(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/agents/claude"), agent);
    QFile::setPermissions(agent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile steps(agent + QStringLiteral(".scenario"));
    if (!steps.open(QIODevice::WriteOnly) || steps.write(scenario) != scenario.size()) return QString();
    return agent;
}
} // namespace ClaudeChats
