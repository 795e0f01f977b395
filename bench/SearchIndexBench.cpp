// The quick search over a large workspace: 10,000 chats in 500 projects on 6 machines, titles and
// folders with accents and CJK. Prints, per typed keystroke, the median and the maximum time of
// SearchIndex::matches; a one-letter full scan; the index build; the floor (a bare indexOf loop
// over the same folded texts); and, in the software renderer, the time from publishing a palette
// query that matches 1,000 rows or more to the next frame.
#include "model/database/Database.h"
#include "platform/ProcessSetup.h"
#include "ProcessFigures.h"
#include "state/AppModel.h"
#include "state/chats/SearchIndex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

// Builds one synthetic workspace and measures the search over it twice: first the index alone,
// called directly, then the whole palette, from setting its query to the next frame. The palette
// part writes the same chats to a temporary SQLite store, opens the model over it and drives a
// real QML window through its event loop. The environment has to be set before the objects that
// read it: the platform before the application, the data folders before the store and the model.
Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {
// A chat is held twice, in its project's group and in the flat list, as the index takes both; the
// two must agree.
struct Workspace {
    QList<Host> hosts;
    QList<ProjectGroup> projects;
    QList<ChatThread> threads;
};

// One name per machine: makeWorkspace() reads entries 0 to 5, so the list must not get shorter
// than its machine count.
const char* const machineNames[] = {"MacBook de Zoé", "serveur-prod", "gpu-東京", "build-01", "Préprod", "raspberry"};
const char* const projectWords[] = {"api",       "éditeur",    "数据分析", "paiements", "site-vitrine", "moteur",
                                    "déploiement", "クライアント", "mobile",   "café",      "infra",        "docs"};
// Chats take the templates in turn, so each of the ten gives 1,000 titles; %1 becomes the chat's
// number and keeps titles distinct.
const char* const titleTemplates[] = {
    "Corriger le bug de connexion %1",  "Refonte de l'API de paiement %1", "修复登录问题 %1",
    "Migration vers Qt 6 — étape %1",   "Écrire les tests d'intégration %1", "Optimiser la requête SQL %1",
    "Revue du schéma de données %1",    "ドキュメントを更新 %1",             "Mettre à jour les dépendances %1",
    "Analyser les journaux de prod %1",
};

// Project p is on machine p % 6 and chat c in project c % 500, so each project has 20 chats. Chat
// 507, for example, goes to project 7 on machine 1 and takes template 7.
Workspace makeWorkspace()
{
    Workspace workspace;
    for (int m = 0; m < 6; ++m) {
        const QString id = QStringLiteral("HOST-%1").arg(m);
        workspace.hosts.append(Host{id, QString::fromUtf8(machineNames[m]),
                                    m == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("host%1").arg(m)),
                                    QStringLiteral("/home/zoé")});
    }
    for (int p = 0; p < 500; ++p) {
        const Host& host = workspace.hosts[p % 6];
        // The project's number ends the path because the 12 words repeat: projects 0 and 12 are
        // api-0 and api-12.
        ProjectGroup group{host,
                           QStringLiteral("/home/zoé/projets/%1-%2")
                               .arg(QString::fromUtf8(projectWords[p % std::size(projectWords)]))
                               .arg(p),
                           {},
                           std::nullopt};
        workspace.projects.append(group);
    }
    for (int c = 0; c < 10'000; ++c) {
        // A reference, so that the append below reaches the group in the workspace and not a copy.
        ProjectGroup& project = workspace.projects[c % 500];
        ChatThread thread;
        thread.id = QStringLiteral("CHAT-%1").arg(c);
        thread.title = QString::fromUtf8(titleTemplates[c % std::size(titleTemplates)]).arg(c);
        thread.accountID = QStringLiteral("ACCOUNT");
        thread.hostID = project.host.id;
        thread.workDirectory = project.directory;
        thread.updatedAt = Date{1'700'000'000.0 + c};
        project.threads.append(thread);
        workspace.threads.append(thread);
    }
    return workspace;
}

// Reads nanoseconds to keep fractions of a millisecond, which elapsed() would drop.
double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void measureIndex(const Workspace& workspace)
{
    QElapsedTimer timer;
    timer.start();
    SearchIndex index(workspace.projects, workspace.threads, workspace.hosts, QLocale(QLocale::French));
    std::printf("index build (10,000 chats, 500 projects): %.2f ms\n", elapsedMs(timer));

    // Typed one keystroke at a time, like a user; each query starts a new search.
    const QStringList queries{QStringLiteral("refonte api"), QStringLiteral("登录"), QStringLiteral("déploiement"),
                              QStringLiteral("qt 6"), QStringLiteral("xylophone"), QStringLiteral("gpu-東京")};
    std::vector<double> keystrokes;
    double slowest = 0;
    for (const QString& query : queries) {
        // Searches every prefix in turn: "qt 6" gives "q", "qt", "qt " and "qt 6". The six queries
        // make 43 keystrokes, so the median below is the 22nd sorted time.
        for (qsizetype length = 1; length <= query.size(); ++length) {
            timer.restart();
            const SearchMatches found = index.matches(query.left(length));
            // Read before any printing, so that console output is not counted.
            const double ms = elapsedMs(timer);
            keystrokes.push_back(ms);
            if (ms > 5) std::printf("  slow keystroke \"%s\": %.2f ms\n", qPrintable(query.left(length)), ms);
            slowest = std::max(slowest, ms);
            if (length == query.size())
                std::printf("  \"%s\": %lld projects, %lld chats\n", qPrintable(query), qlonglong(found.projects.size()),
                            qlonglong(found.threads.size()));
        }
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    std::printf("keystrokes: %zu, median %.3f ms, max %.3f ms (target: median <= 1 ms)\n", keystrokes.size(),
                keystrokes[keystrokes.size() / 2], slowest);

    // A one-letter query after an unrelated one: a full scan with thousands of hits.
    index.matches(QStringLiteral("zzz"));
    timer.restart();
    const SearchMatches everything = index.matches(QStringLiteral("e"));
    std::printf("one-letter full scan: %.3f ms (%lld chats)\n", elapsedMs(timer), qlonglong(everything.threads.size()));

    // The floor: the same folded texts, the same needle, nothing else.
    QStringList texts;
    // Folding is done before the timer restarts, as the index's build is timed apart from its
    // searches. The null character keeps a match from running from the end of a title into the
    // folder.
    for (const ChatThread& thread : workspace.threads)
        texts.append(SearchIndex::folded(thread.title, index.locale()) + QChar(0)
                     + SearchIndex::folded(thread.workDirectory, index.locale()));
    const QString needle = QStringLiteral("e");
    timer.restart();
    qsizetype hits = 0;
    // Every folder starts with /home, so every text has a hit, and indexOf stops at the first one.
    for (const QString& text : std::as_const(texts))
        if (QStringView(text).indexOf(needle) >= 0) ++hits;
    std::printf("bare indexOf loop over the same texts: %.3f ms (%lld hits)\n", elapsedMs(timer), qlonglong(hits));
}

// The real model over a store of the same workspace, the palette in a software-rendered window.
void measurePalette(const Workspace& workspace)
{
    // Declared first, so it is destroyed last, after the window, the engine and the model that
    // uses the files in it.
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", (folder.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (folder.path() + QStringLiteral("/cache")).toUtf8());
    // SQLite creates the database file but not its parent folder.
    QDir().mkpath(QFileInfo(Database::defaultPath()).path());
    {
        // The block ends this store before a second connection opens the same file. The INSERT
        // below needs the threads table to exist by then.
        Database store(Database::defaultPath());
        store.save(Account{QStringLiteral("ACCOUNT"), QStringLiteral("Ravev"), Provider::ravev, QStringLiteral("/p"), true});
        for (const Host& host : workspace.hosts) store.save(host);
    }
    // Ten thousand rows in one transaction.
    sqlite3* db = nullptr;
    sqlite3_open(Database::defaultPath().toUtf8().constData(), &db);
    // Without an explicit transaction, SQLite would commit each of the 10,000 inserts separately.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO threads (id,title,account_id,host_id,work_directory,created_at,updated_at) "
                       "VALUES (?,?,'ACCOUNT',?,?,?,?)",
                       -1, &insert, nullptr);
    for (const ChatThread& thread : workspace.threads) {
        // Same order as the first four placeholders; the account is a literal in the SQL.
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since this array ends with the iteration.
        const QByteArray fields[] = {thread.id.toUtf8(), thread.title.toUtf8(), thread.hostID.toUtf8(),
                                     thread.workDirectory.toUtf8()};
        for (int i = 0; i < 4; ++i) sqlite3_bind_text(insert, i + 1, fields[i].constData(), int(fields[i].size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 5, thread.updatedAt.secondsSince1970);
        sqlite3_bind_double(insert, 6, thread.updatedAt.secondsSince1970);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    // Finalized before the close, because sqlite3_close() refuses a connection that still has open
    // statements.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Created once the store is filled, and before the engine and the window, so it outlives the
    // QML that points to it.
    AppModel model;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\nWindow { width: 1200; height: 800; visible: true\n"
                      "  property alias palette: palette\n  SearchPalette { id: palette; anchors.fill: parent } }\n",
                      QUrl(QStringLiteral("qrc:/bench/Palette.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::printf("palette: %s\n", qPrintable(component.errorString()));
        return;
    }
    QObject* palette = root->property("palette").value<QObject*>();
    palette->setProperty("model", QVariant::fromValue<QObject*>(&model));
    auto* state = palette->property("rules").value<QObject*>();
    // Lets the window's first showing settle, so that its work does not fall into the first
    // measurement.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

    std::vector<double> cpu;
    std::vector<double> published;
    // Publishing one query over the results of the previous one, as a keystroke does, then
    // waiting for the frame that shows it.
    const auto frameAfter = [&](const QString& query) {
        // Set by the next frame. The wait below has no time limit, so a query must cause a redraw;
        // this is why successive queries differ.
        bool swapped = false;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = ProcessFigures::threadCpuMs();
        state->setProperty("searchText", query);
        // The time the property change itself takes, before any event is processed; the frame
        // comes later, in the loop.
        published.push_back(elapsedMs(timer));
        while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = elapsedMs(timer);
        cpu.push_back(ProcessFigures::threadCpuMs() - cpuStart);
        // The slot refers to a local variable, so it must be gone before this function returns.
        QObject::disconnect(connection);
        // Runs follow-up work now, so that it is not charged to the next query.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        return ms;
    };
    // Sorts its own copy of the frame times, but the shared cpu and published lists in place, then
    // empties them for the next set. Each median comes from its own sorted list, so the three may
    // belong to different queries.
    const auto report = [&](const char* what, std::vector<double> frames) {
        std::sort(frames.begin(), frames.end());
        std::sort(published.begin(), published.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("palette, %s, publication to next frame (software renderer): median %.2f ms, max %.2f ms; "
                    "main-thread CPU median %.2f ms, of which the palette's own update %.2f ms\n",
                    what, frames[frames.size() / 2], frames.back(), cpu[cpu.size() / 2],
                    published[published.size() / 2]);
        cpu.clear();
        published.clear();
    };
    std::vector<double> frames;
    // The upper figure in the label is the machine gpu-東京: 83 of the 500 projects are on it, with
    // 20 chats each, so 83 + 1,660 = 1,743 rows.
    const QStringList queries{QStringLiteral("登录"), QStringLiteral("qt 6"), QStringLiteral("gpu-東京"),
                              QStringLiteral("ドキュメント"), QStringLiteral("修复")};
    for (int round = 0; round < 5; ++round)
        for (const QString& query : queries) frames.push_back(frameAfter(query));
    report("1,000 to 1,743 matching rows (target: within 16 ms)", frames);
    frames.clear();
    // Alternates two letters, so each publication replaces the other's results; ten samples in
    // all.
    for (int round = 0; round < 5; ++round) {
        frames.push_back(frameAfter(QStringLiteral("e")));
        frames.push_back(frameAfter(QStringLiteral("a")));
    }
    report("10,000 matching rows", frames);
}
} // namespace

int main(int argc, char** argv)
{
    configureProcessAtStart();
    // Set before the application is constructed, which is when Qt chooses its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const Workspace workspace = makeWorkspace();
    measureIndex(workspace);
    measurePalette(workspace);
    return 0;
}
