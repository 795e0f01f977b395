/*
 * Installs the cloud account's switched-on skills into each participating agent profile, and reads
 * them back as documents. For reconcile, items become Definitions through parse, are checked as a
 * whole, and are then written as one folder per skill, holding the skill file and a marker with
 * owner, skill id and digest. That digest ties the steps together: a folder is replaced, removed
 * or returned only while its skill file still matches its marker, so local edits stop the work
 * with an exception. remoteDocuments reads the same layout, and only once reconcile has left its
 * flag file in the profile.
 */
#include "cloud/context/CloudSkills.h"

#include "model/Utilities.h"
#include "model/ZudevError.h"
#include "platform/Graphemes.h"
#include "platform/Identifiers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unicode/translit.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using CloudSkills::Marker;

QString text(const char* latin1) { return QString::fromLatin1(latin1); }
QByteArray native(const QString& path) { return QFile::encodeName(path); }

// The default argument reads errno at the call itself, before building the message can change it.
// Callers that clean up first must save the error and pass it.
[[noreturn]] void fileSystemFailure(const QString& action, const QString& path, int error = errno)
{
    throw ZudevError::processFailed(u"Impossible de "_s + action + u" « "_s + path + u" » : "_s
                                    + QString::fromLocal8Bit(std::strerror(error)) + u'.');
}

enum class Entry { absent, link, directory, other };

// What is at `path` itself, a link not followed.
Entry entryAt(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        // Only these two errors mean that nothing is there. Others, such as a denied permission,
        // throw, so an entry that cannot be examined is not mistaken for a free name.
        if (errno == ENOENT || errno == ENOTDIR) return Entry::absent;
        fileSystemFailure(u"examiner"_s, path);
    }
    if (S_ISLNK(info.st_mode)) return Entry::link;
    return S_ISDIR(info.st_mode) ? Entry::directory : Entry::other;
}

void setMode(const QString& path, mode_t mode)
{
    if (::chmod(native(path).constData(), mode) != 0) fileSystemFailure(u"protéger"_s, path);
}

// Every name in the folder, hidden ones included.
QStringList entries(const QString& folder)
{
    // The smart pointer closes the folder on each way out, and does not call closedir when opendir
    // returned null.
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(native(folder).constData()), &::closedir);
    if (!directory) fileSystemFailure(u"lire le dossier"_s, folder);
    QStringList names;
    while (const dirent* entry = ::readdir(directory.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != "."_L1 && name != ".."_L1) names.append(name);
    }
    return names;
}

// The bytes of a regular file that is no link, or nothing.
std::optional<QByteArray> readPlainFile(const QString& path)
{
    // O_NOFOLLOW makes the open itself fail when the last part of the path is a link, so no link
    // can slip in between a check and the read. Callers cannot tell a missing file from an
    // unreadable one: both give nothing.
    const int descriptor = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    QFile file;
    // On success the QFile owns the descriptor and closes it.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// A JSON string literal as the platform's encoder writes it, "/" escaped too.
QByteArray jsonString(const QString& value)
{
    // A QJsonDocument holds an array or an object, not a bare string, so the value is wrapped in
    // an array and the brackets are cut off: a/b becomes ["a/b"], then "a/b", then "a\/b".
    QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).replace("/", "\\/");
}

QByteArray markerBytes(const Marker& marker)
{
    // Put together by hand to fix the order of the keys, which QJsonObject would sort. loadMarker
    // looks them up by name.
    return "{\"cloudUserID\":" + jsonString(marker.cloudUserID) + ",\"skillID\":" + jsonString(marker.skillID)
        + ",\"digest\":" + jsonString(marker.digest) + '}';
}

bool isSwitchedOn(const CloudJSON::Object& item)
{
    // A missing flag or one of another type counts as off; reconcile then ignores the item without
    // checking its other fields.
    const auto found = item.constFind(u"enabledOnThisDevice"_s);
    return found != item.constEnd() && found->kind() == CloudJSON::Kind::boolean && found->boolValue();
}

std::optional<QString> textMember(const CloudJSON::Object& item, const QString& key)
{
    const auto found = item.constFind(key);
    if (found == item.constEnd() || found->kind() != CloudJSON::Kind::string) return std::nullopt;
    return found->stringValue();
}

