/*
 * Turns projects and chats into folded search texts at construction, then answers queries by
 * testing each text for the folded query. The two entry lists are filled in the constructor and
 * not changed afterwards, so the positions remembered from one query stay valid for the next. Only
 * the remembered query state changes later, and both methods that touch it take the lock.
 */
#include "state/chats/SearchIndex.h"

#include <QHash>
#include <QMutexLocker>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {
// Keeps a match from running across two fields: title "ab" and directory "cd" are stored with this
// between them, so "bc" finds nothing.
constexpr QChar fieldSeparator = QChar(0);

QString searchable(const QStringList& fields, const QLocale& locale)
{
    QString text;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) text += fieldSeparator;
        text += SearchIndex::folded(fields[i], locale);
    }
    return text;
}
} // namespace

QString SearchIndex::folded(const QString& text, const QLocale& locale)
{
    if (text.isEmpty()) return text;
    const QLocale::Language language = locale.language();
    const uint32_t options = language == QLocale::Turkish || language == QLocale::Azerbaijani
                                 ? U_FOLD_CASE_EXCLUDE_SPECIAL_I
                                 : U_FOLD_CASE_DEFAULT;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const int32_t sourceLength = int32_t(text.size());
    // Full folding can grow a text (ß → ss); one retry with the size ICU asks for is enough.
    QString result(text.size() + 16, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), source,
                                   sourceLength, options, &status);
    // On overflow ICU returns the length it needs. Twenty ß start with 36 units of room but fold
    // to 40, so the second call gets exactly 40.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(length);
        // ICU functions return at once when the status passed in already holds an error, so it
        // must be reset before the retry.
        status = U_ZERO_ERROR;
        length = u_strFoldCase(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), source,
                               sourceLength, options, &status);
    }
    // An exact fit leaves only a "not terminated" warning, which is not a failure here. On a real
    // failure the text keeps its case and is merely composed.
    if (U_FAILURE(status)) return text.normalized(QString::NormalizationForm_C);
    result.resize(length);
    // Composing after folding lets an e followed by a combining accent match a single é.
    return result.normalized(QString::NormalizationForm_C);
}

SearchIndex::SearchIndex(const QList<ProjectGroup>& projects, const QList<ChatThread>& threads,
                         const QList<Host>& hosts, QLocale locale)
    : m_locale(std::move(locale))
{
    QHash<QString, QString> machineNames;
    for (const Host& host : hosts)
        if (!machineNames.contains(host.id)) machineNames.insert(host.id, host.name);

    m_projects.reserve(projects.size());
    for (const ProjectGroup& project : projects)
        m_projects.append({project, searchable({project.title(), project.directory, project.host.name}, m_locale)});

    m_threads.reserve(threads.size());
    for (const ChatThread& thread : threads) {
        if (thread.archivedAt) continue;
        // A chat whose machine is not in the list gets an empty name and is still found by title
        // or directory.
        m_threads.append(
            {thread, searchable({thread.title, thread.workDirectory, machineNames.value(thread.hostID)}, m_locale)});
    }
}

SearchMatches SearchIndex::matches(const QString& query) const
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(fieldSeparator)) return {};
    const QString needle = folded(trimmed, m_locale);

    QMutexLocker locker(&m_matchLock);
    // The comparison is made on folded needles, so "Abc" followed by "abc " is answered from the
    // kept result.
    if (m_lastNeedle == needle && m_lastMatches) {
        m_lastScanCount = 0;
        return *m_lastMatches;
    }

    // A text holding the longer needle holds its beginning too: only the last hits can still match.
    const bool narrowing = m_lastNeedle && !m_lastNeedle->isEmpty() && needle.startsWith(*m_lastNeedle);
    QList<qsizetype> projectHits;
    QList<qsizetype> threadHits;
    SearchMatches answer;
    qsizetype scanned = 0;
    const auto scan = [&](const auto& entries, const QList<qsizetype>& candidates, QList<qsizetype>& hits,
                          auto& values) {
        const auto consider = [&](qsizetype position) {
            ++scanned;
            if (QStringView(entries[position].text).indexOf(needle, 0, Qt::CaseSensitive) >= 0) hits.append(position);
        };
        // After "re", the query "rep" tests only the earlier hits, while "ra" tests every entry.
        // Candidates are in ascending order, so narrowed results keep the index order.
        if (narrowing) {
            for (qsizetype position : candidates) consider(position);
        } else {
            for (qsizetype position = 0; position < entries.size(); ++position) consider(position);
        }
        // Copied once, at their final size: growing a list of records copies every one of them.
        values.reserve(hits.size());
        for (qsizetype position : std::as_const(hits)) values.append(entries[position].value);
    };
    scan(m_projects, m_lastProjectEntries, projectHits, answer.projects);
    scan(m_threads, m_lastThreadEntries, threadHits, answer.threads);

    // Needle, answer and positions are replaced together under the lock, since narrowing relies on
    // the positions belonging to this needle. Empty hits are kept too: a longer needle then
    // compares nothing.
    m_lastNeedle = needle;
    m_lastMatches = answer;
    m_lastProjectEntries = std::move(projectHits);
    m_lastThreadEntries = std::move(threadHits);
    m_lastScanCount = scanned;
    return answer;
}

qsizetype SearchIndex::lastScanCount() const
{
    QMutexLocker locker(&m_matchLock);
    return m_lastScanCount;
}
