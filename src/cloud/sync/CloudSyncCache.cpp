/*
 * Keeps an account's shared chats on disk, one JSON file each, beside an index.json that holds
 * their sizes, access times and validators, the threads enabled for sync and the ids still
 * pending. The index is loaded by the constructor, then lives in memory under the mutex and is
 * written back whole after changes. Inside a Batch, stored chats wait in temporary files; writing
 * the index first flushes and renames them, so it does not name contents that are not in place.
 * Chats are read by a strict fast parser, with Qt's JSON parser as the fallback.
 */
#include "cloud/sync/CloudSyncCache.h"

#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// Both texts are literals, so nothing is allocated and the noexcept promise holds.
const char* CloudSyncCacheError::what() const noexcept
{
    return m_kind == Kind::snapshotTooLarge ? "CloudSyncCacheError.snapshotTooLarge"
                                            : "CloudSyncCacheError.invalidAccountID";
}

namespace CloudSyncFiles {

// QSaveFile writes beside the target and replaces it at commit, so a failed write or commit leaves
// the earlier file as it was. The rights are set after the replacement: if that step throws, the
// new contents are already in place.
void secureWrite(const QByteArray& bytes, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ZudevError::processFailed(u"Écriture impossible de "_s + path + u" : "_s + file.errorString());
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        throw ZudevError::processFailed(u"Droits impossibles à régler sur "_s + path + u'.');
}

// Writes straight into the file, truncating it first and asking for no flush. A failure can leave
// a partial file, so it suits the temporary files of a batch, which commitPendingFiles flushes
// before they take their final names.
void writeUnsynced(const QByteArray& bytes, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open counts only when the file is created; fchmod also closes one that
    // already existed with wider rights.
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0;
    for (qsizetype done = 0; written && done < bytes.size();) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped. An
        // interrupted call is repeated, and a count of zero ends as a failure instead of looping
        // for ever.
        const ssize_t count = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR) continue;
        written = count > 0;
        done += count > 0 ? count : 0;
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) throw ZudevError::processFailed(u"Écriture impossible de "_s + path + u'.');
}

void makePrivateFolder(const QString& path)
{
    // Each missing level is made 0700 itself, so no parent is ever readable by others.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Walks up to the first level that exists, putting each missing one in front: with only /a
    // present, /a/b/c gives /a/b then /a/b/c, the order in which they must be made. The break ends
    // the walk at a level that is its own parent.
    QStringList missing;
    for (QString level = absolute; !QFileInfo(level).exists(); level = QFileInfo(level).path()) {
        missing.prepend(level);
        if (level == QFileInfo(level).path()) break;
    }
    for (const QString& level : std::as_const(missing)) {
        // Another process may create the level between the test and this call. mkdir then fails,
        // but a folder is there, which is all that is needed.
        if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && !QFileInfo(level).isDir())
            throw ZudevError::processFailed(u"Dossier impossible à créer : "_s + level + u'.');
    }
    // Catches a path that already existed as something other than a folder: nothing was missing,
    // so the loop above had nothing to do.
    if (!QFileInfo(absolute).isDir()) throw ZudevError::processFailed(u"Dossier impossible à créer : "_s + absolute + u'.');
}

} // namespace CloudSyncFiles

namespace {

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Missing or null: absent; another type: unreadable (outer nullopt).
std::optional<std::optional<QString>> readOptionalText(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::optional<QString>();
    if (!value.isString()) return std::nullopt;
    return std::optional<QString>(value.toString());
}

// Reads a map from thread id to pending ids. An absent or null value gives an empty map, but one
// element of the wrong type refuses the whole map, and decodeIndex then refuses the whole index.
std::optional<QHash<QString, QSet<QString>>> readMarks(const QJsonValue& value)
{
    QHash<QString, QSet<QString>> marks;
    if (value.isUndefined() || value.isNull()) return marks;
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray()) return std::nullopt;
        QSet<QString> ids;
        for (const QJsonValue& id : it.value().toArray()) {
            if (!id.isString()) return std::nullopt;
            ids.insert(id.toString());
        }
        // Threads with no id are dropped, so that a key in the map means something is pending, as
        // pendingThreadIDs assumes.
        if (!ids.isEmpty()) marks.insert(it.key(), ids);
    }
    return marks;
}

// A JSON string: quotes, backslashes and control characters escaped as Qt's writer does, the
// rest as UTF-8, so a file has the length the size limits were set with.
void appendJSONByte(QByteArray& out, char c)
{
    static const char hex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (byte < 0x20) {
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    } else {
        out += c;
    }
}

void appendJSONString(QByteArray& out, const QString& value)
{
    out += '"';
    // Ids, tags and cursors are plain ASCII: copied in one go, without a UTF-8 copy each.
    const bool plain = std::all_of(value.begin(), value.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\';
    });
    if (plain) {
        const qsizetype start = out.size();
        out.resize(start + value.size());
        char* target = out.data() + start;
        for (qsizetype i = 0; i < value.size(); ++i) target[i] = char(value[i].unicode());
    } else {
        // Runs that need no escape are copied whole. A lone surrogate, which UTF-8 cannot carry,
        // is escaped as Qt's writer escapes it, so that it reads back as itself.
        static const char hex[] = "0123456789abcdef";
        const QStringView text(value);
        // The start of the text not yet copied. For a"b the quote at index 1 first sends out the
        // a, then its own escape, and run moves to 2; the b goes out after the loop.
        qsizetype run = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i].unicode();
            if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                // A valid pair is stepped over whole and stays in the run. Converted together, its
                // two halves give one four-byte UTF-8 character.
                ++i;
                continue;
            }
            if (unit >= 0x20 && unit != u'"' && unit != u'\\' && !QChar::isSurrogate(unit)) continue;
            out += text.mid(run, i - run).toUtf8();
            if (QChar::isSurrogate(unit)) {
                out += "\\u";
                // Takes the four hexadecimal digits from the highest down: 0xd83d gives d, 8, 3,
                // d.
                for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
            } else {
                // What is left here is a quote, a backslash or a control character, so the cast to
                // a single byte loses nothing.
                appendJSONByte(out, char(unit));
            }
            run = i + 1;
        }
        out += text.mid(run).toUtf8();
    }
    out += '"';
}