// The name in Latin script, as the system's "Any-Latin" transliteration gives it.
QString latin(const QString& name)
{
    // The transliterator is created once and shared, and the lock lets one thread at a time use
    // it. If it cannot be created, names are returned unchanged.
    static QMutex lock;
    static std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!transliterator) return name;
    icu::UnicodeString unicode(reinterpret_cast<const UChar*>(name.utf16()), int32_t(name.size()));
    {
        QMutexLocker locked(&lock);
        transliterator->transliterate(unicode);
    }
    const QString result(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
    return result.isEmpty() ? name : result;
}

// The skill folder that must hold exactly our two files, checked before it is deleted or sent.
void requireUntouchedSkillFile(const QString& folder, const Marker& marker, QByteArray* bytes = nullptr)
{
    const QString path = folder + u'/' + text(CloudSkills::skillFileName);
    if (entryAt(path) == Entry::link) throw CloudSkillError::modifiedSkill();
    const std::optional<QByteArray> data = readPlainFile(path);
    // Compares the digest of the whole file, so even an added blank line counts as a local change.
    // An unreadable or missing file is treated the same way.
    if (!data || CloudSkills::digest(*data) != marker.digest) throw CloudSkillError::modifiedSkill();
    // Hands out the very bytes that were checked, so the caller need not read the file a second
    // time.
    if (bytes) *bytes = *data;
}

} // namespace

// Members are initialised in the order of their declaration, and errorDescription reads m_kind, so
// m_kind must stay declared before m_what.
CloudSkillError::CloudSkillError(Kind kind) : m_kind(kind), m_what(errorDescription().toUtf8()) {}

QString CloudSkillError::errorDescription() const
{
    switch (m_kind) {
    case Kind::invalidSkill:
        return u"Skill Zudev invalide : vérifiez son nom et son contenu."_s;
    case Kind::unsafeDirectory:
        return u"Le dossier de la skill est déjà utilisé ou contient un lien symbolique."_s;
    case Kind::modifiedSkill:
        return u"Une skill Zudev a été modifiée localement ; son contenu a été conservé."_s;
    }
    return {};
}

namespace CloudSkills {

bool takesPart(const Account& account)
{
    return account.provider == Provider::ravev || account.provider == Provider::claude;
}

QString profileDirectory(const Account& account, const std::optional<QString>& profilesRoot)
{
    if (!profilesRoot) return localProfileDirectory(account.id, account.provider);
    // reconcile depends on this shape: it finds the account folder and the root by cutting the
    // last two parts off the path.
    return *profilesRoot + u'/' + account.id + u'/' + providerFolderName(account.provider);
}

QString digest(const QByteArray& bytes)
{
    // Every refresh digests each installed skill of every profile: the library's accelerated
    // SHA-256 keeps that near the cost of reading the files.
    unsigned char result[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // If the library call fails, Qt computes the same SHA-256. Both ways give 64 lowercase hex
    // digits, so digests stay comparable with those in existing markers.
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), result, &length, EVP_sha256(), nullptr) != 1)
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(result), int(length)).toHex());
}

QString slug(const QString& trimmedName)
{
    const QString lower = latin(trimmedName).toLower();
    QString replaced;
    const Graphemes characters(lower);
    for (qsizetype i = 0; i < characters.count(); ++i) {
        const QStringView character = characters.at(i);
        // A character made of several UTF-16 units becomes 0 and so a hyphen. An accented letter
        // gives a hyphen whether it is stored as one unit or two.
        const char16_t c = character.size() == 1 ? character.front().unicode() : 0;
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        replaced += kept ? QChar(c) : QChar(u'-');
    }
    // Splitting and joining collapses runs of hyphens and drops them at both ends: "Café & Co"
    // becomes "caf----co" and then "caf-co". A name without any usable character falls back to a
    // fixed word.
    QString joined = replaced.split(u'-', Qt::SkipEmptyParts).join(u'-');
    if (joined.isEmpty()) joined = u"skill"_s;
    // The cut can merge different names or leave a hyphen at the end; the skill id that parse
    // appends keeps the folders apart.
    return joined.left(20);
}

