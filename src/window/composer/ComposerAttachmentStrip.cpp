/*
 * Turns a draft's attachments into rows for QML and works out what each tile shows.
 * setAttachments() matches old and new attachments by id and reports removals, updates and
 * insertions row by row, so that views can keep the tiles that stay; a change of order resets the
 * model instead. data() derives the kind, title and labels from the stored attachment on each
 * call, so there is no second copy to keep in step.
 */
#include "window/composer/ComposerAttachmentStrip.h"

#include "app/ZudevLocalization.h"
#include "code/source/FileSymbol.h"

#include <QLocale>

namespace ComposerAttachmentTiles {

Kind kind(const DraftAttachment& attachment)
{
    if (attachment.mimeType.startsWith(QLatin1String("image/"))) return Kind::image;
    if (attachment.isPastedText()) return Kind::pastedText;
    return Kind::file;
}

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::image:
        return QStringLiteral("image");
    case Kind::pastedText:
        return QStringLiteral("pastedText");
    case Kind::file:
        break;
    }
    return QStringLiteral("file");
}

QString pastedTextTitle(const QString& name)
{
    // "notes.txt" gives "notes". A name of exactly four characters gives an empty title, as a
    // shorter one does.
    return name.size() < 4 ? QString() : name.left(name.size() - 4);
}

} // namespace ComposerAttachmentTiles

ComposerAttachmentStripModel::ComposerAttachmentStripModel(QObject* parent) : QAbstractListModel(parent) {}

void ComposerAttachmentStripModel::setAttachments(const QList<DraftAttachment>& attachments)
{
    if (m_attachments == attachments) return;
    // Kept for the comparison at the end, since the steps below change the list in place.
    const qsizetype before = m_attachments.size();
    // Rows of attachments that left go; new ones come in at their place, so the tiles of the
    // attachments that stay keep their loaded pictures.
    for (qsizetype row = m_attachments.size() - 1; row >= 0; --row) {
        // Rows are checked from the last to the first, so a removal does not shift those still to
        // come. The reference points into the list and must not be used after removeAt().
        const QString& id = m_attachments.at(row).id;
        if (std::none_of(attachments.begin(), attachments.end(),
                         [&](const DraftAttachment& attachment) { return attachment.id == id; })) {
            beginRemoveRows({}, int(row), int(row));
            m_attachments.removeAt(row);
            endRemoveRows();
        }
    }
    for (qsizetype row = 0; row < attachments.size(); ++row) {
        // The rows left over all have an id in the new list. Going from A, B, C to A, D, C, the
        // first pass removes B; then A matches at row 0, D is inserted at row 1 and C matches at
        // row 2.
        if (row < m_attachments.size() && m_attachments.at(row).id == attachments.at(row).id) {
            // Same id but other contents: the row stays and only its data is announced as changed.
            if (m_attachments.at(row) != attachments.at(row)) {
                m_attachments[row] = attachments.at(row);
                Q_EMIT dataChanged(index(int(row)), index(int(row)));
            }
            continue;
        }
        // An id found further down means that the attachment moved. Going from A, B to B, A, row 0
        // wants B, which still sits at row 1.
        const bool knownLater = std::any_of(m_attachments.begin() + row, m_attachments.end(),
                                            [&](const DraftAttachment& kept) { return kept.id == attachments.at(row).id; });
        if (knownLater) {
            // Reordered: start afresh.
            beginResetModel();
            m_attachments = attachments;
            endResetModel();
            // The reset has put the whole new list in place, so no rows are left to match.
            break;
        }
        beginInsertRows({}, int(row), int(row));
        m_attachments.insert(row, attachments.at(row));
        endInsertRows();
    }
    // Replacing one attachment by another leaves the count alone and sends nothing here. The
    // accessibility label shares this signal because it depends on the count only.
    if (m_attachments.size() != before) Q_EMIT countChanged();
}

QString ComposerAttachmentStripModel::accessibilityLabel() const
{
    return ZudevLocalization::format(QStringLiteral("Pièces jointes : %lld"), {qlonglong(m_attachments.size())});
}

int ComposerAttachmentStripModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_attachments.size());
}

QVariant ComposerAttachmentStripModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_attachments.size()) return {};
    const DraftAttachment& attachment = m_attachments.at(index.row());
    const ComposerAttachmentTiles::Kind kind = ComposerAttachmentTiles::kind(attachment);
    switch (role) {
    case AttachmentIDRole:
        return attachment.id;
    case KindRole:
        return ComposerAttachmentTiles::kindText(kind);
    case NameRole:
        return attachment.name;
    case TitleRole:
        return kind == ComposerAttachmentTiles::Kind::pastedText ? ComposerAttachmentTiles::pastedTextTitle(attachment.name)
                                                                : attachment.name;
    case PathRole:
        return attachment.localPath;
    case SizeTextRole:
        return ZudevLocalization::fileSize(attachment.byteCount);
    case SymbolRole:
        return fileSymbol(attachment.name);
    case AccessibilityLabelRole:
        switch (kind) {
        case ComposerAttachmentTiles::Kind::image:
            return ZudevLocalization::format(QStringLiteral("Image : %@"), {attachment.name});
        case ComposerAttachmentTiles::Kind::pastedText:
            return ZudevLocalization::format(QStringLiteral("Texte collé : %@"), {attachment.name});
        case ComposerAttachmentTiles::Kind::file:
            return QString();
        }
        // Each kind returns above; this keeps a value outside the enum from falling through to the
        // remove label.
        return QString();
    case RemoveLabelRole:
        return ZudevLocalization::format(QStringLiteral("Retirer %@"), {attachment.name});
    default:
        return {};
    }
}

QHash<int, QByteArray> ComposerAttachmentStripModel::roleNames() const
{
    return {{AttachmentIDRole, "attachmentID"}, {KindRole, "kind"},           {NameRole, "name"},
            {TitleRole, "title"},               {PathRole, "path"},           {SizeTextRole, "sizeText"},
            {SymbolRole, "symbol"},             {AccessibilityLabelRole, "accessibilityLabel"},
            {RemoveLabelRole, "removeLabel"}};
}