// The shortest text that reads back as the same number.
template <typename Number>
void appendNumber(QByteArray& out, Number value)
{
    // Long enough for a 64-bit integer (20 characters at most) and for the shortest form of a
    // double (24). to_chars adds no terminator, hence the length taken from the returned pointer.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
}

// A number as Qt's writer puts a double: whole values as integers, others in their shortest
// form, and null for what JSON cannot hold.
void appendJSONDouble(QByteArray& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
    } else if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
        // The bound is 2 to the power 53: below it a whole double is held exactly and fits the
        // integer type, so 5.0 is written as 5. Larger values go through the general form below.
        appendNumber(out, static_cast<qint64>(value));
    } else {
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    }
}

} // namespace

namespace CloudSyncCacheFormat {

// The chat file: the same bytes as the compact JSON form of the chat (keys in Qt's sorted
// order), without building the JSON tree first.
QByteArray encodeChat(const CloudSharedChat& chat)
{
    // A guess that spares reallocations: 96 bytes a message for keys and punctuation, and 40 for
    // each attachment id, enough for 36 characters with their quotes and comma. Escapes and
    // non-ASCII text may need more, and the buffer then grows.
    qsizetype estimate = 256;
    for (const CloudSharedMessage& message : chat.messages)
        estimate += 96 + message.id.size() + message.role.size() + message.text.size()
                  + (message.attachmentIDs ? message.attachmentIDs->size() * 40 : 0);
    QByteArray out;
    out.reserve(estimate);
    out += "{\"hostName\":";
    appendJSONString(out, chat.hostName);
    out += ",\"id\":";
    appendJSONString(out, chat.id);
    // An absent value leaves its key out instead of writing null. The reader accepts either form
    // as absent.
    if (chat.localThreadID) {
        out += ",\"localThreadID\":";
        appendJSONString(out, *chat.localThreadID);
    }
    out += ",\"messages\":[";
    for (qsizetype i = 0; i < chat.messages.size(); ++i) {
        const CloudSharedMessage& message = chat.messages.at(i);
        out += i ? ",{" : "{";
        // An empty list is written as [] and an absent one not at all, so the two stay distinct
        // when the file is read back.
        if (message.attachmentIDs) {
            out += "\"attachmentIDs\":[";
            for (qsizetype k = 0; k < message.attachmentIDs->size(); ++k) {
                if (k) out += ',';
                appendJSONString(out, message.attachmentIDs->at(k));
            }
            out += "],";
        }
        // The keys follow alphabetical order here as in the chat object around the messages. A new
        // field has to be put at its sorted place to keep the bytes equal to those of Qt's writer.
        out += "\"createdAt\":";
        appendJSONDouble(out, message.createdAt.referenceSeconds());
        out += ",\"id\":";
        appendJSONString(out, message.id);
        out += ",\"role\":";
        appendJSONString(out, message.role);
        out += ",\"text\":";
        appendJSONString(out, message.text);
        out += '}';
    }
    out += "],\"projectName\":";
    appendJSONString(out, chat.projectName);
    out += ",\"provider\":";
    appendJSONString(out, chat.provider);
    out += ",\"title\":";
    appendJSONString(out, chat.title);
    out += ",\"updatedAt\":";
    appendJSONDouble(out, chat.updatedAt.referenceSeconds());
    out += '}';
    return out;
}

// Reads the chat file form straight into a chat, without a JSON tree in between: each text is
// converted once from the file's bytes. It takes only a layout it is sure of; anything else
// (unknown or repeated keys, escaped keys, lone surrogates, invalid UTF-8, numbers outside the
// JSON grammar...) gives nothing and the caller asks the JSON parser, whose answer is the rule.
namespace {
// A cursor moving from m_at to m_end. take and literalNull pass white space and consume their
// token only on a match, which is how optional parts are tried. The other readers may stop
// anywhere when they return false, because a refusal gives up the whole read and nothing is tried
// again from that point. The bytes must outlive the reader, as it holds only pointers into them.
class ChatFileReader {
public:
    ChatFileReader(QByteArrayView bytes, QByteArray& scratch)
        : m_at(bytes.data()), m_end(bytes.data() + bytes.size()), m_scratch(scratch)
    {
    }

