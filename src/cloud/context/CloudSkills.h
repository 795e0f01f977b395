#pragma once

#include "cloud/api/CloudJSON.h"
#include "model/AccountModels.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

// A refused installation of shared skills, with its ready-to-show French text.
class CloudSkillError : public std::exception {
public:
    enum class Kind { invalidSkill, unsafeDirectory, modifiedSkill };

    static CloudSkillError invalidSkill() { return CloudSkillError(Kind::invalidSkill); }
    static CloudSkillError unsafeDirectory() { return CloudSkillError(Kind::unsafeDirectory); }
    static CloudSkillError modifiedSkill() { return CloudSkillError(Kind::modifiedSkill); }

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    // The French text in UTF-8.
    const char* what() const noexcept override { return m_what.constData(); }
    bool operator==(const CloudSkillError& other) const { return m_kind == other.m_kind; }

private:
    explicit CloudSkillError(Kind kind);

    Kind m_kind;
    QByteArray m_what;
};

// One installed skill as an SSH host receives it.
struct CloudSkillRemoteDocument {
    QString folder;
    QString content; // the whole SKILL.md
    QString cloudUserID;
    QString skillID;
    QString digest;

    bool operator==(const CloudSkillRemoteDocument&) const = default;
};

// The shared skills of the cloud account, installed as folders "zudev-cloud-<slug>-<id>" in the
// "skills" folder of the agents' private profiles. Zudev touches only folders it wrote and the
// user left as they were (a marker holds the digest of what was written), never follows a
// symbolic link there, and refuses a whole batch when one skill is invalid. Pure file work,
// callable from any thread; nothing is kept between calls.
namespace CloudSkills {

inline constexpr char folderPrefix[] = "zudev-cloud-";
inline constexpr char skillFileName[] = "SKILL.md";
inline constexpr char markerFileName[] = ".zudev-cloud.json";
inline constexpr char usageFlagFileName[] = ".zudev-cloud-skills-used";
inline constexpr int maximumSkills = 128;
inline constexpr qint64 maximumTotalBytes = 2'097'152;

struct Definition {
    QString id;     // the skill's UUID as given
    QString folder; // "zudev-cloud-<slug>-<uuid without hyphens>"
    QByteArray data; // SKILL.md
};

struct Marker {
    QString cloudUserID;
    QString skillID;
    QString digest;
};

// Only Ravev and Claude agents read skill folders, and only their profiles can be mirrored on
// an SSH host; other accounts are left alone.
bool takesPart(const Account& account);

// The account's profile folder: under `profilesRoot` when given, else the application's.
QString profileDirectory(const Account& account, const std::optional<QString>& profilesRoot);

// Brings every Ravev and Claude account's "skills" folder in line with the items switched on
// for this device; an empty list removes what Zudev installed and the user left untouched.
// Throws CloudSkillError, or ZudevError when the file system refuses; what was done before a
// failure stays done.
void reconcile(const QList<CloudJSON::Object>& items, const QList<Account>& accounts, const QString& cloudUserID,
               const std::optional<QString>& profilesRoot = std::nullopt);

// What the account's profile holds, for its copy on an SSH host, sorted by folder; nothing when
// the profile never took part in shared skills (no usage flag file).
std::optional<QList<CloudSkillRemoteDocument>> remoteDocuments(const Account& account,
                                                                const std::optional<QString>& profilesRoot = std::nullopt);

// The steps, shared by the remote side.
Definition parse(const CloudJSON::Object& item);
QString slug(const QString& trimmedName);
QString stripFrontmatter(const QString& content);
QByteArray skillFile(const QString& folder, const QString& description, const QString& body);
QString digest(const QByteArray& bytes);
void ensureDirectory(const QString& path);
bool isLink(const QString& path);
Marker loadMarker(const QString& skillFolder);
void removeManaged(const QString& skillFolder);
void write(const QByteArray& bytes, const QString& path);

} // namespace CloudSkills
