/*
 * Recognises draft attachments that hold the composer's pasted text, and turns review comments
 * into a French block appended to the prompt.
 */
#include "model/ChatModels.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

bool DraftAttachment::isPastedText() const
{
    if (mimeType != QLatin1String("text/plain")) return false;
    const QFileInfo file(localPath);
    if (!file.fileName().startsWith(QLatin1String("message-long-"))) return false;
    // Only the composer's own files count: the same name one folder deeper is a user's file.
    const QString attachments = QDir::cleanPath(applicationSupportDirectory() + QStringLiteral("/Attachments"));
    // Both paths are cleaned so that doubled slashes or dot segments do not spoil the comparison;
    // symbolic links are not resolved.
    return QDir::cleanPath(file.path()) == attachments;
}

QString reviewPrompt(const QList<ReviewComment>& comments, const QString& prompt)
{
    if (comments.isEmpty()) return prompt;
    QStringList items;
    items.reserve(comments.size());
    for (const ReviewComment& comment : comments) {
        // Any side other than "old" is written as "nouvelle".
        const QString side = comment.side == QLatin1String("old") ? QStringLiteral("ancienne") : QStringLiteral("nouvelle");
        items.append(QStringLiteral("- ") + comment.filePath + QStringLiteral(", ligne ") + side + QLatin1Char(' ')
                     + QString::number(comment.lineNumber) + QStringLiteral("\n  Code : ") + comment.code
                     + QStringLiteral("\n  Commentaire : ") + comment.text);
    }
    const QString block = QStringLiteral("Revue des modifications :\n") + items.join(QLatin1Char('\n'));
    // An empty prompt gets the block alone, without leading blank lines.
    if (prompt.isEmpty()) return block;
    return prompt + QStringLiteral("\n\n") + block;
}
