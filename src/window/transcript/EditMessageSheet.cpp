/*
 * Works out the fixed size and the state of the inline message editor. The size comes from the
 * stored text, while whether sending is allowed depends on the text being typed and the
 * attachments.
 */
#include "window/transcript/EditMessageSheet.h"

#include "app/ZudevLocalization.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

MessageEditorState::MessageEditorState(QObject* parent) : QObject(parent) {}

QSizeF MessageEditorState::initialEditorSize(const QString& messageText, double fontSize, double userBubbleWidth)
{
    // A bubble of 300 gives 272, one of 200 is raised to 260 and one of 800 is cut to 720.
    const double width = std::min(720.0, std::max(260.0, userBubbleWidth - 28));
    QFont font = QGuiApplication::font();
    font.setPixelSize(std::max(1, int(std::lround(fontSize))));
    const QFontMetricsF metrics(font);
    const QRectF measured =
        metrics.boundingRect(QRectF(0, 0, width - 12, 1e7), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, messageText);
    // A measured height of 30.5 gives 46.5, rounded up to 47; one of 20 gives 36, raised to 38.
    const double height = std::min(160.0, std::max(38.0, std::ceil(measured.height() + 16)));
    return {width, height};
}

bool MessageEditorState::canSend(const QString& text, int attachmentCount)
{
    return attachmentCount > 0 || !text.trimmed().isEmpty();
}

QString MessageEditorState::attachmentNote() const
{
    if (m_attachmentCount <= 0) return QString();
    return ZudevLocalization::format(m_attachmentCount == 1 ? QStringLiteral("%d pièce jointe conservée")
                                                            : QStringLiteral("%d pièces jointes conservées"),
                                     {m_attachmentCount});
}

void MessageEditorState::sent(bool accepted)
{
    if (m_failed == !accepted) return;
    m_failed = !accepted;
    Q_EMIT failedChanged();
}