    std::optional<CloudSharedChat> read()
    {
        CloudSharedChat chat;
        // One bit for each key, adding up to 255. They serve to spot a repeated key and, at the
        // end, a missing one.
        enum : unsigned { Host = 1, ID = 2, Local = 4, Messages = 8, Project = 16, Provider = 32, Title = 64, Updated = 128 };
        unsigned seen = 0;
        double updated = 0;
        if (!take('{')) return std::nullopt;
        // An empty object lacks the required keys. Refusing it here also lets the loop below
        // expect a key straight away.
        if (take('}')) return std::nullopt;
        do {
            QByteArrayView name;
            if (!key(name)) return std::nullopt;
            // An unknown key matches no branch and leaves ok false, so it is refused by the same
            // test as a bad value.
            unsigned bit = 0;
            bool ok = false;
            if (name == "hostName") {
                bit = Host, ok = string(chat.hostName);
            } else if (name == "id") {
                bit = ID, ok = string(chat.id);
            } else if (name == "localThreadID") {
                bit = Local;
                if (literalNull()) {
                    ok = true;
                } else {
                    QString local;
                    ok = string(local);
                    chat.localThreadID = std::move(local);
                }
            } else if (name == "messages") {
                bit = Messages, ok = messages(chat.messages);
            } else if (name == "projectName") {
                bit = Project, ok = string(chat.projectName);
            } else if (name == "provider") {
                bit = Provider, ok = string(chat.provider);
            } else if (name == "title") {
                bit = Title, ok = string(chat.title);
            } else if (name == "updatedAt") {
                bit = Updated, ok = number(updated);
            }
            if (!ok || (seen & bit)) return std::nullopt;
            seen |= bit;
        } while (take(','));
        // Only localThreadID may be missing, so its bit is added before the comparison. Without it
        // seen is 251, which becomes 255 and passes; without the title as well it is 187, which
        // becomes 191 and is refused.
        if (!take('}') || (seen | Local) != 255) return std::nullopt;
        skipSpace();
        // Anything but white space after the closing brace refuses the file.
        if (m_at != m_end) return std::nullopt;
        chat.updatedAt = Date::fromReferenceSeconds(updated);
        return chat;
    }

private:
    const char* m_at;
    const char* m_end;
    QByteArray& m_scratch;

    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
    }
    bool take(char c)
    {
        skipSpace();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool literalNull()
    {
        skipSpace();
        if (m_end - m_at >= 4 && std::memcmp(m_at, "null", 4) == 0) {
            m_at += 4;
            return true;
        }
        return false;
    }
    bool key(QByteArrayView& name)
    {
        // The name is a view of the file's own bytes, without unescaping. A backslash ends the
        // scan and refuses the key, since an escaped spelling would not compare equal to the plain
        // names.
        if (!take('"')) return false;
        const char* start = m_at;
        while (m_at < m_end && *m_at != '"' && *m_at != '\\' && static_cast<unsigned char>(*m_at) >= 0x20) ++m_at;
        if (m_at == m_end || *m_at != '"') return false;
        name = QByteArrayView(start, m_at - start);
        ++m_at;
        return take(':');
    }

    // The first byte from `from` that is a quote, a backslash or a control character, eight at a
    // time; `ascii` is cleared when a byte on the way is not ASCII.
    const char* stop(const char* from, bool& ascii) const
    {
        constexpr quint64 ones = 0x0101010101010101ULL;
        constexpr quint64 highs = 0x8080808080808080ULL;
        quint64 high = 0;
        while (m_end - from >= 8) {
            quint64 word;
            // Copied instead of read through a cast pointer, because the text may start at any
            // address.
            std::memcpy(&word, from, 8);
            const quint64 quote = word ^ (ones * '"');
            const quint64 slash = word ^ (ones * '\\');
            // Each term sets the top bit of a byte that matches. A quote becomes 0 after the
            // exclusive or, and 0 minus 1 gives 0xff, top bit set. A line feed, 0x0a minus 0x20,
            // gives 0xea, and the mask keeps 0xe0. For 0xc3 the mask with its complement clears
            // the top bit, so non-ASCII bytes do not match. A borrow may also flag a neighbouring
            // byte, but it takes a true match to cause one.
            const quint64 special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((word - ones * 0x20) & ~word);
            if (special & highs) break;
            // Gathered only after the test: a word that holds the end of the string may go on with
            // non-ASCII bytes of the next value, which must not count. The loop below looks at
            // that word byte by byte.
            high |= word;
            from += 8;
        }
        if (high & highs) ascii = false;
        // Finds the exact place inside the word that matched and handles the last bytes when fewer
        // than eight remain. With no match it returns m_end, which the callers test for.
        for (; from < m_end; ++from) {
            const auto byte = static_cast<unsigned char>(*from);
            if (byte == '"' || byte == '\\' || byte < 0x20) return from;
            if (byte >= 0x80) ascii = false;
        }
        return from;
    }

    static bool decodeUTF8(QByteArrayView bytes, QString& out)
    {
        // Stateless makes a sequence cut off at the end an error. Otherwise the decoder would keep
        // it for a following call that does not come.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out = decoder.decode(bytes);
        return !decoder.hasError();
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool unit(char32_t& value)
    {
        if (m_end - m_at < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(m_at[i]);
            if (digit < 0) return false;
            value = value * 16 + char32_t(digit);
        }
        m_at += 4;
        return true;
    }
    void appendUTF8(char32_t code)
    {
        // The usual UTF-8 layouts of one to four bytes. For 0xe9 the second one gives 0xc0 | 3 =
        // 0xc3 and 0x80 | 0x29 = 0xa9.
        if (code < 0x80) {
            m_scratch += char(code);
        } else if (code < 0x800) {
            m_scratch += char(0xC0 | (code >> 6));
            m_scratch += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            m_scratch += char(0xE0 | (code >> 12));
            m_scratch += char(0x80 | ((code >> 6) & 0x3F));
            m_scratch += char(0x80 | (code & 0x3F));
        } else {
            m_scratch += char(0xF0 | (code >> 18));
            m_scratch += char(0x80 | ((code >> 12) & 0x3F));
            m_scratch += char(0x80 | ((code >> 6) & 0x3F));
            m_scratch += char(0x80 | (code & 0x3F));
        }
    }

    bool string(QString& out)
    {
        if (!take('"')) return false;
        bool ascii = true;
        const char* start = m_at;
        const char* end = stop(start, ascii);
        if (end < m_end && *end == '"') {
            // The usual case: nothing escaped, converted straight from the file's bytes.
            m_at = end + 1;
            const QByteArrayView bytes(start, end - start);
            // ASCII bytes mean the same in Latin-1, so the plain conversion gives the same text
            // without checking for valid sequences.
            if (ascii) {
                out = QString::fromLatin1(bytes);
                return true;
            }
            return decodeUTF8(bytes, out);
        }
        m_scratch.clear();
        for (;;) {
            // The text ended without a closing quote, or holds a raw control character, which JSON
            // allows only in escaped form.
            if (end == m_end || static_cast<unsigned char>(*end) < 0x20) return false;
            // Each turn adds the plain bytes up to the stop, then deals with the byte found there.
            // For a\nb the first turn adds a and a line feed, and the second adds b and meets the
            // closing quote.
            m_scratch.append(start, end - start);
            m_at = end + 1;
            if (*end == '"') break;
            if (m_at == m_end) return false;
            const char escaped = *m_at++;
            switch (escaped) {
            case '"': m_scratch += '"'; break;
            case '\\': m_scratch += '\\'; break;
            case '/': m_scratch += '/'; break;
            case 'b': m_scratch += '\b'; break;
            case 'f': m_scratch += '\f'; break;
            case 'n': m_scratch += '\n'; break;
            case 'r': m_scratch += '\r'; break;
            case 't': m_scratch += '\t'; break;
            case 'u': {
                char32_t code;
                if (!unit(code)) return false;
                if (code >= 0xD800 && code < 0xDC00) {
                    char32_t low;
                    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u') return false;
                    m_at += 2;
                    if (!unit(low) || low < 0xDC00 || low >= 0xE000) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    // A low half on its own cannot be put into UTF-8, so the text is left to the
                    // JSON parser.
                    return false;
                }
                appendUTF8(code);
                break;
            }
            default: return false;
            }
            start = m_at;
            end = stop(start, ascii);
        }
        // The copied runs have not been checked yet, so the assembled bytes go through the full
        // decoder, invalid sequences included.
        return decodeUTF8(m_scratch, out);
    }

    // JSON's number grammar, then the nearest double.
    bool number(double& out)
    {
        skipSpace();
        const char* start = m_at;
        // The grammar is checked by hand because from_chars alone is more lenient than JSON: it
        // also takes words such as inf and numbers with leading zeros.
        const char* at = m_at;
        const auto digits = [&] {
            const char* from = at;
            while (at < m_end && *at >= '0' && *at <= '9') ++at;
            return at > from;
        };
        if (at < m_end && *at == '-') ++at;
        // A leading zero stands alone. In 01 the number ends after the 0, and the leftover 1 is
        // refused by the caller, which expects a comma or a closing brace.
        if (at < m_end && *at == '0') {
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (at < m_end && *at == '.') {
            ++at;
            if (!digits()) return false;
        }
        if (at < m_end && (*at == 'e' || *at == 'E')) {
            ++at;
            if (at < m_end && (*at == '+' || *at == '-')) ++at;
            if (!digits()) return false;
        }
        const auto result = std::from_chars(start, at, out);
        // Both tests are needed: a value outside the range of a double, such as 1e999, gives an
        // error, and the conversion must have used exactly the characters checked above.
        if (result.ec != std::errc() || result.ptr != at) return false;
        m_at = at;
        return true;
    }

    bool stringList(QStringList& out)
    {
        // A comma must be followed by another string, so a trailing comma is refused: the closing
        // bracket is not a quote. An empty list is taken before the loop.
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            QString id;
            if (!string(id)) return false;
            out.append(std::move(id));
        } while (take(','));
        return take(']');
    }

    bool message(CloudSharedMessage& message)
    {
        // The same bookkeeping as for the chat, with five keys adding up to 31.
        enum : unsigned { Attachments = 1, Created = 2, ID = 4, Role = 8, Text = 16 };
        unsigned seen = 0;
        double created = 0;
        if (!take('{')) return false;
        if (take('}')) return false;
        do {
            QByteArrayView name;
            if (!key(name)) return false;
            unsigned bit = 0;
            bool ok = false;
            if (name == "attachmentIDs") {
                bit = Attachments;
                if (literalNull()) {
                    ok = true;
                } else {
                    QStringList ids;
                    ok = stringList(ids);
                    message.attachmentIDs = std::move(ids);
                }
            } else if (name == "createdAt") {
                bit = Created, ok = number(created);
            } else if (name == "id") {
                bit = ID, ok = string(message.id);
            } else if (name == "role") {
                bit = Role, ok = string(message.role);
            } else if (name == "text") {
                bit = Text, ok = string(message.text);
            }
            if (!ok || (seen & bit)) return false;
            seen |= bit;
        } while (take(','));
        message.createdAt = Date::fromReferenceSeconds(created);
        // Only attachmentIDs may be missing. A message without a role has seen equal to 22 or 23,
        // either of which gives 23 and is refused.
        return take('}') && (seen | Attachments) == 31;
    }

    bool messages(QList<CloudSharedMessage>& out)
    {
        if (!take('[')) return false;
        if (take(']')) return true;
        // About one message per kilobyte, so the list grows a few times at most.
        out.reserve(std::max<qsizetype>(4, (m_end - m_at) / 1024));
        do {
            CloudSharedMessage next;
            if (!message(next)) return false;
            out.append(std::move(next));
        } while (take(','));
        return take(']');
    }
};
} // namespace

std::optional<CloudSharedChat> decodeChat(QByteArrayView bytes, QByteArray& scratch)
{
    // The usual path for files written by encodeChat. A refusal means only that this reader is not
    // sure, so the slower parser below gets the last word.
    if (auto chat = ChatFileReader(bytes, scratch).read()) return chat;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    // When the top level is not an object, object() gives an empty one, and fromJSON decides what
    // that is worth.
    return CloudSharedChat::fromJSON(document.object());
}

} // namespace CloudSyncCacheFormat

// Lower-cases an id only when it has the shape of a UUID: 36 characters, hyphens at 8, 13, 18 and
// 23, hexadecimal digits elsewhere. Any other id is returned untouched, so two that differ only in
// case remain two ids. The public methods pass their ids through here, so one UUID in either case
// reaches the same entry.
QString CloudSyncCache::canonical(const QString& id)
{
    if (id.size() != 36) return id;
    for (qsizetype i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? id[i] != u'-' : !isHex(id[i])) return id;
    }
    return id.toLower();
}

