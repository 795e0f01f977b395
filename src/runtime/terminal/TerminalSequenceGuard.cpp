#include "runtime/terminal/TerminalSequenceGuard.h"

#include <algorithm>

namespace {
constexpr char escape = 0x1b;
// The library keeps 15 leader bytes and 15 intermediates and ignores the others.
constexpr qsizetype maximumLeader = 15;
constexpr qsizetype maximumIntermediates = 15;
// A CSI held longer than this (leading zeros) is written anew rather than kept as it came.
constexpr qsizetype maximumHeldCsi = 256;

bool isCancel(unsigned char c)
{
    return c == 0x18 || c == 0x1a;
}

// Ignored by the library wherever they come, but inside a string they send it down a path that
// keeps 64 bytes of it, and inside a character they make its decoder lose track.
bool isIgnored(unsigned char c)
{
    return c == 0x00 || c == 0x7f;
}

// C0 controls, carried out at once even in the middle of a sequence.
bool isControl(unsigned char c)
{
    return c < 0x20 && c != escape && !isCancel(c) && !isIgnored(c);
}

} // namespace

void TerminalSequenceGuard::setScreenSize(int rows, int columns)
{
    m_rows = std::max(rows, 1);
    m_columns = std::max(columns, 1);
}

void TerminalSequenceGuard::handOn(const char* data, size_t size)
{
    if (size > 0 && onOutput) onOutput(data, size);
}

void TerminalSequenceGuard::begin(State state, size_t at)
{
    m_state = state;
    m_sequenceStart = at;
    m_holding = false;
    m_held.resize(0);
    m_rebuild = false;
    m_escapeIntermediates = 0;
    m_afterText = false;
}

// From here on the sequence's bytes are copied: what came before it is handed on, and so are the
// controls met inside it, which the library would have carried out already.
void TerminalSequenceGuard::hold(const char* data, size_t at)
{
    if (m_holding) return;
    handOn(data + m_pending, m_sequenceStart - m_pending);
    for (size_t i = m_sequenceStart; i < at; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (isControl(c)) handOn(data + i, 1);
        else if (!isIgnored(c)) m_held.append(char(c));
    }
    m_holding = true;
}

void TerminalSequenceGuard::keep(const char* data, size_t at)
{
    if (m_holding && !m_rebuild) m_held.append(data[at]);
}

// The sequence ends well with the byte at `at`: a sequence held is handed on in one piece.
void TerminalSequenceGuard::release(const char* data, size_t at)
{
    if ((m_state == State::string || m_state == State::stringEscape) && m_dcs && unknownStatusRequest(data, at)) {
        // The library answers one with a format that reads an int as a string: the guard answers
        // it as a terminal does, and the library never sees it.
        static const char invalid[] = "\x1bP0$r\x1b\\";
        if (onAnswer) onAnswer(invalid, sizeof invalid - 1);
        abandon(data, at, at + 1);
        return;
    }
    if (m_holding) {
        m_held.append(data[at]);
        handOn(m_held.constData(), size_t(m_held.size()));
        m_held.resize(0);
        m_holding = false;
        m_pending = at + 1;
    }
    m_state = State::ground;
}

// The library drops the sequence too (an escape or a cancel inside it, a byte that ends it
// unread), and so does the guard: handed on, it would end a piece and the library would join it
// to the next one. The controls met inside it still go; reading resumes at `resume`.
void TerminalSequenceGuard::abandon(const char* data, size_t at, size_t resume)
{
    if (!m_holding) {
        handOn(data + m_pending, m_sequenceStart - m_pending);
        for (size_t i = m_sequenceStart; i < at; ++i) {
            if (isControl(static_cast<unsigned char>(data[i]))) handOn(data + i, 1);
        }
    }
    m_held.resize(0);
    m_holding = false;
    m_pending = resume;
    m_state = State::ground;
}

void TerminalSequenceGuard::write(const char* data, size_t size)
{
    if (m_character.isEmpty()) {
        writeChunk(data, size);
        return;
    }
    // The library mishandles a character cut between two writes: the start kept from the last
    // write goes with this one.
    m_joined.resize(0);
    m_joined.append(m_character).append(data, qsizetype(size));
    m_character.resize(0);
    writeChunk(m_joined.constData(), size_t(m_joined.size()));
}

