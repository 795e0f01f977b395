/*
 * Gathers the web links and attached files of one chat into a single list without repeated
 * targets. loadChatSources() reads message heads, the text of user messages and the attachments
 * from the database, then hands them to collectSources(). That walks the messages from last to
 * first and calls webLinks() on the user's text, where a broad pattern finds candidates that are
 * then trimmed and checked by QUrl.
 */
#include "code/pane/ChangeRail.h"

#include "model/database/Database.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace ChangeRail {
namespace {
// Characters that end a sentence rather than a link when they close it.
bool isTrailingPunctuation(QChar c)
{
    static const QString marks = QStringLiteral(".,;:!?'\"»…”’");
    return marks.contains(c);
}

// A closing bracket belongs to the link only when the link opened it (wiki-style paths).
bool isUnbalancedCloser(const QString& candidate)
{
    // The candidate must not be empty; trimmedCandidate() tests that first. In page_(b) the counts
    // are one and one, so the bracket stays; in page) they are zero and one, so it goes.
    const QChar last = candidate.back();
    QChar open;
    if (last == u')') open = u'(';
    else if (last == u']') open = u'[';
    else if (last == u'}') open = u'{';
    else return false;
    return candidate.count(open) < candidate.count(last);
}

// Repeats because one removal can expose another: page)., loses the comma, the full stop, then the
// bracket.
QString trimmedCandidate(QString candidate)
{
    while (!candidate.isEmpty() && (isTrailingPunctuation(candidate.back()) || isUnbalancedCloser(candidate)))
        candidate.chop(1);
    return candidate;
}

bool isWebScheme(const QString& scheme)
{
    const QString lower = scheme.toLower();
    return lower == QLatin1String("http") || lower == QLatin1String("https");
}
} // namespace

QList<QUrl> webLinks(const QString& text)
{
    // A scheme and "://" or a bare "www." host, up to the next space or bracket that cannot be
    // part of an address; the scheme must start a word.
    static const QRegularExpression candidates(
        QStringLiteral(R"((?<![\p{L}\p{N}+.\-])(?:([A-Za-z][A-Za-z0-9+.\-]*)://|(?=[Ww][Ww][Ww]\.))[^\s<>"`]+)"));
    QList<QUrl> links;
    QRegularExpressionMatchIterator it = candidates.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString scheme = match.captured(1);
        if (!scheme.isEmpty() && !isWebScheme(scheme)) continue;
        QString candidate = trimmedCandidate(match.captured(0));
        if (candidate.isEmpty()) continue;
        if (scheme.isEmpty()) candidate.prepend(QStringLiteral("http://"));
        const QUrl url(candidate, QUrl::StrictMode);
        // Trimming can leave a scheme with nothing behind it, which the host test rejects.
        if (!url.isValid() || !isWebScheme(url.scheme()) || url.host().isEmpty()) continue;
        links.append(url);
    }
    return links;
}

// Expects messages in time order: walking backwards puts the newest first, and a target that
// occurs twice keeps its newest entry.
QList<RailSource> collectSources(const QList<ChatMessage>& messages,
                                 const QHash<QString, QList<ChatAttachment>>& attachments, const QString& threadID)
{
    // Accepts a path ending in /pull/12 or /pull/12/, but not /pull/12/files.
    static const QRegularExpression pullRequestPath(QStringLiteral("/pull/[0-9]+/?$"));
    QList<RailSource> sources;
    // Shared by attachment paths and encoded links, so either kind is listed once.
    QSet<QString> seen;
    for (auto message = messages.crbegin(); message != messages.crend(); ++message) {
        if (message->threadID != threadID) continue;
        const auto files = attachments.constFind(message->id);
        if (files != attachments.cend()) {
            for (const ChatAttachment& attachment : *files) {
                if (seen.contains(attachment.localPath)) continue;
                seen.insert(attachment.localPath);
                RailSource source;
                source.id = attachment.id;
                source.title = attachment.name;
                source.target = attachment.localPath;
                source.isFile = true;
                source.symbol = attachment.mimeType.startsWith(QLatin1String("image/")) ? QStringLiteral("photo")
                                                                                          : QStringLiteral("doc");
                sources.append(source);
            }
        }
        // Attachments were taken above whatever the role; links count only in the user's messages.
        if (message->role != QLatin1String("user")) continue;
        for (const QUrl& url : webLinks(message->text)) {
            const QString key = url.toString(QUrl::FullyEncoded);
            if (seen.contains(key)) continue;
            seen.insert(key);
            RailSource source;
            source.id = key;
            source.target = key;
            source.isPullRequest = url.host().toLower() == QStringView(pullRequestHost) &&
                                   pullRequestPath.match(url.path()).hasMatch();
            // The title leaves out the scheme and query, which the key keeps, so links differing
            // only in their query are separate entries with the same title.
            source.title = url.host().isEmpty() ? key : url.host() + url.path();
            source.symbol = source.isPullRequest ? QStringLiteral("arrow.triangle.pull") : QStringLiteral("link");
            sources.append(source);
        }
    }
    return sources;
}

// An empty list means the chat has no sources; no value means that reading failed, whatever was
// thrown.
std::optional<QList<RailSource>> loadChatSources(const QString& databasePath, const QString& threadID)
{
    try {
        Database database(databasePath, true);
        // Links come from the user's messages only: the answers, most of a chat's text, are
        // never read or decoded; their ids keep the order their attachments are listed in.
        QList<ChatMessage> messages;
        for (const MessageHead& head : database.recentMessageHeads(threadID, -1 /* no limit */)) {
            ChatMessage message{head.id, threadID, head.role, QString(), Date{}};
            // If the message can no longer be found, its text stays empty and it yields no links,
            // while its attachments are still listed.
            if (head.role == QLatin1String("user"))
                if (std::optional<ChatMessage> stored = database.message(head.id)) message.text = stored->text;
            messages.append(message);
        }
        QHash<QString, QList<ChatAttachment>> byMessage;
        // Appending keeps the database's order within each message.
        for (const ChatAttachment& attachment : database.attachments(threadID))
            byMessage[attachment.messageID].append(attachment);
        return collectSources(messages, byMessage, threadID);
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace ChangeRail