QString CloudSyncCache::digest(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

CloudSyncCache::CloudSyncCache(const QString& accountID, const QString& root, qint64 maxBytes, qint64 maxChatBytes)
    : m_maxBytes(std::max<qint64>(1, maxBytes)), m_maxChatBytes(std::max<qint64>(1, maxChatBytes))
{
    // Tested before anything touches the disk, so a refused account leaves no folder behind.
    if (accountID.isEmpty()) throw CloudSyncCacheError::invalidAccountID();
    m_directory = QDir(root).filePath(digest(accountID));
    CloudSyncFiles::makePrivateFolder(m_directory);
    ::chmod(QFile::encodeName(m_directory).constData(), 0700);
    QFile file(QDir(m_directory).filePath(u"index.json"_s));
    if (file.open(QIODevice::ReadOnly)) {
        // An index that is missing or cannot be decoded is not an error: m_index stays empty, so
        // no chat is known, no thread is enabled and nothing is pending.
        if (auto index = decodeIndex(file.readAll())) m_index = std::move(*index);
    }
}

// All or nothing: one field of the wrong type refuses the index, so the caller does not start from
// half of it. Absent or null sections are accepted and read as empty.
std::optional<CloudSyncCache::Index> CloudSyncCache::decodeIndex(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    Index index;

    const QJsonValue enabled = object.value("enabledLocalThreadIDs"_L1);
    if (!enabled.isUndefined() && !enabled.isNull()) {
        if (!enabled.isArray()) return std::nullopt;
        for (const QJsonValue& id : enabled.toArray()) {
            if (!id.isString()) return std::nullopt;
            index.enabledLocalThreadIDs.insert(id.toString());
        }
    }
    auto messages = readMarks(object.value("pendingMessageIDs"_L1));
    auto attachments = readMarks(object.value("pendingAttachmentIDs"_L1));
    if (!messages || !attachments) return std::nullopt;
    index.pendingMessageIDs = std::move(*messages);
    index.pendingAttachmentIDs = std::move(*attachments);

    const QJsonValue chats = object.value("chats"_L1);
    if (!chats.isUndefined() && !chats.isNull()) {
        if (!chats.isObject()) return std::nullopt;
        const QJsonObject entries = chats.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (!it.value().isObject()) return std::nullopt;
            const QJsonObject entry = it.value().toObject();
            const QJsonValue bytesValue = entry.value("bytes"_L1);
            const QJsonValue lastAccess = entry.value("lastAccess"_L1);
            if (!bytesValue.isDouble() || !lastAccess.isDouble()) return std::nullopt;
            // A file's size: whole, not negative, and within 64 bits, whose cast would be undefined.
            const std::optional<qint64> count = wholeNumber(bytesValue.toDouble());
            // A negative size would lower the total that prune compares with the limit.
            if (!count || *count < 0) return std::nullopt;
            const auto etag = readOptionalText(entry, "etag"_L1);
            const auto cursor = readOptionalText(entry, "cursor"_L1);
            if (!etag || !cursor) return std::nullopt;
            index.chats.insert(it.key(), Entry{*count,
                                               Date::fromReferenceSeconds(lastAccess.toDouble()), *etag, *cursor});
        }
    }
    const auto listETag = readOptionalText(object, "listETag"_L1);
    const auto listCursor = readOptionalText(object, "listCursor"_L1);
    if (!listETag || !listCursor) return std::nullopt;
    index.listETag = *listETag;
    index.listCursor = *listCursor;
    return index;
}

