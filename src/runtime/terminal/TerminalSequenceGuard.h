#pragma once

#include <QByteArray>
#include <array>
#include <cstddef>
#include <functional>

// Stands between a program's output and libvterm's parser, which trusts what it is given.
// Measured on Debian 12's libvterm 0.1.4: it writes past its argument array from the 17th
// parameter of a control sequence; it loses the start of a string (OSC, DCS) or of a character
// that reaches it over two writes, and keeps 64 bytes of a string with a control inside; it copies
// a string that comes in one write onto its stack whatever its length; it loops for ever on a
// repeat (REP) when the last character it drew had no width; its UTF-8 decoder keeps a started
// character across controls and sequences, draws a C1 control as a character of width -1 and
// then leaves its cursor left of the screen.
//
// Every sequence it handles well passes byte for byte, in order, and so does valid UTF-8 text.
// The rest is kept within what it takes: parameters past the 16th dropped, numbers capped, the
// counts it spends work on clamped to the screen, a string cut at maximumStringLength and handed on
// in one piece without the controls inside it (which go first, as the library would carry them
// out), a status request it does not know answered here, a repeat with nothing to repeat dropped, a character cut short replaced by U+FFFD, C1
// controls, NUL and DEL in text left out. Nothing after a sequence is lost. Output may be cut at
// any byte between two writes: the guard keeps the start of a sequence (a bounded amount) or of a
// character for the next one, so that each reaches the library whole.
class TerminalSequenceGuard {
public:
    static constexpr int maximumParameters = 16;
    // Above any count or mode number a program means; keeps the library's arithmetic far from
    // overflowing.
    static constexpr int maximumParameterValue = 65535;
    // Bytes of an OSC or DCS string (a title, a hyperlink, a status request) kept.
    static constexpr int maximumStringLength = 4096;

    // Receives what the library may see, in order, each call complete in itself.
    std::function<void(const char* data, size_t size)> onOutput;
    // Whether the last character the library drew has a width, asked right before a repeat is
    // handed on (after everything before it was).
    std::function<bool()> canRepeat;
    // Asked with a write's bytes when they directly follow text the last write ended with; takes
    // (and returns the count of) the marks at their front that belong to the last character drawn
    // but that the library, reading them apart from it, would draw on their own.
    std::function<size_t(const char* data, size_t size)> joinMarks;
    // What the guard answers the program itself: a status request the library does not know.
    std::function<void(const char* data, size_t size)> onAnswer;

    void setScreenSize(int rows, int columns);
    void write(const char* data, size_t size);

private:
    enum class State : quint8 { ground, escape, csi, string, stringEscape };
    enum class CsiPhase : quint8 { leader, parameters, intermediates };
    struct Parameter {
        int value = 0;
        bool missing = true;
        char separator = 0; // ';' or ':' after it, 0 for the last one
    };

    void begin(State state, size_t at);
    void hold(const char* data, size_t at);
    void keep(const char* data, size_t at);
    void release(const char* data, size_t at);
    void handOn(const char* data, size_t size);
    
    void abandon(const char* data, size_t at, size_t resume);
    void writeChunk(const char* data, size_t size);
    size_t scanText(const char* data, size_t from, size_t end);
    void csiByte(const char* data, size_t at);
    void finishCsi(const char* data, size_t at);
    void clampCounts(char final);
    QByteArray rebuiltCsi(char final) const;
    bool unknownStatusRequest(const char* data, size_t at) const;

    int m_rows = 24;
    int m_columns = 80;
    State m_state = State::ground;
    // The current chunk: where its bytes not yet handed on start, and where the sequence being
    // read starts when it began in this chunk and is not held.
    size_t m_pending = 0;
    size_t m_sequenceStart = 0;
    // The sequence's bytes (controls inside it left out) once it is held: cut by the end of a
    // write, or with bytes to drop. Buffers keep their room from one sequence to the next.
    bool m_holding = false;
    QByteArray m_held;
    // The CSI must be written anew from its parts (something was dropped, capped or clamped).
    bool m_rebuild = false;
    int m_escapeIntermediates = 0;
    int m_stringLength = 0;
    // The string is a DCS (ESC P), not an OSC.
    bool m_dcs = false;
    // The last byte the library was given is text: a character that comes next may join it.
    bool m_afterText = false;
    bool m_afterTextBeforeCharacter = false;
    CsiPhase m_phase = CsiPhase::leader;
    bool m_droppingParameters = false;
    std::array<Parameter, maximumParameters> m_parameters;
    int m_parameterCount = 0;
    QByteArray m_leader;
    QByteArray m_intermediates;
    // The character being read: where it starts and the continuation bytes it still needs.
    size_t m_characterStart = 0;
    int m_expected = 0;
    // The start of a character the last write cut, and the next write joined to it.
    QByteArray m_character;
    QByteArray m_joined;
};
