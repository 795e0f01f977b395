// The archived chats tab over a large archive: 5,000 archived chats in 300 projects on 6
// machines, accented titles. Prints, per published search text and menu choice, the median and
// the maximum time of one rendering's work: filtering, then grouping what is left (the page
// recomputes both on every publication). The target is half a 16 ms frame: 8 ms.
#include "platform/TextSearch.h"
#include "settings/pages/ManageView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
struct Archive {
    QList<Host> hosts;
    QList<Account> accounts;
    QList<ChatThread> threads;
};

Archive makeArchive()
{
    Archive archive;
    const char* const machines[] = {"Ce Mac", "serveur-prod", "gpu-東京", "build-01", "Préprod", "raspberry"};
    for (int m = 0; m < 6; ++m)
        archive.hosts.append(Host{QStringLiteral("HOST-%1").arg(m), QString::fromUtf8(machines[m]),
                                  m == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("host%1").arg(m)),
                                  QStringLiteral("/home/zoé")});
    for (int a = 0; a < 4; ++a)
        archive.accounts.append(Account{QStringLiteral("ACCOUNT-%1").arg(a), QStringLiteral("Compte n°%1 — équipe").arg(a),
                                        Provider(a % 3), {}, false});
    const char* const titles[] = {"Corriger le bug de connexion %1", "Refonte de l'API de paiement %1", "修复登录问题 %1",
                                  "Écrire les tests d'intégration %1", "Résumé de la réunion %1"};
    for (int i = 0; i < 5000; ++i) {
        ChatThread thread;
        thread.id = QStringLiteral("CHAT-%1").arg(i);
        thread.title = QString::fromUtf8(titles[i % 5]).arg(i);
        const int project = i % 300;
        thread.hostID = archive.hosts[project % 6].id;
        thread.accountID = archive.accounts[i % 4].id;
        thread.workDirectory = QStringLiteral("/home/zoé/projets/dépôt-%1").arg(project);
        thread.archivedAt = Date{1'700'000'000.0 + i * 37 % 5000};
        archive.threads.append(thread);
    }
    return archive;
}

struct Figures {
    double median = 0;
    double maximum = 0;
};

Figures measure(const std::function<void()>& work, int runs = 25)
{
    work(); // warm-up: caches of this query's first run are not a publication's cost
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const Archive archive = makeArchive();
    const QList<const ChatThread*> archived = ManageView::archivedThreads(archive.threads);
    const QString project = ManageView::archiveProjectID(*archived[17]);
    const struct {
        const char* name;
        QString account;
        QString project;
        QString query;
    } cases[] = {
        {"no filter", {}, {}, {}},
        {"one letter", {}, {}, QStringLiteral("r")},
        {"word without accents", {}, {}, QStringLiteral("resume")},
        {"machine name", {}, {}, QStringLiteral("prod")},
        {"account name", {}, {}, QStringLiteral("equipe")},
        {"no match", {}, {}, QStringLiteral("zzzz")},
        {"account menu", archive.accounts[1].id, {}, {}},
        {"project menu and text", {}, project, QStringLiteral("tests")},
    };
    // The window prepares the search when it opens (the collation data and the Latin texts'
    // shortcut, on a worker): its first search, once that is done.
    LocalizedStandardSearch::prepareLatinShortcutInBackground();
    QThreadPool::globalInstance()->waitForDone();
    QElapsedTimer first;
    first.start();
    ManageView::filteredArchivedThreads(archived, {}, {}, QStringLiteral("x"), archive.hosts, archive.accounts);
    std::printf("first search of the window: %.2f ms\n", first.nsecsElapsed() / 1e6);
    std::printf("%-24s %10s %10s %8s\n", "published", "median ms", "max ms", "groups");
    bool within = true;
    for (const auto& c : cases) {
        qsizetype groups = 0;
        const Figures figures = measure([&] {
            const QList<const ChatThread*> filtered = ManageView::filteredArchivedThreads(
                ManageView::archivedThreads(archive.threads), c.account, c.project, c.query, archive.hosts, archive.accounts);
            groups = ManageView::archiveProjects(filtered, archive.hosts).size();
        });
        within = within && figures.maximum <= 8;
        std::printf("%-24s %10.2f %10.2f %8lld\n", c.name, figures.median, figures.maximum, qint64(groups));
    }
    std::printf("target: at most 8 ms per publication: %s\n", within ? "met" : "NOT met");
    return 0;
}