QByteArray CloudSyncCache::encodeIndex(const Index& index)
{
    // Written by hand: the index is written whole after every change, and building a JSON object
    // of every cached chat first costs more than the write itself.
    QByteArray out;
    out.reserve(128 + index.chats.size() * 160);
    const auto text = [&](const QString& value) { appendJSONString(out, value); };
    const auto ids = [&](const QSet<QString>& set) {
        // A set has no fixed order, so the ids are sorted to give equal sets the same text. The
        // keys of the maps are written as the hash yields them.
        QStringList sorted(set.begin(), set.end());
        sorted.sort();
        out += '[';
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            if (i) out += ',';
            text(sorted.at(i));
        }
        out += ']';
    };
    const auto marks = [&](const QHash<QString, QSet<QString>>& map) {
        out += '{';
        bool first = true;
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!first) out += ',';
            first = false;
            text(it.key());
            out += ':';
            ids(it.value());
        }
        out += '}';
    };
    out += "{\"enabledLocalThreadIDs\":";
    ids(index.enabledLocalThreadIDs);
    out += ",\"pendingMessageIDs\":";
    marks(index.pendingMessageIDs);
    out += ",\"pendingAttachmentIDs\":";
    marks(index.pendingAttachmentIDs);
    out += ",\"chats\":{";
    bool first = true;
    for (auto it = index.chats.begin(); it != index.chats.end(); ++it) {
        if (!first) out += ',';
        first = false;
        text(it.key());
        out += ":{\"bytes\":";
        appendNumber(out, it->bytes);
        out += ",\"lastAccess\":";
        appendNumber(out, it->lastAccess.referenceSeconds());
        // Absent validators leave their key out, which readOptionalText reads back as absent.
        if (it->etag) {
            out += ",\"etag\":";
            text(*it->etag);
        }
        if (it->cursor) {
            out += ",\"cursor\":";
            text(*it->cursor);
        }
        out += '}';
    }
    out += '}';
    if (index.listETag) {
        out += ",\"listETag\":";
        text(*index.listETag);
    }
    if (index.listCursor) {
        out += ",\"listCursor\":";
        text(*index.listCursor);
    }
    out += '}';
    return out;
}

// The digest gives a name of fixed length made of hexadecimal digits, whatever characters the id
// holds. The id must already be canonical, or one UUID would lead to two files.
QString CloudSyncCache::chatFile(const QString& canonicalID) const
{
    return QDir(m_directory).filePath(digest(canonicalID) + u".json"_s);
}