QString stripFrontmatter(const QString& content)
{
    QString normalised = content;
    normalised.replace(u"\r\n"_s, u"\n"_s);
    if (normalised.startsWith(u"---\n"_s)) {
        // The search starts after the opening fence, and the 5 below is the length of the closing
        // one. In "---\na: b\n---\nText" the closing fence is at 8, so the body starts at 13. A
        // header that is never closed stays part of the body.
        const qsizetype closing = normalised.indexOf(u"\n---\n"_s, 4);
        if (closing >= 0) return normalised.mid(closing + 5).trimmed();
    }
    return normalised.trimmed();
}

QByteArray skillFile(const QString& folder, const QString& description, const QString& body)
{
    QString oneLine = description;
    // Line breaks become spaces, and the JSON quoting below keeps quotes and colons in the
    // description from breaking the header. These exact bytes are digested, so a change to this
    // layout makes reconcile rewrite installed skills.
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    return "---\nname: " + folder.toUtf8() + "\ndescription: " + jsonString(oneLine) + "\n---\n\n" + body.toUtf8()
        + '\n';
}

Definition parse(const CloudJSON::Object& item)
{
    const std::optional<QString> id = textMember(item, u"id"_s);
    const std::optional<QString> name = textMember(item, u"name"_s);
    const std::optional<QString> content = textMember(item, u"content"_s);
    const std::optional<QString> description = textMember(item, u"description"_s);
    // A description has to be present but may be empty. One bad item throws, and reconcile parses
    // its whole list before touching the disk.
    if (!id || !isUUIDText(*id) || !name || !content || !description) throw CloudSkillError::invalidSkill();
    const QString trimmed = name->trimmed();
    // The name is counted in characters after trimming, the content in UTF-8 bytes before its
    // header is removed.
    const qsizetype nameLength = characterCount(trimmed);
    const qsizetype contentBytes = content->toUtf8().size();
    if (nameLength < 1 || nameLength > 100 || contentBytes < 1 || contentBytes > 100'000
        || content->contains(QChar(u'\0')) || characterCount(*description) > 1'000)
        throw CloudSkillError::invalidSkill();

    const QString folder = text(folderPrefix) + slug(trimmed) + u'-' + id->toLower().remove(u'-');
    return Definition{*id, folder, skillFile(folder, *description, stripFrontmatter(*content))};
}

bool isLink(const QString& path)
{
    struct stat info {};
    // Unlike entryAt, this gives false and does not throw when the path is missing or cannot be
    // examined.
    return ::lstat(native(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

void ensureDirectory(const QString& path)
{
    struct stat info {};
    if (::stat(native(path).constData(), &info) == 0) {
        // stat follows links, so a link to a folder would look like a folder here; the extra check
        // refuses it. Only the last part of the path is checked, not its parents.
        if (isLink(path) || !S_ISDIR(info.st_mode)) throw CloudSkillError::unsafeDirectory();
        setMode(path, 0700);
        return;
    }
    // Missing parents are made private too.
    const QStringList parts = path.split(u'/');
    QString current;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += (i == 0 ? QString() : u"/"_s) + parts[i];
        // An absolute path splits into an empty first part, which is skipped: "/a/b" gives "/a"
        // and then "/a/b".
        if (current.isEmpty()) continue;
        // Parents that exist already are accepted and keep their mode.
        if (::mkdir(native(current).constData(), 0700) != 0 && errno != EEXIST)
            fileSystemFailure(u"créer le dossier"_s, current);
    }
    setMode(path, 0700);
}

// Anything other than a real folder with a readable marker of three strings throws. The form of
// the ids is not checked here; that is left to the callers.
Marker loadMarker(const QString& skillFolder)
{
    if (entryAt(skillFolder) != Entry::directory) throw CloudSkillError::unsafeDirectory();
    const QString path = skillFolder + u'/' + text(markerFileName);
    if (isLink(path)) throw CloudSkillError::unsafeDirectory();
    const std::optional<QByteArray> bytes = readPlainFile(path);
    if (!bytes) throw CloudSkillError::unsafeDirectory();
    // Bytes that are no JSON object give an empty object, whose missing members then fail the
    // string test below.
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    const QJsonValue owner = object.value("cloudUserID"_L1);
    const QJsonValue skill = object.value("skillID"_L1);
    const QJsonValue sum = object.value("digest"_L1);
    if (!owner.isString() || !skill.isString() || !sum.isString()) throw CloudSkillError::unsafeDirectory();
    return Marker{owner.toString(), skill.toString(), sum.toString()};
}

void removeManaged(const QString& skillFolder)
{
    // The marker, the skill file and the listing are all checked before the first deletion, so a
    // refused folder stays complete.
    const Marker marker = loadMarker(skillFolder);
    if (!isUUIDText(marker.cloudUserID) || !isUUIDText(marker.skillID)) throw CloudSkillError::unsafeDirectory();
    requireUntouchedSkillFile(skillFolder, marker);
    // A file the user added keeps the folder.
    QStringList names = entries(skillFolder);
    // A folder listing has no fixed order. The comparison needs markerFileName to sort before
    // skillFileName, which matters if either is renamed.
    names.sort();
    if (names != QStringList{text(markerFileName), text(skillFileName)}) throw CloudSkillError::modifiedSkill();
    for (const QString& name : names) {
        const QString path = skillFolder + u'/' + name;
        if (::unlink(native(path).constData()) != 0) fileSystemFailure(u"supprimer"_s, path);
    }
    // rmdir refuses a folder that is not empty, so a file added since the listing is kept and the
    // call throws.
    if (::rmdir(native(skillFolder).constData()) != 0) fileSystemFailure(u"supprimer"_s, skillFolder);
}

// Replaces the file in one step: the bytes go to a temporary file that is then renamed over the
// target, so a reader sees the old content or the new, not half of it.
void write(const QByteArray& bytes, const QString& path)
{
    if (isLink(path)) throw CloudSkillError::unsafeDirectory();
    const qsizetype slash = path.lastIndexOf(u'/');
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkstemp replaces the X characters in this buffer, which then holds the real name.
    QByteArray temporary = native(path.left(slash + 1) + u".zudev-tmp-XXXXXX"_s);
    // mkstemp makes the file 0600 from the start.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0) fileSystemFailure(u"écrire"_s, path);
    // Takes the error as an argument, because close and unlink may change errno before the message
    // is built.
    const auto fail = [&](int error) {
        ::close(descriptor);
        ::unlink(temporary.constData());
        fileSystemFailure(u"écrire"_s, path, error);
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) fail(errno);
        // The system may accept fewer bytes than asked, so the loop goes on from where the last
        // write stopped.
        done += written;
    }
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (::fsync(descriptor) != 0) fail(errno);
    // Does not use the fail helper, which would close the descriptor a second time.
    if (::close(descriptor) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fileSystemFailure(u"écrire"_s, path, error);
    }
    if (::rename(temporary.constData(), native(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fileSystemFailure(u"écrire"_s, path, error);
    }
    setMode(path, 0600);
}

void reconcile(const QList<CloudJSON::Object>& items, const QList<Account>& accounts, const QString& cloudUserID,
               const std::optional<QString>& profilesRoot)
{
    if (!isUUIDText(cloudUserID)) throw CloudSkillError::invalidSkill();
    QList<Definition> definitions;
    for (const CloudJSON::Object& item : items)
        if (isSwitchedOn(item)) definitions.append(parse(item));
    // Computed once and used for each account; the list runs parallel to definitions and shares
    // its index.
    QStringList digests;
    for (const Definition& definition : definitions) digests.append(digest(definition.data));
    qint64 total = 0;
    QSet<QString> folders;
    for (const Definition& definition : definitions) {
        total += definition.data.size();
        folders.insert(definition.folder);
    }
    // Fewer folders than definitions means that two items lead to the same folder, for example one
    // skill listed twice. The whole list is then refused.
    if (definitions.size() > maximumSkills || total > maximumTotalBytes || folders.size() != definitions.size())
        throw CloudSkillError::invalidSkill();

    for (const Account& account : accounts) {
        if (!takesPart(account)) continue;
        // The account id becomes a part of the path, so its form is checked before the path is
        // built.
        if (!isUUIDText(account.id)) throw CloudSkillError::invalidSkill();
        const QString profile = profileDirectory(account, profilesRoot);
        const QString skills = profile + u"/skills"_s;
        const QString accountFolder = profile.left(profile.lastIndexOf(u'/'));
        // Goes from the root downward, one level per call, because ensureDirectory looks for a
        // link only at the end of the path it is given.
        ensureDirectory(accountFolder.left(accountFolder.lastIndexOf(u'/')));
        ensureDirectory(accountFolder);
        ensureDirectory(profile);
        ensureDirectory(skills);

        // Names without the prefix are left alone. Renaming a skill can change its slug and
        // therefore its folder, and the old folder is removed here. The user id in the marker is
        // not compared, so folders installed for another cloud user go too.
        for (const QString& name : entries(skills))
            if (name.startsWith(text(folderPrefix)) && !folders.contains(name)) removeManaged(skills + u'/' + name);
        // With no skills left only the cleanup is done; the usage flag is neither created nor
        // deleted.
        if (definitions.isEmpty()) continue;

        for (qsizetype i = 0; i < definitions.size(); ++i) {
            const Definition& definition = definitions[i];
            const QString folder = skills + u'/' + definition.folder;
            // Lowercase in the marker and in the comparison, so the letter case of the received id
            // makes no difference.
            const QString skillID = definition.id.toLower();
            const QString& newDigest = digests[i];
            if (entryAt(folder) == Entry::absent) {
                ensureDirectory(folder);
            } else {
                const Marker marker = loadMarker(folder);
                // A folder that belongs to another user or another skill is not taken over.
                if (marker.cloudUserID != cloudUserID || marker.skillID != skillID)
                    throw CloudSkillError::unsafeDirectory();
                requireUntouchedSkillFile(folder, marker);
                // Reached only after the file on disk was found to match its marker, so an equal
                // digest means that the wanted content is in place and nothing has to be written.
                if (marker.digest == newDigest) continue;
            }
            write(definition.data, folder + u'/' + text(skillFileName));
            write(markerBytes(Marker{cloudUserID, skillID, newDigest}), folder + u'/' + text(markerFileName));
        }
        // The flag never changes once written; rewriting it would only cost a disk flush.
        const QString flag = profile + u'/' + text(usageFlagFileName);
        // A missing flag or one with other content is written anew. A link also gets as far as
        // write, which refuses it.
        if (entryAt(flag) != Entry::other || readPlainFile(flag) != QByteArray("1")) write("1", flag);
    }
}

std::optional<QList<CloudSkillRemoteDocument>> remoteDocuments(const Account& account,
                                                                const std::optional<QString>& profilesRoot)
{
    // Comes before the provider test, so a malformed id throws here even for an account that takes
    // no part.
    if (!isUUIDText(account.id)) throw CloudSkillError::invalidSkill();
    if (!takesPart(account)) return std::nullopt;
    const QString profile = profileDirectory(account, profilesRoot);
    // Nothing means that no flag was ever left in this profile, while an empty list means that it
    // is there but no skill is installed. Callers can tell the two apart.
    if (entryAt(profile + u'/' + text(usageFlagFileName)) == Entry::absent) return std::nullopt;
    const QString skills = profile + u"/skills"_s;
    if (isLink(skills)) throw CloudSkillError::unsafeDirectory();

    QList<CloudSkillRemoteDocument> documents;
    qint64 total = 0;
    for (const QString& name : entries(skills)) {
        if (!name.startsWith(text(folderPrefix))) continue;
        const QString folder = skills + u'/' + name;
        const Marker marker = loadMarker(folder);
        if (!isUUIDText(marker.cloudUserID) || !isUUIDText(marker.skillID)) throw CloudSkillError::unsafeDirectory();
        QByteArray bytes;
        requireUntouchedSkillFile(folder, marker, &bytes);
        // Stateless makes an incomplete sequence at the end count as an error, where a stateful
        // decoder would wait for more bytes.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString content = decoder.decode(bytes);
        if (decoder.hasError()) throw CloudSkillError::modifiedSkill();
        total += bytes.size();
        documents.append(CloudSkillRemoteDocument{name, content, marker.cloudUserID, marker.skillID, marker.digest});
    }
    // The same limits as in reconcile, applied to what is actually on disk.
    if (documents.size() > maximumSkills || total > maximumTotalBytes) throw CloudSkillError::invalidSkill();
    // Folder listings come in no fixed order; sorting by the UTF-8 bytes of the name gives the
    // same result for the same set of skills.
    std::sort(documents.begin(), documents.end(), [](const CloudSkillRemoteDocument& a, const CloudSkillRemoteDocument& b) {
        return a.folder.toUtf8() < b.folder.toUtf8();
    });
    return documents;
}

} // namespace CloudSkills
