#include "model/ProjectGroup.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {
QString canonical(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

// UTF-16 order differs from scalar order only between surrogates and U+E000…U+FFFF: lifting
// the surrogates above that range gives code point order without decoding.
char16_t scalarOrderKey(char16_t unit)
{
    if (unit >= 0xE000) return char16_t(unit - 0x800);
    if (unit >= 0xD800) return char16_t(unit + 0x2000);
    return unit;
}

// Both texts already in NFC. The key maps units one to one, so only the first unit that differs
// needs it: paths share long prefixes.
int compareScalars(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const auto [left, right] = std::mismatch(a.utf16(), a.utf16() + common, b.utf16());
    if (left != a.utf16() + common) return scalarOrderKey(*left) < scalarOrderKey(*right) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool canonicalLess(const QString& a, const QString& b)
{
    return compareScalars(canonical(a), canonical(b)) < 0;
}

bool canonicalEqual(const QString& a, const QString& b)
{
    return a == b || canonical(a) == canonical(b);
}

// One machine's chats by folder, keyed by the folder's canonical form. Chats are held as places
// in the caller's list and copied once, already sorted, into their group.
struct Folder {
    QString directory;
    QList<qsizetype> members;
};
using Folders = QHash<QString, Folder>;

// Plain ASCII is its own NFC: most paths are looked up as they are, without a normalised copy.
Folder& folderOf(Folders& folders, const QString& directory)
{
    return QtPrivate::isAscii(directory) ? folders[directory] : folders[canonical(directory)];
}

// Chats by machine. A list names few machines, mostly by the same id texts: the first few texts
// met are compared as they are, before any is normalised and looked up.
class Machines {
public:
    Folders& folders(const QString& hostID)
    {
        for (const auto& [text, index] : m_met)
            if (text.size() == hostID.size() &&
                std::memcmp(text.constData(), hostID.constData(), size_t(text.size()) * sizeof(QChar)) == 0)
                return m_folders[index];
        const QString key = canonical(hostID);
        size_t index = m_byKey.value(key, m_folders.size());
        if (index == m_folders.size()) {
            m_folders.emplace_back();
            m_byKey.insert(key, index);
        }
        if (m_met.size() < 8) m_met.push_back({hostID, index});
        return m_folders[index];
    }

private:
    std::vector<Folders> m_folders;
    QHash<QString, size_t> m_byKey;
    std::vector<std::pair<QString, size_t>> m_met;
};

// What orders a group's chats, read once per chat rather than once per comparison.
struct Ranked {
    bool isPinned;
    double updatedAt;
    qsizetype index;
};

const QString root = QStringLiteral("/");
} // namespace

QString ProjectGroup::id() const
{
    return host.id + QLatin1Char(':') + directory;
}

QString ProjectGroup::title() const
{
    if (directory == root) return host.name;
    if (configuration && !configuration->name.isEmpty()) return configuration->name;
    // Only the first chat decides: a worktree folder's chats all share one source.
    if (!threads.isEmpty() && threads.first().sourceDirectory)
        return lastPathComponent(*threads.first().sourceDirectory) + QStringLiteral(" · worktree");
    return lastPathComponent(directory);
}

QList<ProjectGroup> groupProjects(const QList<Host>& hosts, const QList<ChatThread>& threads,
                                  const QList<ProjectConfiguration>& configurations,
                                  const QList<ProjectGroup>& previous)
{
    QHash<std::pair<QString, QString>, const ProjectGroup*> previousByPlace;
    previousByPlace.reserve(previous.size());
    for (const ProjectGroup& group : previous) previousByPlace.insert({group.host.id, group.directory}, &group);

    Machines byHost;
    for (qsizetype index = 0; index < threads.size(); ++index) {
        const ChatThread& thread = threads.at(index);
        if (thread.archivedAt) continue;
        Folder& folder = folderOf(byHost.folders(thread.hostID), thread.workDirectory);
        if (folder.members.isEmpty()) folder.directory = thread.workDirectory;
        folder.members.append(index);
    }

    struct Sortable {
        ProjectGroup group;
        QString sectionKey;
        bool isPinned;
        double latestActivity;
        QString title;
    };
    QList<Sortable> made;

    for (const Host& host : hosts) {
        Folders folders = byHost.folders(host.id);

        QList<ProjectConfiguration> configs;
        for (const ProjectConfiguration& configuration : configurations)
            if (canonicalEqual(configuration.hostID, host.id)) configs.append(configuration);
        std::stable_sort(configs.begin(), configs.end(), [](const auto& a, const auto& b) {
            return canonicalLess(a.directory, b.directory);
        });
        QSet<QString> configured;
        for (const ProjectConfiguration& configuration : configs) configured.insert(canonical(configuration.directory));

        // A source folder goes to the first configuration, in folder order, that names it.
        for (const ProjectConfiguration& configuration : configs) {
            const QString own = canonical(configuration.directory);
            if (own == root) continue;
            for (const QString& source : configuration.sourceDirectories) {
                const QString key = canonical(source);
                if (key == root || key == own || configured.contains(key)) continue;
                const auto found = folders.find(key);
                if (found == folders.end()) continue;
                const QList<qsizetype> gathered = found->members;
                folders.erase(found);
                Folder& target = folders[own];
                if (target.directory.isEmpty()) target.directory = configuration.directory;
                target.members.append(gathered);
            }
        }

        // The machine's folders by canonical key, each with the text shown (the first seen) and
        // its chats, if any.
        struct Place {
            QString key;
            QString directory;
            const Folder* folder;
        };
        std::vector<Place> places;
        places.reserve(size_t(folders.size()) + 2 + size_t(configs.size()));
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) places.push_back({it.key(), it->directory, &it.value()});
        const auto addIfMissing = [&](const QString& directory) {
            const QString key = canonical(directory);
            if (folders.contains(key)) return;
            for (size_t k = size_t(folders.size()); k < places.size(); ++k)
                if (places[k].key == key) return;
            places.push_back({key, directory, nullptr});
        };
        addIfMissing(host.workDirectory);
        addIfMissing(root);
        for (const ProjectConfiguration& configuration : configs) addIfMissing(configuration.directory);
        std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return compareScalars(a.key, b.key) < 0; });

        for (const Place& place : places) {
            const QString& key = place.key;
            std::optional<ProjectConfiguration> configuration;
            for (const ProjectConfiguration& candidate : configs) {
                if (canonical(candidate.directory) == key) {
                    configuration = candidate;
                    break;
                }
            }
            if (key != root && configuration && configuration->isHidden) continue;

            const QList<qsizetype> members = place.folder ? place.folder->members : QList<qsizetype>();
            std::vector<Ranked> ranked;
            ranked.reserve(members.size());
            double latest = -std::numeric_limits<double>::infinity();
            for (qsizetype member : members) {
                const ChatThread& thread = threads.at(member);
                ranked.push_back({thread.isPinned, thread.updatedAt.secondsSince1970, member});
                latest = std::max(latest, thread.updatedAt.secondsSince1970);
            }
            // Members come in list order, so the place breaks the last ties as a stable sort would.
            std::sort(ranked.begin(), ranked.end(), [&threads](const Ranked& a, const Ranked& b) {
                if (a.isPinned != b.isPinned) return a.isPinned;
                if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
                const QString& left = threads.at(a.index).id;
                const QString& right = threads.at(b.index).id;
                if (left != right)
                    if (const int order = compareScalars(canonical(left), canonical(right)); order != 0) return order < 0;
                return a.index < b.index;
            });
            ProjectGroup group{host, place.directory, {}, configuration};
            const ProjectGroup* before = previousByPlace.value({host.id, place.directory});
            const auto unchanged = [&] {
                if (!before || before->threads.size() != qsizetype(ranked.size())) return false;
                for (size_t k = 0; k < ranked.size(); ++k)
                    if (!(before->threads.at(qsizetype(k)) == threads.at(ranked[k].index))) return false;
                return true;
            };
            if (unchanged()) {
                group.threads = before->threads;
            } else {
                group.threads.reserve(qsizetype(ranked.size()));
                for (const Ranked& member : ranked) group.threads.append(threads.at(member.index));
            }
            const QString sectionKey = key == root ? QStringLiteral("Sans projet")
                                       : configuration ? configuration->section
                                                       : QStringLiteral("Projets");
            const bool isPinned = configuration && configuration->isPinned;
            QString title = group.title();
            made.append({std::move(group), canonical(sectionKey), isPinned, latest, canonical(title)});
        }
    }

    std::stable_sort(made.begin(), made.end(), [](const Sortable& a, const Sortable& b) {
        const bool aRoot = a.group.directory == root;
        const bool bRoot = b.group.directory == root;
        if (aRoot != bRoot) return aRoot;
        if (const int order = compareScalars(a.sectionKey, b.sectionKey); order != 0) return order < 0;
        if (a.isPinned != b.isPinned) return a.isPinned;
        if (a.latestActivity != b.latestActivity) return a.latestActivity > b.latestActivity;
        return compareScalars(a.title, b.title) < 0;
    });

    QList<ProjectGroup> groups;
    groups.reserve(made.size());
    for (Sortable& entry : made) groups.append(std::move(entry.group));
    return groups;
}

std::optional<ChatThread> SelectedThreadCache::selected(const std::optional<QString>& id, const QList<ChatThread>& threads)
{
    if (!id) return std::nullopt;
    if (cached && canonicalEqual(cached->id, *id)) return cached;
    cached.reset();
    for (const ChatThread& thread : threads) {
        if (canonicalEqual(thread.id, *id)) {
            cached = thread;
            break;
        }
    }
    return cached;
}