// The single way the index reaches the disk; the caller holds the mutex. Called while a batch is
// open, it also puts that batch's files in place at once, since the index it writes already
// describes them.
void CloudSyncCache::writeIndex()
{
    // Set before the work and cleared only after it: if either step throws, the flag stays up, and
    // the end of an open batch tries again.
    m_indexDirty = true;
    commitPendingFiles();
    CloudSyncFiles::secureWrite(encodeIndex(m_index), QDir(m_directory).filePath(u"index.json"_s));
    m_indexDirty = false;
}

// Used for storing and removing chats, the changes that come in numbers. The others, such as
// pending marks, call writeIndex directly and are on disk when they return, even inside a batch.
void CloudSyncCache::writeIndexOrDefer()
{
    if (m_batchDepth > 0)
        m_indexDirty = true;
    else
        writeIndex();
}

void CloudSyncCache::commitPendingFiles()
{
    if (m_pending.isEmpty()) return;
    // Only what the batch wrote is flushed: each chat file, then their folder once, never the
    // whole file system's pending writes. Every file's writeback starts before the first wait, so
    // the disk takes them together and each flush mostly finds its work done. One descriptor at a
    // time: a batch may hold more files than the process may open.
    for (const Pending& pending : std::as_const(m_pending)) {
        const int fd = ::open(QFile::encodeName(pending.temporary).constData(), O_RDONLY | O_CLOEXEC);
        // Not reported here: this loop only starts the writeback, and the next one opens the file
        // again and handles a failure.
        if (fd < 0) continue;
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
    QStringList failed;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        const QByteArray temporary = QFile::encodeName(it->temporary);
        const int fd = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC);
        const bool durable = fd >= 0 && ::fdatasync(fd) == 0;
        if (fd >= 0) ::close(fd);
        // The flush must come before the rename. The other way round, a crash could leave the
        // final name on a file whose contents did not reach the disk.
        if (durable && ::rename(temporary.constData(), QFile::encodeName(chatFile(it.key())).constData()) == 0)
            continue;
        // The chat keeps the copy and validators it had before the batch.
        ::unlink(temporary.constData());
        // Undoes what put recorded for this chat. Its file under the final name was not replaced,
        // so the old size, etag and cursor must describe it again; a chat first stored in this
        // batch loses its entry.
        if (it->previous)
            m_index.chats.insert(it.key(), *it->previous);
        else
            m_index.chats.remove(it.key());
        failed.append(it->temporary);
    }
    // Emptied before the throw below, because the failed files are already deleted and their
    // entries rolled back: a later attempt has nothing left to do for them.
    m_pending.clear();
    // The renames reach the disk before an index that names their files.
    const int directory = ::open(QFile::encodeName(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    // Thrown only after every file has had its turn, so one failure does not keep the others from
    // their places. writeIndex then stops before writing the index.
    if (!failed.isEmpty()) throw ZudevError::processFailed(u"Écriture impossible de "_s + failed.join(u", "_s) + u'.');
}

// Deletes the waiting file without bringing back the earlier entry, unlike the rollback in
// commitPendingFiles. Its callers take the chat out of the index themselves.
void CloudSyncCache::dropPendingFile(const QString& key)
{
    const auto found = m_pending.find(key);
    if (found == m_pending.end()) return;
    QFile::remove(found->temporary);
    m_pending.erase(found);
}

void CloudSyncCache::endBatch()
{
    QMutexLocker lock(&m_mutex);
    // Batches may nest or overlap: with two open, the first to close brings the depth from 2 to 1
    // and writes nothing, and the last one writes if something changed.
    if (--m_batchDepth == 0 && m_indexDirty) writeIndex();
}

CloudSyncCache::Batch::Batch(CloudSyncCache& cache) : m_cache(cache)
{
    // The lock covers only the counter and is not held while the batch is open. Other threads keep
    // using the cache, and the chats they store meanwhile join the same batch.
    QMutexLocker lock(&m_cache.m_mutex);
    ++m_cache.m_batchDepth;
}

CloudSyncCache::Batch::~Batch()
{
    if (!m_open) return;
    // An exception leaving a destructor would end the program, so a write failure is swallowed
    // here. Code that needs to know about it calls commit itself.
    try {
        commit();
    } catch (const ZudevError&) {
        // The index on disk stays the last one written; the next write carries the rest.
    }
}

void CloudSyncCache::Batch::commit()
{
    if (!m_open) return;
    // Cleared before the call that may throw. Otherwise the destructor would call endBatch a
    // second time and bring the depth below its true value.
    m_open = false;
    m_cache.endBatch();
}

QSet<QString> CloudSyncCache::enabledLocalThreadIDs()
{
    QMutexLocker lock(&m_mutex);
    return m_index.enabledLocalThreadIDs;
}

bool CloudSyncCache::isEnabled(const QString& localThreadID)
{
    QMutexLocker lock(&m_mutex);
    return m_index.enabledLocalThreadIDs.contains(canonical(localThreadID));
}

void CloudSyncCache::setEnabled(bool enabled, const QString& localThreadID)
{
    QMutexLocker lock(&m_mutex);
    const QString key = canonical(localThreadID);
    if (enabled) {
        m_index.enabledLocalThreadIDs.insert(key);
    } else {
        m_index.enabledLocalThreadIDs.remove(key);
        // Switching a thread off also forgets what it still had to send, so it no longer appears
        // in pendingThreadIDs. Switching it on again starts with no marks.
        m_index.pendingMessageIDs.remove(key);
        m_index.pendingAttachmentIDs.remove(key);
    }
    writeIndex();
}

// Saves the access times as well, which readChat changes in memory only.
void CloudSyncCache::persistIndex()
{
    QMutexLocker lock(&m_mutex);
    writeIndex();
}

// marks is one of the maps inside m_index: the reference is taken before the lock, but its
// contents are touched only under it. An id for a thread that is not enabled is ignored without an
// error, and one already marked stays marked once.
void CloudSyncCache::enqueue(QHash<QString, QSet<QString>>& marks, const QString& id, const QString& localThreadID)
{
    QMutexLocker lock(&m_mutex);
    const QString key = canonical(localThreadID);
    if (!m_index.enabledLocalThreadIDs.contains(key)) return;
    marks[key].insert(canonical(id));
    writeIndex();
}

void CloudSyncCache::clear(QHash<QString, QSet<QString>>& marks, const QSet<QString>& ids, const QString& localThreadID)
{
    QMutexLocker lock(&m_mutex);
    const QString key = canonical(localThreadID);
    const auto found = marks.find(key);
    if (found == marks.end()) return;
    // Ids that are not marked are passed over, so clearing the same ones twice does no harm.
    for (const QString& id : ids) found->remove(canonical(id));
    // The emptied set goes with its key, or pendingThreadIDs would keep listing a thread that has
    // nothing to send.
    if (found->isEmpty()) marks.erase(found);
    writeIndex();
}

void CloudSyncCache::enqueueMessage(const QString& id, const QString& localThreadID)
{
    enqueue(m_index.pendingMessageIDs, id, localThreadID);
}

void CloudSyncCache::enqueueAttachment(const QString& id, const QString& localThreadID)
{
    enqueue(m_index.pendingAttachmentIDs, id, localThreadID);
}

QSet<QString> CloudSyncCache::pendingMessageIDs(const QString& localThreadID)
{
    QMutexLocker lock(&m_mutex);
    // value() gives an empty set for an unknown thread without adding a key to the map.
    return m_index.pendingMessageIDs.value(canonical(localThreadID));
}

QSet<QString> CloudSyncCache::pendingAttachmentIDs(const QString& localThreadID)
{
    QMutexLocker lock(&m_mutex);
    return m_index.pendingAttachmentIDs.value(canonical(localThreadID));
}

void CloudSyncCache::clearPendingMessageIDs(const QSet<QString>& ids, const QString& localThreadID)
{
    clear(m_index.pendingMessageIDs, ids, localThreadID);
}

void CloudSyncCache::clearPendingAttachmentIDs(const QSet<QString>& ids, const QString& localThreadID)
{
    clear(m_index.pendingAttachmentIDs, ids, localThreadID);
}

QStringList CloudSyncCache::pendingThreadIDs()
{
    QMutexLocker lock(&m_mutex);
    // A set joins the two maps, so a thread with both messages and attachments waiting is listed
    // once.
    QSet<QString> ids;
    for (auto it = m_index.pendingMessageIDs.keyBegin(); it != m_index.pendingMessageIDs.keyEnd(); ++it) ids.insert(*it);
    for (auto it = m_index.pendingAttachmentIDs.keyBegin(); it != m_index.pendingAttachmentIDs.keyEnd(); ++it)
        ids.insert(*it);
    QStringList sorted(ids.begin(), ids.end());
    sorted.sort();
    return sorted;
}

CloudSyncCache::Validators CloudSyncCache::listValidators()
{
    QMutexLocker lock(&m_mutex);
    return {m_index.listETag, m_index.listCursor};
}

// Replaces both values together: an absent argument erases the stored one instead of keeping it.
void CloudSyncCache::setListValidators(const std::optional<QString>& etag, const std::optional<QString>& cursor)
{
    QMutexLocker lock(&m_mutex);
    m_index.listETag = etag;
    m_index.listCursor = cursor;
    writeIndex();
}

CloudSyncCache::Validators CloudSyncCache::chatValidators(const QString& id)
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.chats.constFind(canonical(id));
    // An unknown chat has neither etag nor cursor, which looks the same as one stored without
    // them.
    if (found == m_index.chats.constEnd()) return {};
    return {found->etag, found->cursor};
}

