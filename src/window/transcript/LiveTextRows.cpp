#include "window/transcript/LiveTextRows.h"

#include "runtime/RuntimeDisplay.h"

LiveTextRows::LiveTextRows(QObject* parent) : QObject(parent), m_rows(this) {}

QObject* LiveTextRows::display() const { return m_display; }

void LiveTextRows::setDisplay(QObject* display)
{
    auto* runtimeDisplay = qobject_cast<RuntimeDisplay*>(display);
    if (runtimeDisplay == m_display) return;
    disconnect(m_connection);
    m_display = runtimeDisplay;
    if (m_display) m_connection = connect(m_display, &RuntimeDisplay::changed, this, &LiveTextRows::update);
    Q_EMIT displayChanged();
    update();
}

void LiveTextRows::update()
{
    const QStringView text = m_display ? QStringView(m_display->text()) : QStringView();
    const quint64 lineage = m_display ? m_display->textLineage() : 0;
    // Another text (a final one that does not carry this one on, another turn) is cut afresh.
    if (lineage != m_lineage) {
        m_lineage = lineage;
        m_rows.forgetTail();
    }
    // The whole text is one open run of pieces: the pieces kept from the last batch are
    // neither copied nor compared.
    m_rows.applyTail(0, {}, 1, text, text.isEmpty() ? -1 : 0);
    const bool hasText = !text.isEmpty();
    if (hasText == m_hasText) return;
    m_hasText = hasText;
    Q_EMIT hasTextChanged();
}