void TerminalSequenceGuard::writeChunk(const char* data, size_t size)
{
    m_pending = 0;
    size_t i = 0;
    if (m_state == State::ground && m_afterText && joinMarks) i = m_pending = std::min(joinMarks(data, size), size);
    while (i < size) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (m_state == State::ground) {
            // Text and controls pass as they are; an escape starts a sequence.
            i = scanText(data, i, size);
            if (i < size) begin(State::escape, i++);
            continue;
        }
        const bool inString = m_state == State::string || m_state == State::stringEscape;
        if (c == escape) {
            if (m_state == State::string) {
                keep(data, i);
                m_state = State::stringEscape;
            } else {
                abandon(data, i, i);
                begin(State::escape, i);
            }
            ++i;
            continue;
        }
        if (isCancel(c)) {
            abandon(data, i, i);
            ++i;
            continue;
        }
        if (c == 0x07 && m_state == State::string) {
            release(data, i++);
            continue;
        }
        if (isControl(c) || isIgnored(c)) {
            // A string reaches the library without them, or it keeps only 64 bytes of it.
            if (inString) hold(data, i);
            if (m_holding && isControl(c)) handOn(data + i, 1);
            ++i;
            continue;
        }
        switch (m_state) {
        case State::ground: break;
        case State::escape:
            if (c >= 0x80) {
                // Ignored by the library after an escape; a held sequence leaves it out.
            } else if (c <= 0x2f) {
                if (m_escapeIntermediates < maximumIntermediates) {
                    ++m_escapeIntermediates;
                    keep(data, i);
                } else {
                    hold(data, i);
                }
            } else if (c == '[') {
                // Intermediates or not, as the library reads it.
                keep(data, i);
                m_state = State::csi;
                m_phase = CsiPhase::leader;
                m_leader.clear();
                m_intermediates.clear();
                m_parameters[0] = Parameter{};
                m_parameterCount = 1;
                m_droppingParameters = false;
            } else if (c == ']' || c == 'P') {
                keep(data, i);
                m_state = State::string;
                m_stringLength = 0;
                m_dcs = c == 'P';
            } else {
                release(data, i);
            }
            ++i;
            break;
        case State::csi:
            csiByte(data, i++);
            break;
        case State::string:
            if (m_stringLength < maximumStringLength) {
                ++m_stringLength;
                keep(data, i);
            } else {
                hold(data, i);
            }
            ++i;
            break;
        case State::stringEscape:
            if (c == '\\') {
                release(data, i++);
                break;
            }
            // Any other byte abandons the string: the escape and this byte start a sequence.
            if (m_holding) {
                m_held = QByteArray(1, escape);
            } else {
                abandon(data, i - 1, i - 1);
                begin(State::escape, i - 1);
            }
            m_state = State::escape;
            m_escapeIntermediates = 0;
            break;
        }
    }
    if (m_state != State::ground) {
        hold(data, size);
    } else if (m_expected > 0) {
        // A character the write cut: its start goes with the next write.
        handOn(data + m_pending, m_characterStart - m_pending);
        m_character.resize(0);
        m_character.append(data + m_characterStart, qsizetype(size - m_characterStart));
        m_expected = 0;
        m_afterText = m_afterTextBeforeCharacter;
    } else {
        handOn(data + m_pending, size - m_pending);
    }
}

// Text up to `end` or the next escape, whose position it returns. The library's UTF-8 decoder
// reads text only and keeps a started character across controls, sequences and writes, and then
// loses track: the cursor ends left of the first column. So every character reaches it whole:
// one cut short (by anything but its own continuation bytes) becomes U+FFFD, and so does a byte
// that never starts one. A C1 control (U+0080 to U+009F), which it draws as a character of width
// -1, is left out, and so are NUL and DEL, which it ignores.
size_t TerminalSequenceGuard::scanText(const char* data, size_t from, size_t end)
{
    static const char replacement[] = "\xef\xbf\xbd";
    const auto replace = [&](size_t at, size_t resume, bool withReplacement) {
        handOn(data + m_pending, at - m_pending);
        if (withReplacement) handOn(replacement, 3);
        m_pending = resume;
    };
    for (size_t i = from; i < end; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (m_expected > 0) {
            if ((c & 0xc0) == 0x80) {
                if (--m_expected == 0 && static_cast<unsigned char>(data[m_characterStart]) == 0xc2 && c < 0xa0)
                    replace(m_characterStart, i + 1, false);
                continue;
            }
            replace(m_characterStart, i, true);
            m_expected = 0;
        }
        if (c < 0x80) {
            if (c == escape) return i;
            if (isIgnored(c)) replace(i, i + 1, false);
            else m_afterText = c >= 0x20;
        } else if (c >= 0xf8) {
            replace(i, i + 1, true);
            m_afterText = true;
        } else if (c >= 0xc0) {
            m_afterTextBeforeCharacter = m_afterText;
            m_afterText = true;
            m_characterStart = i;
            m_expected = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
        }
    }
    return end;
}

