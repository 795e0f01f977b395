/*
 * Makes a new chat out of the beginning of an existing one, ending with a user message whose text
 * has been replaced. In a single transaction it reads the history, checks the edit, saves the new
 * thread, and then copies the messages with their attachments and turn changes under new
 * identifiers. The source's rows are only read. The result carries the new thread and the copy of
 * the edited message. Both refusals come before the first write.
 */
#include "model/ChatTitle.h"
#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "platform/Identifiers.h"

#include <limits>

namespace {
// Copies must keep the source order even where the source shares one time between messages.
constexpr double copyTimeStep = 0.000001;
} // namespace

Database::Branch Database::branchFromMessage(const ChatThread& source, const QString& messageID, const QString& editedText)
{
    Branch branch;
    transaction([&] {
        const QList<ChatMessage> history = messages(source.id);
        const auto edited = std::find_if(history.cbegin(), history.cend(), [&](const ChatMessage& message) {
            return message.id == messageID && message.role == QLatin1String("user");
        });
        if (edited == history.cend()) throw ZudevError::processFailed(QStringLiteral("Message introuvable dans ce chat."));
        // The + 1 keeps the edited message itself: if it is at index 2, messages 0 to 2 are copied
        // and later ones are left out.
        const QList<ChatMessage> range = history.mid(0, edited - history.cbegin() + 1);

        const QString trimmed = editedText.trimmed();
        QStringList rangeIDs;
        for (const ChatMessage& message : range) rangeIDs.append(message.id);
        const QHash<QString, QList<ChatAttachment>> attachmentsByMessage = attachments(rangeIDs);
        const QHash<QString, TurnChanges> changesByMessage = turnChanges(rangeIDs);
        const QList<ChatAttachment> editedAttachments = attachmentsByMessage.value(messageID);
        // Blank text is accepted when the message has an attachment. Trimming serves this check
        // and the title; the copy below keeps the text as it was typed.
        if (trimmed.isEmpty() && editedAttachments.isEmpty())
            throw ZudevError::processFailed(QStringLiteral("Le message modifié ne peut pas être vide."));

        const Date now = Date::now();
        ChatThread& thread = branch.thread;
        thread.id = newIdentifier();
        thread.title = ChatTitle::suggest(trimmed, editedAttachments.isEmpty()
                                                       ? std::nullopt
                                                       : std::optional(editedAttachments.first().name));
        thread.accountID = source.accountID;
        thread.hostID = source.hostID;
        thread.workDirectory = source.workDirectory;
        thread.model = source.model;
        thread.reasoningEffort = source.reasoningEffort;
        thread.sourceDirectory = source.sourceDirectory;
        thread.worktreeBranch = source.worktreeBranch;
        thread.createdAt = now;
        thread.updatedAt = now;
        save(thread);

        double previous = -std::numeric_limits<double>::infinity();
        for (const ChatMessage& original : range) {
            const bool isEdited = original.id == messageID;
            // Times 100, 100 and 100.5 become 100, 100.000001 and 100.5. Starting from minus
            // infinity lets the first message keep its own time. For present-day times a double
            // resolves about 0.00000024 seconds, so the step still gives distinct values.
            const double time = original.createdAt.secondsSince1970 > previous + copyTimeStep
                                    ? original.createdAt.secondsSince1970
                                    : previous + copyTimeStep;
            previous = time;
            const ChatMessage copy{newIdentifier(), thread.id, original.role, isEdited ? editedText : original.text,
                                   Date{time}};
            save(copy);
            for (ChatAttachment attachment : attachmentsByMessage.value(original.id)) {
                // The branch shares the stored files with its source; only the rows are new.
                attachment.id = newIdentifier();
                attachment.messageID = copy.id;
                attachment.threadID = thread.id;
                save(attachment);
            }

            const auto changes = changesByMessage.constFind(original.id);
            // Earlier messages take over the changes recorded for their turns. The edited one does
            // not, since its record belongs to the turn run for the old text; only its image
            // request is carried on, through the checkpoint below.
            if (!isEdited) {
                if (changes != changesByMessage.cend()) {
                    TurnChanges record = *changes;
                    record.messageID = copy.id;
                    record.threadID = thread.id;
                    save(record);
                }
                continue;
            }
            branch.message = copy;
            // An image request is asked again in the branch, so its turn starts as one.
            if (changes != changesByMessage.cend() && changes->imageRequest) {
                TurnCheckpoint checkpoint;
                checkpoint.messageID = copy.id;
                checkpoint.threadID = thread.id;
                checkpoint.startedAt = now;
                checkpoint.updatedAt = now;
                checkpoint.status = QStringLiteral("Prépare la requête…");
                checkpoint.imageRequest = changes->imageRequest;
                save(checkpoint);
            }
        }
    });
    return branch;
}