// Gives the chat behind an index entry and marks it as just used; the caller holds the mutex. It
// can change the index: a chat whose file cannot be read or decoded is forgotten on the way, so
// callers must not be iterating over the entries.
std::optional<CloudSharedChat> CloudSyncCache::readChat(const QString& key)
{
    const auto found = m_index.chats.find(key);
    if (found == m_index.chats.end()) return std::nullopt;
    const auto pending = m_pending.constFind(key);
    // During a batch the newest contents are still in the temporary file; the final name may hold
    // the previous copy or nothing.
    const QByteArray path = QFile::encodeName(pending != m_pending.constEnd() ? pending->temporary : chatFile(key));
    std::optional<CloudSharedChat> chat;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        // Taken from the open descriptor, not from the path, so the stamp belongs to the very file
        // read below even if the name is given to another one meanwhile. Times are joined into
        // nanoseconds: 5 s and 20 ns make 5000000020.
        const FileStamp stamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                              qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                              qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
        const auto decoded = m_decoded.constFind(key);
        // An equal stamp means the file is the one already decoded, so the copy in memory is
        // returned without reading or parsing.
        if (decoded != m_decoded.constEnd() && decoded->stamp == stamp) {
            chat = decoded->chat;
        } else if (readWhole(fd, info.st_size)) {
            chat = CloudSyncCacheFormat::decodeChat(m_readBuffer, m_scratch);
            // Kept only for a file read as its stamp says: one that grew meanwhile is read again.
            if (chat && m_readBuffer.size() == info.st_size) m_decoded.insert(key, Decoded{stamp, *chat});
        }
        // The buffer serves the next file; a rare huge one is not held on to.
        if (m_readBuffer.capacity() > (qint64(1) << 20)) m_readBuffer = QByteArray();
    }
    if (fd >= 0) ::close(fd);
    if (!chat) {
        // The entry goes with its etag and cursor, which would otherwise vouch for a copy that can
        // no longer be read.
        m_index.chats.erase(found);
        m_decoded.remove(key);
        dropPendingFile(key);
        try {
            // The failure is ignored because the index in memory is already right and the chat is
            // reported absent either way.
            writeIndex();
        } catch (const ZudevError&) {
        }
        return std::nullopt;
    }
    // Changed in memory only, so that a read costs no index write; the time goes to disk with the
    // next change or through persistIndex.
    found->lastAccess = Clock::shared().now();
    return chat;
}