void TerminalSequenceGuard::csiByte(const char* data, size_t at)
{
    const auto c = static_cast<unsigned char>(data[at]);
    if (m_holding && !m_rebuild && m_held.size() >= maximumHeldCsi) m_rebuild = true;
    if (m_phase == CsiPhase::leader) {
        if (c >= 0x3c && c <= 0x3f) {
            if (m_leader.size() < maximumLeader) {
                m_leader.append(char(c));
                keep(data, at);
            } else {
                hold(data, at);
            }
            return;
        }
        m_phase = CsiPhase::parameters;
    }
    if (m_phase == CsiPhase::parameters) {
        if (c >= '0' && c <= '9') {
            Parameter& parameter = m_parameters[size_t(m_parameterCount - 1)];
            const int digit = c - '0';
            if (m_droppingParameters) {
                hold(data, at);
            } else if (!parameter.missing && parameter.value > (maximumParameterValue - digit) / 10) {
                parameter.value = maximumParameterValue;
                hold(data, at);
                m_rebuild = true;
            } else {
                parameter.value = (parameter.missing ? 0 : parameter.value * 10) + digit;
                parameter.missing = false;
                keep(data, at);
            }
            return;
        }
        if (c == ';' || c == ':') {
            // The library has room for 16 parameters and sub-parameters: the rest is dropped.
            if (m_droppingParameters || m_parameterCount == maximumParameters) {
                m_droppingParameters = true;
                hold(data, at);
                return;
            }
            m_parameters[size_t(m_parameterCount - 1)].separator = char(c);
            m_parameters[size_t(m_parameterCount++)] = Parameter{};
            keep(data, at);
            return;
        }
        m_phase = CsiPhase::intermediates;
    }
    if (c >= 0x20 && c <= 0x2f) {
        if (m_intermediates.size() < maximumIntermediates) {
            m_intermediates.append(char(c));
            keep(data, at);
        } else {
            hold(data, at);
        }
        return;
    }
    if (c >= 0x40 && c <= 0x7e) {
        finishCsi(data, at);
        return;
    }
    // Not a CSI after all: the library ends it unread and swallows this byte with it.
    abandon(data, at, at + 1);
}

void TerminalSequenceGuard::finishCsi(const char* data, size_t at)
{
    const char final = data[at];
    const bool plain = m_leader.isEmpty() && m_intermediates.isEmpty();
    if (plain) clampCounts(final);
    // A repeat reaches the library on its own, once all before it did, and only with something to
    // repeat: with nothing, the library loops for ever.
    const bool repeat = plain && final == 'b';
    if (!repeat && !m_rebuild) {
        release(data, at);
        return;
    }
    hold(data, at);
    if (!repeat || !canRepeat || canRepeat()) {
        if (m_rebuild) {
            const QByteArray rebuilt = rebuiltCsi(final);
            handOn(rebuilt.constData(), size_t(rebuilt.size()));
        } else {
            m_held.append(final);
            handOn(m_held.constData(), size_t(m_held.size()));
        }
    }
    m_held.resize(0);
    m_holding = false;
    m_pending = at + 1;
    m_state = State::ground;
}

// The counts the library spends work on, at most one screen: columns for insertions, deletions,
// erasures and tabs, rows for lines, scrolls and margins, the whole screen for a repeat.
void TerminalSequenceGuard::clampCounts(char final)
{
    int first = 0;
    int second = 0;
    switch (final) {
    case '@': case 'P': case 'X': case 'I': case 'Z': first = m_columns; break;
    // Margins past the screen are bounded by the library, which reads some as invalid (the whole
    // screen): they pass as they are.
    case 'L': case 'M': case 'S': case 'T': first = m_rows; break;
    case 'b': first = m_rows * m_columns; break;
    default: return;
    }
    const auto clamp = [&](int index, int limit) {
        Parameter& parameter = m_parameters[size_t(index)];
        if (index < m_parameterCount && !parameter.missing && parameter.value > limit) {
            parameter.value = limit;
            m_rebuild = true;
        }
    };
    clamp(0, first);
    if (second > 0) clamp(1, second);
}

// A status request (DCS $ q) for a setting the library does not report; it knows SGR, the margins
// and the cursor's shape and protection.
bool TerminalSequenceGuard::unknownStatusRequest(const char* data, size_t at) const
{
    QByteArrayView body = m_holding ? QByteArrayView(m_held) : QByteArrayView(data + m_sequenceStart, qsizetype(at - m_sequenceStart));
    // The string starts after the P, whatever came between it and the escape (intermediates, bytes
    // the library ignores there): none of those is a P.
    body = body.sliced(body.indexOf('P') + 1);
    if (body.endsWith(escape)) body.chop(1);
    if (!body.startsWith("$q")) return false;
    body = body.sliced(2);
    return body != "m" && body != "r" && body != "s" && body != " q" && body != "\"q";
}

QByteArray TerminalSequenceGuard::rebuiltCsi(char final) const
{
    QByteArray bytes("\x1b[");
    bytes += m_leader;
    for (int i = 0; i < m_parameterCount; ++i) {
        const Parameter& parameter = m_parameters[size_t(i)];
        if (!parameter.missing) bytes += QByteArray::number(parameter.value);
        if (parameter.separator) bytes += parameter.separator;
    }
    bytes += m_intermediates;
    bytes += final;
    return bytes;
}
