#pragma once

#include "model/ChatModels.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The row of tiles that shows a draft's attachments: an image tile, a pasted-text tile (long
// pasted text kept as a file, with a link back into the editor) or a file tile.
namespace ComposerAttachmentTiles {
enum class Kind { image, pastedText, file };
// "image/…" (exact case) first, then pasted text, else a file.
Kind kind(const DraftAttachment& attachment);
QString kindText(Kind kind);
// A pasted text's title: its name without the last four characters (".txt").
QString pastedTextTitle(const QString& name);
} // namespace ComposerAttachmentTiles

// The strip's tiles for QML, one row per attachment, each tile kept by its attachment's id
// while its attachment stays in the list.
class ComposerAttachmentStripModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY countChanged)

public:
    enum Role {
        AttachmentIDRole = Qt::UserRole + 1,
        KindRole,
        NameRole,
        TitleRole,
        PathRole,
        SizeTextRole,
        SymbolRole,
        AccessibilityLabelRole,
        RemoveLabelRole,
    };

    explicit ComposerAttachmentStripModel(QObject* parent = nullptr);

    const QList<DraftAttachment>& attachments() const { return m_attachments; }
    void setAttachments(const QList<DraftAttachment>& attachments);
    int count() const { return int(m_attachments.size()); }
    QString accessibilityLabel() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<DraftAttachment> m_attachments;
};
