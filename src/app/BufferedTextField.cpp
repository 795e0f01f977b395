#include "app/BufferedTextField.h"

BufferedTextFieldState::BufferedTextFieldState(QObject* parent) : QObject(parent) {}

BufferedTextFieldState::~BufferedTextFieldState() { m_pending.cancel(); }

void BufferedTextFieldState::setText(const QString& text)
{
    // The first value is the owner's text at creation: draft and last published start from it.
    if (!m_started) {
        m_started = true;
        m_text = m_draft = m_lastPublished = text;
        Q_EMIT textChanged();
        Q_EMIT draftChanged();
        return;
    }
    if (text == m_text) return;
    m_text = text;
    Q_EMIT textChanged();
    // The field's own write coming back, or a value it already holds.
    if (text == m_lastPublished) return;
    // An outside value wins over typing not yet published.
    m_pending.cancel();
    m_lastPublished = text;
    if (m_draft != text) {
        m_draft = text;
        Q_EMIT draftChanged();
    }
}

void BufferedTextFieldState::setDraft(const QString& draft)
{
    m_started = true;
    if (draft == m_draft) return;
    m_draft = draft;
    Q_EMIT draftChanged();
    if (m_draft == m_text) return; // a waiting publication finds nothing to write
    m_pending.cancel();
    m_pending = Clock::shared().after(m_delayMilliseconds / 1000.0, this, [this] { publish(); });
}

void BufferedTextFieldState::setDelayMilliseconds(int milliseconds)
{
    if (milliseconds == m_delayMilliseconds) return;
    m_delayMilliseconds = milliseconds;
    Q_EMIT delayChanged();
}

void BufferedTextFieldState::publish()
{
    m_pending.cancel();
    if (m_draft == m_text) return;
    m_lastPublished = m_draft;
    m_text = m_draft;
    Q_EMIT textChanged();
    Q_EMIT published(m_draft);
}
