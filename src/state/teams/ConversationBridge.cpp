/*
 * Collects JSON request files from a bridge folder and writes back answers as files, on this
 * machine or on a host reached over SSH. A fetch lists the requests folder, checks each file's
 * name and content, and returns the accepted requests paired with their host; files that cannot be
 * accepted are moved to a rejected folder. An answer is stored in the responses folder under the
 * request's own file name, and only then is the request deleted, so an unanswered request can be
 * fetched again. Local work goes through open folder descriptors, remote work through a Python
 * script that applies similar checks. Nothing is remembered between calls except what lies in
 * those folders.
 */
#include "state/teams/ConversationBridge.h"

#include "platform/Identifiers.h"
#include "runtime/Utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString sshProgram = QStringLiteral("/usr/bin/ssh");
constexpr int sshConnectTimeout = 3;
constexpr double sshTimeout = 7;
// Files looked at in one pass on this machine, accepted or not: bounds a folder full of junk.
constexpr int examinedPerPass = 100;
const QString jsonSuffix = QStringLiteral(".json");

// ---- Decoding ----

bool readRequired(const QJsonObject& object, QLatin1StringView key, QString& field)
{
    const QJsonValue value = object.value(key);
    if (!value.isString()) return false;
    field = value.toString();
    return true;
}

// An absent key and a null both mean "not given" and leave the field untouched. A value of another
// type fails the whole decode instead of being ignored.
bool readOptional(const QJsonObject& object, QLatin1StringView key, std::optional<QString>& field)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    field = value.toString();
    return true;
}

// Fills a local list first, so the field is set only if each entry is complete; one bad entry
// refuses the request. An empty array gives an empty list, which differs from no list at all.
bool readMembers(const QJsonObject& object, std::optional<QList<AgentTeamMemberSpec>>& field)
{
    const QJsonValue value = object.value(QLatin1StringView("members"));
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isArray()) return false;
    QList<AgentTeamMemberSpec> members;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject()) return false;
        const QJsonObject member = entry.toObject();
        AgentTeamMemberSpec spec;
        if (!readRequired(member, QLatin1StringView("name"), spec.name)
            || !readRequired(member, QLatin1StringView("role"), spec.role)
            || !readRequired(member, QLatin1StringView("task"), spec.task))
            return false;
        members.append(spec);
    }
    field = members;
    return true;
}

// A file named like a request: a UUID text followed by ".json". Anything else can never be
// accepted.
bool hasRequestName(const QString& name)
{
    // A UUID text has 36 characters and the suffix 5, so only names of exactly 41 characters pass.
    return name.size() == 36 + jsonSuffix.size() && name.endsWith(jsonSuffix) && isUUIDText(QStringView(name).left(36));
}

// ---- This machine's folders ----

class Descriptor {
public:
    // Takes ownership of the descriptor and closes it on destruction; -1 means that nothing is
    // held.
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The source is left at -1, so its destructor closes nothing.
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // The previous descriptor goes to the other object and is closed when that one is
        // destroyed, which for a temporary is the end of the statement.
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    // Lent, not handed over: the caller must not close it or use it after this object is gone.
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The folder `name` inside `parent`, made 0700 when missing and narrowed to 0700 when others
// may only read it; closed when it is a link, not a folder, someone else's, or writable by
// others (who may already have put something there).
Descriptor privateFolder(int parent, const QByteArray& name)
{
    // A closed parent gives a closed child, so a chain of folders can be opened without a test at
    // each level.
    if (parent < 0) return Descriptor();
    // An existing entry is accepted for now, whatever it is; the checks after opening decide.
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST) return Descriptor();
    // The checks that follow look at the opened folder, not at its name, so replacing the name in
    // the meantime cannot change what they judged.
    Descriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!folder.isOpen() || ::fstat(folder.get(), &status) != 0) return Descriptor();
    // The mask 022 covers writing by group and others. A folder at 0755 passes and is narrowed to
    // 0700 below, while one at 0775 is refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 022) != 0) return Descriptor();
    if ((status.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) return Descriptor();
    return folder;
}

// The bridge root: its own last level and its parent's are checked (".zudev/chat-bridge" by
// default); the folders above are the user's home or the caller's choice.
struct LocalBridge {
    Descriptor root;