bool CloudSyncCache::readWhole(int fd, qint64 expected)
{
    // One read for the file as its size says, then one more to see its end.
    m_readBuffer.resize(std::max<qint64>(expected, 0) + 1);
    qint64 done = 0;
    for (;;) {
        // Reached only when the file holds more than its size said; the buffer then doubles until
        // the end is found.
        if (done == m_readBuffer.size()) m_readBuffer.resize(done * 2);
        const ssize_t count = ::read(fd, m_readBuffer.data() + done, size_t(m_readBuffer.size() - done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        done += count;
    }
    m_readBuffer.resize(done);
    return true;
}

std::optional<CloudSharedChat> CloudSyncCache::chat(const QString& id)
{
    QMutexLocker lock(&m_mutex);
    return readChat(canonical(id));
}

QList<CloudSharedChat> CloudSyncCache::allChats()
{
    QMutexLocker lock(&m_mutex);
    // A copy of the keys, because readChat may erase entries from the index during the loop.
    const QStringList keys = m_index.chats.keys();
    QList<CloudSharedChat> chats;
    for (const QString& key : keys)
        if (auto chat = readChat(key)) chats.append(std::move(*chat));
    // Most recently updated first.
    std::stable_sort(chats.begin(), chats.end(),
                     [](const CloudSharedChat& a, const CloudSharedChat& b) { return a.updatedAt > b.updatedAt; });
    return chats;
}

// Stores a chat with the validators it came with. Its file is written before the entry that
// describes it, and pruning runs before the index is written, so the new entry and the evictions
// go out together.
void CloudSyncCache::put(const CloudSharedChat& chat, const std::optional<QString>& etag,
                         const std::optional<QString>& cursor)
{
    QMutexLocker lock(&m_mutex);
    const QByteArray bytes = CloudSyncCacheFormat::encodeChat(chat);
    // The limit applies to the encoded bytes and is tested before any state changes, so the chat's
    // earlier copy and validators survive a refusal.
    if (bytes.size() > m_maxChatBytes) throw CloudSyncCacheError::snapshotTooLarge();
    const QString key = canonical(chat.id);
    m_decoded.remove(key);
    if (m_batchDepth > 0) {
        // Inside a batch the file waits beside its place, unflushed, until the index is written:
        // then the batch's files are flushed together and each replaces its chat's file.
        const QString temporary = chatFile(key) + u".new"_s;
        // Only the first store of a chat in a batch records the earlier entry. A second one would
        // otherwise save the first one's entry, whose file has not reached its final place, and a
        // rollback would restore the wrong state.
        if (!m_pending.contains(key)) {
            const auto known = m_index.chats.constFind(key);
            m_pending.insert(key, Pending{temporary, known != m_index.chats.constEnd() ? std::optional(*known)
                                                                                       : std::nullopt});
        }
        try {
            CloudSyncFiles::writeUnsynced(bytes, temporary);
        } catch (const ZudevError&) {
            // The failed write may have truncated a file stored earlier in the same batch, so the
            // chat goes back to its state before the batch, not to the store before this one.
            const Pending failed = m_pending.take(key);
            QFile::remove(temporary);
            if (failed.previous)
                m_index.chats.insert(key, *failed.previous);
            else
                m_index.chats.remove(key);
            throw;
        }
    } else {
        CloudSyncFiles::secureWrite(bytes, chatFile(key));
    }
    // The size counts the bytes of the file itself, which is what prune adds up.
    m_index.chats.insert(key, Entry{bytes.size(), Clock::shared().now(), etag, cursor});
    prune(key);
    writeIndexOrDefer();
}

// Evicts the chats used longest ago until the sizes in the index fit the limit. The caller holds
// the mutex and writes the index afterwards.
void CloudSyncCache::prune(const QString& except)
{
    qint64 total = 0;
    // Sizes come from the index file: their sum is held at the limit rather than wrapping.
    for (const Entry& entry : std::as_const(m_index.chats)) total = saturatedSum(total, entry.bytes);
    if (total <= m_maxBytes) return;
    QList<QPair<QString, Date>> order;
    // A separate list, since the loop below removes entries from the index as it goes.
    for (auto it = m_index.chats.begin(); it != m_index.chats.end(); ++it) order.append({it.key(), it->lastAccess});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [key, lastAccess] : std::as_const(order)) {
        if (total <= m_maxBytes) break;
        // The chat just stored stays, even when it alone is larger than the limit.
        if (key == except) continue;
        // With a limit of 100 and sizes of 50, 40 and 30 from the oldest on, the total of 120
        // falls to 70 after the first eviction and the loop stops.
        total -= m_index.chats.take(key).bytes;
        m_decoded.remove(key);
        dropPendingFile(key);
        // The file goes before the index is written. Should the program end in between, the index
        // on disk names a missing file, and readChat drops that entry when it is asked for.
        QFile::remove(chatFile(canonical(key)));
    }
}

void CloudSyncCache::removeChat(const QString& id)
{
    QMutexLocker lock(&m_mutex);
    const QString key = canonical(id);
    m_index.chats.remove(key);
    m_decoded.remove(key);
    // Without this the end of the batch would rename the waiting file into place and bring the
    // removed chat's file back.
    dropPendingFile(key);
    const QString path = chatFile(key);
    // A chat that has no file yet, or was never cached, is not an error; only a file that exists
    // and cannot be deleted is.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw ZudevError::processFailed(u"Suppression impossible de "_s + path + u'.');
    writeIndexOrDefer();
}