    explicit LocalBridge(const QString& rootPath)
    {
        // cleanPath drops a trailing slash, which would otherwise leave fileName() empty. With the
        // default path, above is the home folder, level is ".zudev" and root is "chat-bridge"; the
        // first two are closed when the constructor ends.
        const QFileInfo info(QDir::cleanPath(rootPath));
        const QFileInfo parent(info.path());
        const Descriptor above(
            ::open(QFile::encodeName(parent.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const Descriptor level = privateFolder(above.get(), QFile::encodeName(parent.fileName()));
        root = privateFolder(level.get(), QFile::encodeName(info.fileName()));
    }
    // Makes the folder if it is missing. A refused root or folder gives a closed descriptor, which
    // callers must test for.
    Descriptor folder(const char* name) const { return privateFolder(root.get(), name); }
};

double fileAge(const struct stat& status)
{
    // Counts from the last modification, so a file still being written stays young. A modification
    // time in the future gives a negative age, which also counts as young.
    return std::difftime(std::time(nullptr), status.st_mtime);
}

// Sorted names of the folder's visible ".json" entries.
QStringList requestNames(int folder)
{
    QStringList names;
    // closedir closes the descriptor it was given, so it gets a copy and the caller's stays open.
    // The two share one read position, so a second listing needs a newly opened folder, as each
    // fetch does.
    const int listing = ::dup(folder);
    if (listing < 0) return names;
    DIR* directory = ::fdopendir(listing);
    if (!directory) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.startsWith(QLatin1Char('.')) && name.endsWith(jsonSuffix)) names.append(name);
    }
    ::closedir(directory);
    // readdir promises no order; sorting makes the pass limits cut the list at a predictable
    // place.
    std::sort(names.begin(), names.end());
    return names;
}

// Here accepted means only that the bytes were read, not that they form a valid request. A file
// left in place is tried again on a later pass, and a rejected one is moved aside whatever its
// age.
enum class Reading { accepted, leftInPlace, rejected };

// Reads one candidate without following a link or waiting on a pipe or device.
Reading readCandidate(int folder, const QString& name, QByteArray& text, double& age)
{
    const QByteArray encoded = QFile::encodeName(name);
    const Descriptor file(::openat(folder, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // ENOENT means the file went away after the listing, so there is nothing to move. Other
    // failures, such as the one O_NOFOLLOW gives for a link, reject the entry.
    if (!file.isOpen()) return errno == ENOENT ? Reading::leftInPlace : Reading::rejected;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return Reading::leftInPlace;
    age = fileAge(status);
    // The type and size come from the opened file, so a folder, pipe or oversized file is refused
    // before anything is read.
    if (!S_ISREG(status.st_mode) || status.st_size > ConversationBridgeTransport::maximumRequestBytes)
        return Reading::rejected;
    // Has room for one byte more than the limit: a file of exactly the limit leaves that byte
    // free, and a longer one fills it and is caught below.
    text = QByteArray(ConversationBridgeTransport::maximumRequestBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + filled, size_t(text.size() - filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Reading::leftInPlace;
        if (got == 0) break;
        filled += got;
    }
    // Grown past the limit since it was sized.
    if (filled > ConversationBridgeTransport::maximumRequestBytes) return Reading::rejected;
    text.truncate(filled);
    return Reading::accepted;
}

// The file keeps its name, so it replaces an earlier reject of the same name. If the move fails it
// stays among the requests and is examined again on the next pass.
void moveAside(const LocalBridge& bridge, int requests, const QString& name)
{
    const Descriptor rejected = bridge.folder("rejected");
    if (!rejected.isOpen()) return;
    const QByteArray encoded = QFile::encodeName(name);
    ::renameat(requests, encoded.constData(), rejected.get(), encoded.constData());
}

QList<ConversationBridgeEnvelope> fetchLocal(const Host& host, const QString& rootPath)
{
    QList<ConversationBridgeEnvelope> envelopes;
    const LocalBridge bridge(rootPath);
    const Descriptor requests = bridge.folder("requests");
    if (!requests.isOpen()) return envelopes;
    int examined = 0;
    for (const QString& name : requestNames(requests.get())) {
        // The first limit counts accepted requests, the second each name looked at, so files moved
        // aside or left in place use up only the second.
        if (envelopes.size() >= ConversationBridgeTransport::requestsPerPass || examined >= examinedPerPass) break;
        ++examined;
        if (!hasRequestName(name)) {
            moveAside(bridge, requests.get(), name);
            continue;
        }
        QByteArray text;
        double age = 0;
        const Reading reading = readCandidate(requests.get(), name, text, age);
        if (reading == Reading::leftInPlace) continue;
        std::optional<ConversationBridgeRequest> request;
        // A text that was read but not accepted may still be in the course of being written. It is
        // moved aside only once it has gone unmodified for writeGraceSeconds; until then it stays
        // for another pass.
        if (reading == Reading::accepted) request = ConversationBridgeTransport::accept(name, text);
        if (request) {
            envelopes.append({host, *request});
        } else if (reading == Reading::rejected || age >= ConversationBridgeTransport::writeGraceSeconds) {
            moveAside(bridge, requests.get(), name);
        }
    }
    return envelopes;
}

// write may take only part of the bytes, so the loop goes on from where it stopped. A result of
// zero counts as failure, which keeps the loop from running forever.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

// Writes the answer under a temporary name in the same folder and then renames it, so whoever
// watches for the final name finds either nothing or the whole answer.
void respondLocally(const QByteArray& json, const QString& fileName, const QString& rootPath)
{
    const LocalBridge bridge(rootPath);
    const Descriptor responses = bridge.folder("responses");
    // Opened before anything is written: without access to both folders no answer is stored.
    const Descriptor requests = bridge.folder("requests");
    if (!responses.isOpen() || !requests.isOpen()) return;
    const QByteArray name = QFile::encodeName(fileName);
    const QByteArray temporary = QFile::encodeName(QStringLiteral(".") + fileName + u'.' + newIdentifier()
                                                   + QStringLiteral(".tmp"));
    // The inner scope closes the file before it is renamed.
    bool written = false;
    {
        const Descriptor file(::openat(responses.get(), temporary.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen()) return;
        // The umask can take bits away from the mode given at creation; fchmod sets exactly 0600.
        written = ::fchmod(file.get(), 0600) == 0 && writeAll(file.get(), json);
    }
    // On failure the temporary file is removed and the request is left where it was.
    if (!written || ::renameat(responses.get(), temporary.constData(), responses.get(), name.constData()) != 0) {
        ::unlinkat(responses.get(), temporary.constData(), 0);
        return;
    }
    // The request goes only once its answer is in place: a failed write leaves it to be read again.
    ::unlinkat(requests.get(), name.constData(), 0);
}

// ---- Remote machines ----

ShortRunResult runRemote(const QString& alias, const QStringList& words, const std::optional<QByteArray>& input)
{
    // ssh hands the remote shell a single command line, so the script and each word are quoted to
    // arrive as separate, unchanged arguments.
    QString command = QStringLiteral("python3 -c ") + shellQuoted(ConversationBridgeTransport::remoteScript());
    for (const QString& word : words) command += u' ' + shellQuoted(word);
    return runShort(sshProgram, zudevSSHArguments(alias, command, false, sshConnectTimeout, true, true), std::nullopt,
                    sshTimeout, input);
}

// Lists with one run of the script, then applies accept here, because the script checks names,
// sizes and UTF-8 but not the JSON inside. Files that fail here are sent back in a second run to
// be moved aside.
QList<ConversationBridgeEnvelope> fetchRemote(const Host& host, const QString& alias)
{
    QList<ConversationBridgeEnvelope> envelopes;
    if (!validSSHAlias(alias)) return envelopes;
    const ShortRunResult listing = runRemote(alias, {QStringLiteral("list")}, std::nullopt);
    // A failed run gives no requests, even if it had already printed some lines.
    if (listing.status != 0) return envelopes;
    QStringList rejected;
    for (const QString& line : listing.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
        const bool allTexts = std::all_of(entry.begin(), entry.end(), [](const auto& value) {
            return value.isString();
        });
        // A line that is not a JSON object parses to an empty one and is skipped, so stray output
        // from the remote shell does no harm to the rest.
        if (entry.isEmpty() || !allTexts || !entry.contains(QLatin1StringView("name"))
            || !entry.contains(QLatin1StringView("body")))
            continue;
        const QString name = entry.value(QLatin1StringView("name")).toString();
        const auto request = ConversationBridgeTransport::accept(name, entry.value(QLatin1StringView("body")).toString().toUtf8());
        if (request) {
            envelopes.append({host, *request});
            continue;
        }
        // The script sends the age as text. A missing or unreadable one becomes 0, which makes the
        // file count as just written.
        const double age = entry.value(QLatin1StringView("age")).toString().toDouble();
        if (hasRequestName(name) && age >= ConversationBridgeTransport::writeGraceSeconds) rejected.append(name);
    }
    // The outcome is not looked at: a file that was not moved turns up again in a later listing.
    if (!rejected.isEmpty()) runRemote(alias, QStringList{QStringLiteral("reject")} + rejected, std::nullopt);
    return envelopes;
}
} // namespace

// Checks only the shape: a JSON object, four required texts, and the right type for each optional
// field given. It does not look at which optional fields a kind needs, and the form of the id is
// left to accept.
std::optional<ConversationBridgeRequest> ConversationBridgeRequest::decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    ConversationBridgeRequest request;
    const bool decoded = readRequired(object, QLatin1StringView("id"), request.id)
        && readRequired(object, QLatin1StringView("kind"), request.kind)
        && readRequired(object, QLatin1StringView("source_thread_id"), request.sourceThreadID)
        && readRequired(object, QLatin1StringView("source_message_id"), request.sourceMessageID)
        && readOptional(object, QLatin1StringView("query"), request.query)
        && readOptional(object, QLatin1StringView("target"), request.target)
        && readOptional(object, QLatin1StringView("prompt"), request.prompt)
        && readOptional(object, QLatin1StringView("context"), request.context)
        && readOptional(object, QLatin1StringView("call_id"), request.callID)
        && readOptional(object, QLatin1StringView("team_id"), request.teamID)
        && readOptional(object, QLatin1StringView("title"), request.title)
        && readOptional(object, QLatin1StringView("rationale"), request.rationale)
        && readMembers(object, request.members)
        && readOptional(object, QLatin1StringView("parent_id"), request.parentID)
        && readOptional(object, QLatin1StringView("name"), request.name)
        && readOptional(object, QLatin1StringView("role"), request.role)
        && readOptional(object, QLatin1StringView("task"), request.task);
    if (!decoded) return std::nullopt;
    return request;
}

namespace ConversationBridgeTransport {

QString root()
{
    return QDir::homePath() + QStringLiteral("/.zudev/chat-bridge");
}

std::optional<ConversationBridgeRequest> accept(const QString& fileName, const QByteArray& text)
{
    // Tested on the raw bytes, before any conversion could replace invalid sequences.
    if (!fileName.endsWith(jsonSuffix) || !QByteArrayView(text).isValidUtf8()) return std::nullopt;
    std::optional<ConversationBridgeRequest> request = ConversationBridgeRequest::decode(text);
    // The name must equal the id plus ".json", letter case included. An answer's file name is
    // built from the id, so this match is what makes it find and delete the right request.
    if (!request || !isUUIDText(request->id) || fileName != request->id + jsonSuffix) return std::nullopt;
    return request;
}

// The alias alone decides the route. localRoot has no effect on a remote host, where the script
// uses the folder under the remote home.
QList<ConversationBridgeEnvelope> fetch(const Host& host, const std::optional<QString>& localRoot)
{
    if (host.sshAlias) return fetchRemote(host, *host.sshAlias);
    return fetchLocal(host, localRoot.value_or(root()));
}

// Reports no failure to the caller; when the answer cannot be stored, the request file stays and
// can be fetched again.
void respond(const QJsonObject& payload, const ConversationBridgeRequest& request, const Host& host,
             const std::optional<QString>& localRoot)
{
    // The id becomes a file name, and the UUID form keeps path separators out of it.
    if (!isUUIDText(request.id)) return;
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    const QString fileName = request.id + jsonSuffix;
    if (!host.sshAlias) {
        respondLocally(json, fileName, localRoot.value_or(root()));
        return;
    }
    if (!validSSHAlias(*host.sshAlias)) return;
    // The answer goes on standard input: an argument is capped at 128 KiB.
    runRemote(*host.sshAlias, {QStringLiteral("respond"), fileName}, json);
}

// The first argument is the verb. "list" prints one JSON object per line with name, body and age;
// "respond" takes a file name and reads the answer from standard input; "reject" moves the named
// files aside. The size limit, the 5 seconds of grace and the 20 requests per listing are literals
// in the script, so changing the constants used on this machine does not change them. A body that
// is not valid UTF-8 is left alone at 3 seconds old and moved aside at 6.
const QString& remoteScript()
{
    // Mirrors the checks made on this machine; exit status 3 means a bridge folder was refused.
    static const QString script = QStringLiteral(R"PY(import json,os,re,stat,sys,time
LIMIT=12000
NAME=re.compile(r'[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\.json\Z')
def level(parent,name):
    try:
        os.mkdir(name,0o700,dir_fd=parent)
    except FileExistsError:
        pass
    fd=os.open(name,os.O_RDONLY|os.O_DIRECTORY|os.O_NOFOLLOW,dir_fd=parent)
    s=os.fstat(fd)
    if s.st_uid!=os.geteuid() or s.st_mode&0o022:
        sys.exit(3)
    if s.st_mode&0o077:
        os.fchmod(fd,0o700)
    return fd
home=os.open(os.path.expanduser('~'),os.O_RDONLY|os.O_DIRECTORY)
root=level(level(home,'.zudev'),'chat-bridge')
requests=level(root,'requests')
def aside(name):
    try:
        os.rename(name,name,src_dir_fd=requests,dst_dir_fd=level(root,'rejected'))
    except OSError:
        pass
def read(name):
    try:
        fd=os.open(name,os.O_RDONLY|os.O_NOFOLLOW|os.O_NONBLOCK,dir_fd=requests)
    except FileNotFoundError:
        return 'gone',None,0
    except OSError:
        return 'bad',None,0
    try:
        s=os.fstat(fd)
        age=time.time()-s.st_mtime
        if not stat.S_ISREG(s.st_mode) or s.st_size>LIMIT:
            return 'bad',None,age
        data=b''
        while len(data)<=LIMIT:
            chunk=os.read(fd,LIMIT+1-len(data))
            if not chunk:
                break
            data+=chunk
        if len(data)>LIMIT:
            return 'bad',None,age
        try:
            return 'ok',data.decode('utf-8'),age
        except ValueError:
            return ('young' if age<5 else 'bad'),None,age
    except OSError:
        return 'gone',None,0
    finally:
        os.close(fd)
verb=sys.argv[1]
if verb=='list':
    shown=0
    for name in sorted(os.listdir(requests)):
        if shown>=20:
            break
        if name.startswith('.') or not name.endswith('.json'):
            continue
        if not NAME.match(name):
            aside(name)
            continue
        state,body,age=read(name)
        if state=='bad':
            aside(name)
        elif state=='ok':
            print(json.dumps({'name':name,'body':body,'age':str(int(age))}))
            shown+=1
elif verb=='respond':
    name=sys.argv[2]
    if not NAME.match(name):
        sys.exit(2)
    responses=level(root,'responses')
    data=sys.stdin.buffer.read()
    tmp='.'+name+'.'+os.urandom(8).hex()+'.tmp'
    fd=os.open(tmp,os.O_WRONLY|os.O_CREAT|os.O_EXCL|os.O_NOFOLLOW,0o600,dir_fd=responses)
    try:
        with os.fdopen(fd,'wb') as stream:
            stream.write(data)
        os.replace(tmp,name,src_dir_fd=responses,dst_dir_fd=responses)
    except BaseException:
        os.unlink(tmp,dir_fd=responses)
        raise
    try:
        os.unlink(name,dir_fd=requests)
    except FileNotFoundError:
        pass
elif verb=='reject':
    for name in sys.argv[2:]:
        if NAME.match(name):
            aside(name)
)PY");
    // The string is built once and lives until the program ends, so the returned reference stays
    // valid.
    return script;
}

} // namespace ConversationBridgeTransport
