#include "Lzfse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace lzfse {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// ---------------------------------------------------------------------------
// Little-endian access (the format is little-endian on every host)

inline u16 load16(const u8* p) { return u16(p[0] | (p[1] << 8)); }

inline u32 load32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline u64 load64(const u8* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void store64(u8* p, u64 v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// One insert per field: byte-wise push_back checks the capacity, and may grow, once a byte.
inline void append32(std::vector<u8>& out, u32 v)
{
    const u8 bytes[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
    out.insert(out.end(), bytes, bytes + 4);
}

inline void append64(std::vector<u8>& out, u64 v)
{
    u8 bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = u8(v >> (8 * i));
    out.insert(out.end(), bytes, bytes + 8);
}

// ---------------------------------------------------------------------------
// Format constants

constexpr u32 blockMagic(char kind) { return 0x00787662u | (u32(u8(kind)) << 24); }
constexpr u32 kEndMagic = blockMagic('$');
constexpr u32 kRawMagic = blockMagic('-');
constexpr u32 kLzvnMagic = blockMagic('n');
constexpr u32 kV1Magic = blockMagic('1');
constexpr u32 kV2Magic = blockMagic('2');

constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kLitSymbols = 256;
constexpr int kSymbolsTotal = kLSymbols + kMSymbols + kDSymbols + kLitSymbols;
constexpr int kLStates = 64;
constexpr int kMStates = 64;
constexpr int kDStates = 256;
constexpr int kLitStates = 1024;

constexpr u32 kMaxL = 315;
constexpr u32 kMaxM = 2359;
constexpr u32 kMaxD = 262139;
constexpr std::size_t kMatchesPerBlock = 10000;
constexpr std::size_t kLiteralsPerBlock = 40000;
// v2 headers pack the counts into 20-bit fields; v1 blocks get the same ceiling
// so a hostile count cannot make us allocate or loop without bound.
constexpr u32 kCountLimit = 1u << 20;

constexpr std::size_t kV1HeaderSize = 772;
constexpr std::size_t kV2FixedSize = 32;
constexpr std::size_t kLzvnHeaderSize = 12;

constexpr std::array<u8, kLSymbols> kLExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<u8, kMSymbols> kMExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<u8, kDSymbols> kDExtra = [] {
    std::array<u8, kDSymbols> a{};
    for (int i = 0; i < kDSymbols; ++i)
        a[i] = u8(i / 4);
    return a;
}();

template <std::size_t N>
constexpr std::array<u32, N> basesFor(const std::array<u8, N>& extra)
{
    std::array<u32, N> base{};
    u32 v = 0;
    for (std::size_t i = 0; i < N; ++i) {
        base[i] = v;
        v += 1u << extra[i];
    }
    return base;
}

constexpr auto kLBase = basesFor(kLExtra);
constexpr auto kMBase = basesFor(kMExtra);
constexpr auto kDBase = basesFor(kDExtra);
static_assert(kLBase[kLSymbols - 1] + (1u << kLExtra[kLSymbols - 1]) - 1 == kMaxL);
static_assert(kMBase[kMSymbols - 1] + (1u << kMExtra[kMSymbols - 1]) - 1 == kMaxM);
static_assert(kDBase[kDSymbols - 1] + (1u << kDExtra[kDSymbols - 1]) - 1 == kMaxD);

// ---------------------------------------------------------------------------
// FSE state spreading shared by decoder tables: symbol s owns a contiguous run
// of freq[s] states; each state refills k or k-1 bits and adds a delta.

template <typename Place>
bool spreadStates(int nstates, const u16* freq, int nsymbols, Place&& place)
{
    const int nclz = std::countl_zero(u32(nstates));
    int total = 0;
    int state = 0;
    for (int s = 0; s < nsymbols; ++s) {
        const int f = freq[s];
        if (f == 0)
            continue;
        total += f;
        if (total > nstates)
            return false;
        const int k = std::countl_zero(u32(f)) - nclz;
        const int j0 = ((2 * nstates) >> k) - f;
        for (int j = 0; j < f; ++j) {
            if (j < j0)
                place(state++, s, k, ((f + j) << k) - nstates);
            else
                place(state++, s, k - 1, (j - j0) << (k - 1));
        }
    }
    // States nobody owns stay harmless: no bits, back to state 0, symbol 0.
    for (; state < nstates; ++state)
        place(state, 0, 0, 0);
    return true;
}

struct LiteralEntry {
    u8 k;
    u8 symbol;
    u16 delta;
};

// Shift amounts and the mask come ready-made: the match loop is short of
// registers, and each one computed there would need another.
struct ValueEntry {
    u32 base;
    u32 valueMask; // the extra value bits, below the state bits
    u16 delta;
    u8 totalBits; // state bits + extra value bits, taken in one go
    u8 fieldShift; // 63 - totalBits
    u8 stateShift; // 63 - state bits
};

bool buildLiteralTable(const u16* freq, LiteralEntry* table)
{
    return spreadStates(kLitStates, freq, kLitSymbols, [&](int state, int s, int k, int delta) {
        table[state] = LiteralEntry{u8(k), u8(s), u16(delta)};
    });
}

template <std::size_t N>
bool buildValueTable(int nstates, const u16* freq, const std::array<u8, N>& extra,
                     const std::array<u32, N>& base, ValueEntry* table, int offset)
{
    return spreadStates(nstates, freq, int(N), [&](int state, int s, int k, int delta) {
        table[offset + state] = ValueEntry{base[s], (u32(1) << extra[s]) - 1, u16(offset + delta),
                                           u8(k + extra[s]), u8(63 - k - extra[s]), u8(63 - k)};
    });
}

// ---------------------------------------------------------------------------
// Backward bit reader. The encoder writes LSB-first from the start of the
// payload, so the decoder starts at the end and consumes the newest bits first.
// Bytes below the payload start read as zero and an overrun is only reported
// at the end, which keeps the hot loop free of per-symbol checks.

class BackwardBits {
public:
    bool init(const u8* begin, const u8* end, int extraBits)
    {
        begin_ = begin;
        pos_ = (end - begin) - 8;
        window_ = 0;
        consumed_ = -extraBits;
        if (extraBits < -7 || extraBits > 0)
            return false;
        if (begin == end)
            return extraBits == 0;
        load();
        // The padding above the last valid bit must be zero.
        return consumed_ == 0 || (window_ >> (64 - consumed_)) == 0;
    }

    // Moves the window down past whole consumed bytes: at least 57 bits are then unread.
    // The window is loaded afresh rather than shifted in, so it never waits on the last one.
    inline void refill()
    {
        pos_ -= consumed_ >> 3;
        consumed_ &= 7;
        load();
    }

    // Bits are read from the top of the window down; a zero-bit pull yields 0.
    inline u64 pull(int n)
    {
        const u64 v = peek() >> (63 - n);
        consumed_ += n;
        return v;
    }

    // The unread bits, topmost at bit 62: a shift by 63 - n then gives n of them.
    inline u64 peek() const { return (window_ << consumed_) >> 1; }
    inline void skip(int n) { consumed_ += n; }

    // True when more bits were consumed than the payload holds.
    bool overrun() const { return consumed_ > 64 + 8 * pos_; }

private:
    inline void load()
    {
        if (pos_ >= 0) [[likely]]
            window_ = load64(begin_ + pos_);
        else
            window_ = loadNearStart(begin_, pos_);
    }

    // Near the payload's start: bytes before it read as zero, and overrun() tells.
    [[gnu::noinline, gnu::cold]] static u64 loadNearStart(const u8* begin, std::ptrdiff_t pos)
    {
        u64 w = 0;
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | (pos + i >= 0 ? begin[pos + i] : 0);
        return w;
    }

    const u8* begin_ = nullptr;
    std::ptrdiff_t pos_ = 0; // window start, from the payload's start; negative near it
    u64 window_ = 0;
    int consumed_ = 0; // bits taken from the window's top
};

inline u32 decodeValue(const ValueEntry* table, u32& state, BackwardBits& bits)
{
    const ValueEntry& e = table[state];
    const u64 top = bits.peek();
    bits.skip(e.totalBits);
    state = e.delta + u32(top >> e.stateShift);
    return e.base + (u32(top >> e.fieldShift) & e.valueMask);
}

// ---------------------------------------------------------------------------
// Output helpers

enum class Status { Ok, Full, Invalid };

struct Output {
    u8* begin;
    u8* pos;
    u8* cap;
};

// Copies n bytes in 16-byte steps; caller guarantees 16 bytes of slack on both sides.
inline void wildCopy16(u8* d, const u8* s, std::size_t n)
{
    // Most runs are short: one unconditional step keeps the branch predictable.
    std::memcpy(d, s, 16);
    for (std::size_t i = 16; i < n; i += 16)
        std::memcpy(d + i, s + i, 16);
}

// Match copy that may write up to 15 bytes past o + m.
inline void matchCopyWild(u8* o, std::size_t dist, std::size_t m)
{
    const u8* from = o - dist;
    if (dist >= 16) {
        std::memcpy(o, from, 16);
        for (std::size_t i = 16; i < m; i += 16)
            std::memcpy(o + i, from + i, 16);
    } else if (dist >= 8) {
        for (std::size_t i = 0; i < m; i += 8)
            std::memcpy(o + i, from + i, 8);
    } else if (dist == 1) {
        std::memset(o, *from, m);
    } else {
        for (std::size_t i = 0; i < m; ++i)
            o[i] = from[i];
    }
}

inline void matchCopyExact(u8* o, std::size_t dist, std::size_t m)
{
    const u8* from = o - dist;
    if (dist >= m) {
        if (m)
            std::memcpy(o, from, m);
    } else {
        for (std::size_t i = 0; i < m; ++i)
            o[i] = from[i];
    }
}

// Applies one literal run + match near the end of the output, where nothing may be
// written past `limit`. Returns Ok when it fit, otherwise Full/Invalid after
// writing what fits.
[[gnu::noinline]] Status applyCareful(Output& out, u8*& o, u8* limit, bool limited, const u8* lit,
                           std::size_t L, std::size_t M, std::size_t D)
{
    const std::size_t room = std::size_t(limit - o);
    const std::size_t l = std::min(L, room);
    if (l)
        std::memcpy(o, lit, l);
    o += l;
    if (l < L)
        return limited ? Status::Full : Status::Invalid;
    if (M == 0)
        return Status::Ok;
    if (D == 0 || D > std::size_t(o - out.begin))
        return Status::Invalid;
    const std::size_t m = std::min(M, std::size_t(limit - o));
    matchCopyExact(o, D, m);
    o += m;
    if (m < M)
        return limited ? Status::Full : Status::Invalid;
    return Status::Ok;
}

// ---------------------------------------------------------------------------
// LZFSE block decoding

struct LzfseBlock {
    u32 nRaw = 0;
    u32 nLiterals = 0;
    u32 nMatches = 0;
    u32 litPayload = 0;
    u32 lmdPayload = 0;
    int litBits = 0;
    int lmdBits = 0;
    u32 litState[4] = {};
    u32 lState = 0;
    u32 mState = 0;
    u32 dState = 0;
    u16 freq[kSymbolsTotal] = {}; // L, M, D then literal frequencies
    std::size_t headerSize = 0;
};

inline u64 bitField(u64 v, int offset, int n) { return (v >> offset) & ((u64(1) << n) - 1); }

bool parseV2Header(const u8* p, std::size_t avail, LzfseBlock& b)
{
    if (avail < kV2FixedSize)
        return false;
    b.nRaw = load32(p + 4);
    const u64 v0 = load64(p + 8);
    const u64 v1 = load64(p + 16);
    const u64 v2 = load64(p + 24);
    b.nLiterals = u32(bitField(v0, 0, 20));
    b.litPayload = u32(bitField(v0, 20, 20));
    b.nMatches = u32(bitField(v0, 40, 20));
    b.litBits = int(bitField(v0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i)
        b.litState[i] = u32(bitField(v1, 10 * i, 10));
    b.lmdPayload = u32(bitField(v1, 40, 20));
    b.lmdBits = int(bitField(v1, 60, 3)) - 7;
    b.headerSize = std::size_t(bitField(v2, 0, 32));
    b.lState = u32(bitField(v2, 32, 10));
    b.mState = u32(bitField(v2, 42, 10));
    b.dState = u32(bitField(v2, 52, 10));
    if (b.headerSize < kV2FixedSize || b.headerSize > avail)
        return false;

    // Frequencies: a fixed prefix code read LSB-first, padded to a whole byte.
    const u8* src = p + kV2FixedSize;
    const u8* end = p + b.headerSize;
    u32 accum = 0;
    int nbits = 0;
    for (int i = 0; i < kSymbolsTotal; ++i) {
        while (src < end && nbits <= 24) {
            accum |= u32(*src++) << nbits;
            nbits += 8;
        }
        int n;
        u32 value;
        if ((accum & 1) == 0) {
            n = 2;
            value = (accum >> 1) & 1;
        } else if ((accum & 2) == 0) {
            n = 3;
            value = 2 + ((accum >> 2) & 1);
        } else if ((accum & 4) == 0) {
            n = 5;
            value = 4 + ((accum >> 3) & 3);
        } else if ((accum & 8) == 0) {
            n = 8;
            value = 8 + ((accum >> 4) & 15);
        } else {
            n = 14;
            value = 24 + ((accum >> 4) & 1023);
        }
        if (n > nbits)
            return false;
        b.freq[i] = u16(value);
        accum >>= n;
        nbits -= n;
    }
    return src == end && nbits < 8;
}

bool parseV1Header(const u8* p, std::size_t avail, LzfseBlock& b)
{
    if (avail < kV1HeaderSize)
        return false;
    b.nRaw = load32(p + 4);
    const u32 nPayload = load32(p + 8);
    b.nLiterals = load32(p + 12);
    b.nMatches = load32(p + 16);
    b.litPayload = load32(p + 20);
    b.lmdPayload = load32(p + 24);
    b.litBits = std::int32_t(load32(p + 28));
    for (int i = 0; i < 4; ++i)
        b.litState[i] = load16(p + 32 + 2 * i);
    b.lmdBits = std::int32_t(load32(p + 40));
    b.lState = load16(p + 44);
    b.mState = load16(p + 46);
    b.dState = load16(p + 48);
    for (int i = 0; i < kSymbolsTotal; ++i)
        b.freq[i] = load16(p + 50 + 2 * i);
    b.headerSize = kV1HeaderSize;
    return u64(nPayload) == u64(b.litPayload) + b.lmdPayload;
}

// The match phase of a block: its tables, a fast loop while each match fits with
// 32 bytes to spare (whole 16-byte copies), then byte-exact steps at the output's
// end. A function of its own, on local copies and with the tables in its own frame,
// so that the compiler keeps the loop's values in registers.
[[gnu::noinline]] Status decodeMatches(const LzfseBlock& b, const BackwardBits& bitsIn, const u8* lit,
                                       Output& out, u8* o, u8* const limit, bool limited)
{
    // L, M and D states index one table, each kind's states offset to its own part.
    constexpr int kMOffset = kLStates;
    constexpr int kDOffset = kLStates + kMStates;
    ValueEntry table[kLStates + kMStates + kDStates];
    const u16* lFreq = b.freq;
    const u16* mFreq = lFreq + kLSymbols;
    const u16* dFreq = mFreq + kMSymbols;
    if (!buildValueTable(kLStates, lFreq, kLExtra, kLBase, table, 0)
        || !buildValueTable(kMStates, mFreq, kMExtra, kMBase, table, kMOffset)
        || !buildValueTable(kDStates, dFreq, kDExtra, kDBase, table, kDOffset))
        return Status::Invalid;

    BackwardBits bits = bitsIn;
    const u8* const litEnd = lit + b.nLiterals;
    const u8* const begin = out.begin;
    u32 ls = b.lState, ms = kMOffset + b.mState, ds = kDOffset + b.dState;
    std::size_t D = 0; // previous distance, reused when a match codes distance 0
    std::size_t L = 0, M = 0;
    u32 n = b.nMatches;
    // The entry decoding is written out in both loops: shared through a lambda or an
    // inlined helper, GCC keeps the loop's values in memory, at a fifth of the speed.
    for (; n; --n) {
        bits.refill();
        L = decodeValue(table, ls, bits);
        M = decodeValue(table, ms, bits);
        const std::size_t newD = decodeValue(table, ds, bits);
        if (newD)
            D = newD;
        // An empty entry is never written; seeing one means the count is wrong.
        if (L > std::size_t(litEnd - lit) || (L | M) == 0)
            return Status::Invalid;
        if (L + M + 32 > std::size_t(limit - o)) [[unlikely]]
            break;
        wildCopy16(o, lit, L);
        o += L;
        lit += L;
        if (M) {
            // Also turns down distance 0, which only a block's first match can give.
            if (D - 1 >= std::size_t(o - begin))
                return Status::Invalid;
            matchCopyWild(o, D, M);
            o += M;
        }
    }
    // Near the end of the output: the entry that did not fit, then the rest.
    for (; n; --n) {
        const Status st = applyCareful(out, o, limit, limited, lit, L, M, D);
        if (st != Status::Ok) {
            out.pos = o;
            return st;
        }
        lit += L;
        if (n == 1)
            break;
        bits.refill();
        L = decodeValue(table, ls, bits);
        M = decodeValue(table, ms, bits);
        const std::size_t newD = decodeValue(table, ds, bits);
        if (newD)
            D = newD;
        if (L > std::size_t(litEnd - lit) || (L | M) == 0)
            return Status::Invalid;
    }
    if (bits.overrun() || limited || o != limit)
        return Status::Invalid;
    out.pos = o;
    return Status::Ok;
}

// Kept out of decode() so that the match loop's values stay in registers.
[[gnu::noinline]] Status decodeLzfseBlock(const LzfseBlock& b, const u8* payload, Output& out,
                                          std::vector<u8>& lits)
{
    if (b.litBits < -7 || b.litBits > 0 || b.lmdBits < -7 || b.lmdBits > 0)
        return Status::Invalid;
    // Every literal but the padding to a group of four, and every L/M/D entry,
    // yields at least one output byte.
    const u64 rawRounded = (u64(b.nRaw) + 3) & ~u64(3);
    if (b.nLiterals > kCountLimit || b.nMatches > kCountLimit || b.nLiterals > rawRounded
        || b.nMatches > b.nRaw)
        return Status::Invalid;
    for (u32 s : b.litState)
        if (s >= u32(kLitStates))
            return Status::Invalid;
    if (b.lState >= u32(kLStates) || b.mState >= u32(kMStates) || b.dState >= u32(kDStates))
        return Status::Invalid;

    const u16* litFreq = b.freq + kLSymbols + kMSymbols + kDSymbols;
    LiteralEntry litTable[kLitStates];
    if (!buildLiteralTable(litFreq, litTable))
        return Status::Invalid;

    u8* o = out.pos;
    const bool limited = b.nRaw > std::size_t(out.cap - o);
    u8* const limit = limited ? out.cap : o + b.nRaw;

    // Literals come in groups of four, one interleaved FSE state each. A block cut
    // short by the destination never needs more literals than it has room for, so
    // a hostile count cannot cost more work than the output is worth.
    constexpr std::size_t kLitSlack = 64;
    const std::size_t nLitRounded = (std::size_t(b.nLiterals) + 3) & ~std::size_t(3);
    const std::size_t roomRounded = (std::size_t(limit - o) + 3) & ~std::size_t(3);
    const std::size_t nLitDecoded = std::min(nLitRounded, roomRounded);
    if (lits.size() < nLitDecoded + kLitSlack)
        lits.resize(nLitDecoded + kLitSlack);
    BackwardBits bits;
    if (!bits.init(payload, payload + b.litPayload, b.litBits))
        return Status::Invalid;
    {
        u32 s0 = b.litState[0], s1 = b.litState[1], s2 = b.litState[2], s3 = b.litState[3];
        u8* lp = lits.data();
        for (std::size_t i = 0; i < nLitDecoded; i += 4) {
            bits.refill();
            LiteralEntry e = litTable[s0];
            lp[i] = e.symbol;
            s0 = e.delta + u32(bits.pull(e.k));
            e = litTable[s1];
            lp[i + 1] = e.symbol;
            s1 = e.delta + u32(bits.pull(e.k));
            e = litTable[s2];
            lp[i + 2] = e.symbol;
            s2 = e.delta + u32(bits.pull(e.k));
            e = litTable[s3];
            lp[i + 3] = e.symbol;
            s3 = e.delta + u32(bits.pull(e.k));
        }
        if (bits.overrun())
            return Status::Invalid;
    }

    const u8* lmd = payload + b.litPayload;
    if (!bits.init(lmd, lmd + b.lmdPayload, b.lmdBits))
        return Status::Invalid;

    // Literals past nLitDecoded are only ever reached when the output is full.
    return decodeMatches(b, bits, lits.data(), out, o, limit, limited);
}

// ---------------------------------------------------------------------------
// LZVN block decoding

enum class LzvnOp : u8 { SmlD, MedD, LrgD, PreD, SmlM, LrgM, SmlL, LrgL, Nop, Eos, Undef };

constexpr std::array<LzvnOp, 256> kLzvnOps = [] {
    std::array<LzvnOp, 256> t{};
    for (int op = 0; op < 256; ++op) {
        LzvnOp k;
        if (op >= 0xF0)
            k = op == 0xF0 ? LzvnOp::LrgM : LzvnOp::SmlM;
        else if (op >= 0xE0)
            k = op == 0xE0 ? LzvnOp::LrgL : LzvnOp::SmlL;
        else if (op >= 0xD0 || (op >= 0x70 && op < 0x80))
            k = LzvnOp::Undef;
        else if (op >= 0xA0 && op < 0xC0)
            k = LzvnOp::MedD;
        else if ((op & 7) == 7)
            k = LzvnOp::LrgD;
        else if ((op & 7) == 6)
            k = op == 0x06 ? LzvnOp::Eos
                : (op == 0x0E || op == 0x16) ? LzvnOp::Nop
                : op < 0x40 ? LzvnOp::Undef
                : LzvnOp::PreD;
        else
            k = LzvnOp::SmlD;
        t[op] = k;
    }
    return t;
}();

constexpr std::array<u8, 11> kLzvnOpSize = {2, 3, 3, 1, 1, 2, 1, 2, 1, 8, 1};

Status decodeLzvnBlock(const u8* s, std::size_t nPayload, u32 nRaw, Output& out)
{
    const u8* const sEnd = s + nPayload;
    u8* o = out.pos;
    const bool limited = nRaw > std::size_t(out.cap - o);
    u8* const limit = limited ? out.cap : o + nRaw;
    std::size_t dPrev = 0;
    for (;;) {
        // Short steps far from both ends need no bounds checks but the distance's.
        while (sEnd - s >= 32 && limit - o >= 64) {
            const u8 op = *s;
            const LzvnOp kind = kLzvnOps[op];
            std::size_t L, M, D = dPrev;
            if (kind == LzvnOp::SmlD) {
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                D = (std::size_t(op & 7) << 8) | s[1];
                s += 2;
            } else if (kind == LzvnOp::PreD) {
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                s += 1;
            } else if (kind == LzvnOp::MedD) {
                const u16 v = load16(s + 1);
                L = (op >> 3) & 3;
                M = ((std::size_t(op & 7) << 2) | (v & 3)) + 3;
                D = v >> 2;
                s += 3;
            } else if (kind == LzvnOp::LrgD) {
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                D = load16(s + 1);
                s += 3;
            } else if (kind == LzvnOp::SmlL) {
                L = op & 15;
                std::memcpy(o, s + 1, 16);
                o += L;
                s += 1 + L;
                continue;
            } else if (kind == LzvnOp::SmlM) {
                L = 0;
                M = op & 15;
                s += 1;
            } else {
                break;
            }
            std::memcpy(o, s, 4); // L is at most 3 here
            o += L;
            s += L;
            // Also turns down distance 0, which PreD and SmlM give before any match.
            if (D - 1 >= std::size_t(o - out.begin))
                return Status::Invalid;
            matchCopyWild(o, D, M);
            o += M;
            dPrev = D;
        }
        if (s >= sEnd)
            return Status::Invalid;
        const u8 op = *s;
        const LzvnOp kind = kLzvnOps[op];
        const std::size_t opSize = kLzvnOpSize[std::size_t(kind)];
        if (std::size_t(sEnd - s) < opSize)
            return Status::Invalid;
        std::size_t L = 0, M = 0, D = dPrev;
        switch (kind) {
        case LzvnOp::SmlD:
            L = op >> 6;
            M = ((op >> 3) & 7) + 3;
            D = (std::size_t(op & 7) << 8) | s[1];
            break;
        case LzvnOp::MedD: {
            const u16 v = load16(s + 1);
            L = (op >> 3) & 3;
            M = ((std::size_t(op & 7) << 2) | (v & 3)) + 3;
            D = v >> 2;
            break;
        }
        case LzvnOp::LrgD:
            L = op >> 6;
            M = ((op >> 3) & 7) + 3;
            D = load16(s + 1);
            break;
        case LzvnOp::PreD:
            L = op >> 6;
            M = ((op >> 3) & 7) + 3;
            break;
        case LzvnOp::SmlM:
            M = op & 15;
            break;
        case LzvnOp::LrgM:
            M = std::size_t(s[1]) + 16;
            break;
        case LzvnOp::SmlL:
            L = op & 15;
            break;
        case LzvnOp::LrgL:
            L = std::size_t(s[1]) + 16;
            break;
        case LzvnOp::Nop:
            break;
        case LzvnOp::Eos:
            s += opSize;
            out.pos = o;
            if (s != sEnd || limited || o != limit)
                return Status::Invalid;
            return Status::Ok;
        case LzvnOp::Undef:
            return Status::Invalid;
        }
        s += opSize;
        if (std::size_t(sEnd - s) < L)
            return Status::Invalid;
        const u8* lit = s;
        s += L;
        if (L + M + 32 <= std::size_t(limit - o) && std::size_t(sEnd - lit) >= L + 16) [[likely]] {
            wildCopy16(o, lit, L);
            o += L;
            if (M) {
                if (D == 0 || D > std::size_t(o - out.begin))
                    return Status::Invalid;
                matchCopyWild(o, D, M);
                o += M;
                dPrev = D;
            }
            continue;
        }
        const Status st = applyCareful(out, o, limit, limited, lit, L, M, D);
        if (st != Status::Ok) {
            out.pos = o;
            return st;
        }
        if (M)
            dPrev = D;
    }
}

// ---------------------------------------------------------------------------
// Encoder: bit writer and FSE tables

class ForwardBits {
public:
    explicit ForwardBits(u8* p) : p_(p) {}

    inline void push(u64 v, int n)
    {
        accum_ |= v << nbits_;
        nbits_ += n;
    }

    // Writes whole bytes; needs 8 bytes of room at the current position.
    inline void flush()
    {
        store64(p_, accum_);
        const int nbytes = nbits_ >> 3;
        p_ += nbytes;
        accum_ = nbytes == 8 ? 0 : accum_ >> (nbytes * 8);
        nbits_ &= 7;
    }

    // Returns the (non-positive) bit count the decoder starts from.
    int finish()
    {
        const int nbytes = (nbits_ + 7) >> 3;
        store64(p_, accum_);
        p_ += nbytes;
        const int extra = nbits_ - nbytes * 8;
        accum_ = 0;
        nbits_ = 0;
        return extra;
    }

    u8* pos() const { return p_; }

private:
    u8* p_;
    u64 accum_ = 0;
    int nbits_ = 0;
};

struct EncEntry {
    int s0 = 0; // states at or above s0 write k bits, below write k - 1
    int k = 0;
    int delta0 = 0;
    int delta1 = 0;
};

void buildEncoderTable(int nstates, const u16* freq, int nsymbols, EncEntry* table)
{
    const int nclz = std::countl_zero(u32(nstates));
    int offset = 0;
    for (int s = 0; s < nsymbols; ++s) {
        const int f = freq[s];
        table[s] = EncEntry{};
        if (f == 0)
            continue;
        const int k = std::countl_zero(u32(f)) - nclz;
        table[s].s0 = (f << k) - nstates;
        table[s].k = k;
        table[s].delta0 = offset - f + (nstates >> k);
        table[s].delta1 = k > 0 ? offset - f + (nstates >> (k - 1)) : 0;
        offset += f;
    }
}

inline void fseEncode(u32& state, const EncEntry& e, ForwardBits& bits)
{
    // Which side of s0 a state falls on follows the data: a branch on it misses about as often
    // as not, so both choices are made without one.
    const int lo = int(int(state) < e.s0);
    const int nbits = e.k - lo;
    const int delta = e.delta0 + (-lo & (e.delta1 - e.delta0));
    bits.push(state & ((1u << nbits) - 1), nbits);
    state = u32(delta + int(state >> nbits));
}

inline int lSymbol(u32 v)
{
    return v < 16 ? int(v) : v < 20 ? 16 : v < 28 ? 17 : v < 60 ? 18 : 19;
}

inline int mSymbol(u32 v)
{
    return v < 16 ? int(v) : v < 24 ? 16 : v < 56 ? 17 : v < 312 ? 18 : 19;
}

inline int dSymbol(u32 v)
{
    // Symbols come in fours sharing an extra-bit count e, with bases 4 * (2^e - 1).
    const int e = int(std::bit_width(v + 4)) - 3;
    return 4 * e + int((v - 4 * ((1u << e) - 1)) >> e);
}

const std::array<double, kLitStates + 2>& log2Table()
{
    static const auto table = [] {
        std::array<double, kLitStates + 2> t{};
        for (std::size_t i = 1; i < t.size(); ++i)
            t[i] = std::log2(double(i));
        return t;
    }();
    return table;
}

// Scales counts to exactly nstates, each used symbol keeping at least one state,
// then trades single states where that costs the fewest coded bits.
void normalizeFreqs(const u32* counts, int nsymbols, int nstates, u16* freq)
{
    u64 total = 0;
    for (int s = 0; s < nsymbols; ++s)
        total += counts[s];
    std::fill(freq, freq + nsymbols, u16(0));
    if (total == 0)
        return;
    int sum = 0;
    for (int s = 0; s < nsymbols; ++s) {
        if (!counts[s])
            continue;
        const u64 f = (u64(counts[s]) * u64(nstates) + total / 2) / total;
        freq[s] = u16(std::max<u64>(f, 1));
        sum += freq[s];
    }
    const auto& lg = log2Table();
    while (sum > nstates) {
        int best = -1;
        double bestLoss = std::numeric_limits<double>::infinity();
        for (int s = 0; s < nsymbols; ++s) {
            if (freq[s] <= 1)
                continue;
            const double loss = counts[s] * (lg[freq[s]] - lg[freq[s] - 1]);
            if (loss < bestLoss) {
                bestLoss = loss;
                best = s;
            }
        }
        --freq[best];
        --sum;
    }
    while (sum < nstates) {
        int best = -1;
        double bestGain = -1;
        for (int s = 0; s < nsymbols; ++s) {
            if (!counts[s])
                continue;
            const double gain = counts[s] * (lg[freq[s] + 1] - lg[freq[s]]);
            if (gain > bestGain) {
                bestGain = gain;
                best = s;
            }
        }
        ++freq[best];
        ++sum;
    }
}

// Fixed prefix code for the v2 header's frequency table, LSB-first.
inline void freqCode(u32 v, u32& code, int& nbits)
{
    if (v < 2) {
        code = v << 1;
        nbits = 2;
    } else if (v < 4) {
        code = ((v - 2) << 2) | 1;
        nbits = 3;
    } else if (v < 8) {
        code = ((v - 4) << 3) | 3;
        nbits = 5;
    } else if (v < 24) {
        code = ((v - 8) << 4) | 7;
        nbits = 8;
    } else {
        code = ((v - 24) << 4) | 15;
        nbits = 14;
    }
}

void appendRawBlocks(std::vector<u8>& out, const u8* src, std::size_t n)
{
    // n_raw_bytes is 32 bits wide; an empty input still gets one (empty) block.
    constexpr std::size_t kChunk = std::size_t(1) << 30;
    do {
        const std::size_t part = std::min(n, kChunk);
        append32(out, kRawMagic);
        append32(out, u32(part));
        out.insert(out.end(), src, src + part);
        src += part;
        n -= part;
    } while (n);
}

// ---------------------------------------------------------------------------
// LZFSE block writer: collects literal runs and matches, emits "bvx2" blocks.

struct Lmd {
    u32 L;
    u32 M;
    u32 D;
};

class LzfseWriter {
public:
    LzfseWriter(std::vector<u8>& out, const u8* start, std::size_t size) : out_(out), blockStart_(start)
    {
        // Sized to the input: fresh large allocations cost page faults on every call.
        lmds_.reserve(std::min(kMatchesPerBlock, size / 4 + 16));
        literals_.reserve(std::min(kLiteralsPerBlock, size) + 4);
    }

    // A literal run of any length followed by a match of any length.
    void add(const u8* lits, std::size_t L, std::size_t M, u32 D)
    {
        while (L > kMaxL) {
            push(lits, kMaxL, 0, 0);
            lits += kMaxL;
            L -= kMaxL;
        }
        while (M > kMaxM) {
            push(lits, u32(L), kMaxM, D);
            lits += L;
            L = 0;
            M -= kMaxM;
        }
        if (L || M)
            push(lits, u32(L), u32(M), D);
    }

    void finish()
    {
        if (!lmds_.empty())
            flushBlock();
    }

private:
    void push(const u8* lits, u32 L, u32 M, u32 D)
    {
        if (lmds_.size() == kMatchesPerBlock
            || ((literals_.size() + L + 3) & ~std::size_t(3)) > kLiteralsPerBlock)
            flushBlock();
        literals_.insert(literals_.end(), lits, lits + L);
        lmds_.push_back(Lmd{L, M, D});
        blockRaw_ += std::size_t(L) + M;
    }

    void flushBlock();

    std::vector<u8>& out_;
    const u8* blockStart_;
    std::size_t blockRaw_ = 0;
    std::vector<Lmd> lmds_;
    std::vector<u8> literals_;
    std::vector<u32> dValues_;
    std::vector<u8> scratch_;
};

void LzfseWriter::flushBlock()
{
    u32 lCount[kLSymbols] = {}, mCount[kMSymbols] = {}, dCount[kDSymbols] = {};
    u32 litCount[kLitSymbols] = {};

    // Distance 0 means "same as the previous match"; the decoder starts each
    // block without one. Literal-only entries repeat it too (or say 1, which the
    // decoder ignores since nothing is copied).
    dValues_.resize(lmds_.size());
    u32 dPrev = 0;
    for (std::size_t i = 0; i < lmds_.size(); ++i) {
        const Lmd& x = lmds_[i];
        u32 d;
        if (x.M == 0)
            d = dPrev ? 0 : 1;
        else
            d = x.D == dPrev ? 0 : x.D;
        if (d)
            dPrev = d;
        dValues_[i] = d;
        ++lCount[lSymbol(x.L)];
        ++mCount[mSymbol(x.M)];
        ++dCount[dSymbol(d)];
    }
    {
        // Four counters a byte: runs of one byte would otherwise wait on their own increment.
        u32 part[4][kLitSymbols] = {};
        const std::size_t n = literals_.size();
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++part[0][literals_[i]];
            ++part[1][literals_[i + 1]];
            ++part[2][literals_[i + 2]];
            ++part[3][literals_[i + 3]];
        }
        for (; i < n; ++i)
            ++part[0][literals_[i]];
        for (int c = 0; c < kLitSymbols; ++c)
            litCount[c] = part[0][c] + part[1][c] + part[2][c] + part[3][c];
    }
    // Pad to whole groups of four with the cheapest byte.
    if (literals_.size() % 4) {
        const u8 pad = u8(std::max_element(litCount, litCount + kLitSymbols) - litCount);
        while (literals_.size() % 4) {
            literals_.push_back(pad);
            ++litCount[pad];
        }
    }

    u16 freq[kSymbolsTotal];
    u16* lFreq = freq;
    u16* mFreq = lFreq + kLSymbols;
    u16* dFreq = mFreq + kMSymbols;
    u16* litFreq = dFreq + kDSymbols;
    normalizeFreqs(lCount, kLSymbols, kLStates, lFreq);
    normalizeFreqs(mCount, kMSymbols, kMStates, mFreq);
    normalizeFreqs(dCount, kDSymbols, kDStates, dFreq);
    normalizeFreqs(litCount, kLitSymbols, kLitStates, litFreq);

    EncEntry lEnc[kLSymbols], mEnc[kMSymbols], dEnc[kDSymbols], litEnc[kLitSymbols];
    buildEncoderTable(kLStates, lFreq, kLSymbols, lEnc);
    buildEncoderTable(kMStates, mFreq, kMSymbols, mEnc);
    buildEncoderTable(kDStates, dFreq, kDSymbols, dEnc);
    buildEncoderTable(kLitStates, litFreq, kLitSymbols, litEnc);

    const std::size_t nLit = literals_.size();
    const std::size_t nMatches = lmds_.size();
    const std::size_t litCap = nLit * 10 / 8 + 16;
    const std::size_t lmdCap = 8 + nMatches * 8 + 16;
    scratch_.assign(litCap + lmdCap, 0);

    // Literals, last group first, so the decoder reads them in order.
    ForwardBits litBits(scratch_.data());
    u32 ls[4] = {0, 0, 0, 0};
    for (std::size_t i = nLit; i > 0; i -= 4) {
        fseEncode(ls[3], litEnc[literals_[i - 1]], litBits);
        fseEncode(ls[2], litEnc[literals_[i - 2]], litBits);
        fseEncode(ls[1], litEnc[literals_[i - 3]], litBits);
        fseEncode(ls[0], litEnc[literals_[i - 4]], litBits);
        litBits.flush();
    }
    const int litExtra = litBits.finish();
    const std::size_t litPayload = std::size_t(litBits.pos() - scratch_.data());

    // L/M/D triples, last first; within one, D then M then L so L comes out first.
    // Eight zero bytes lead the stream so a decoder may always read 64 bits back.
    u8* lmdStart = scratch_.data() + litCap;
    ForwardBits lmdBits(lmdStart + 8);
    u32 lState = 0, mState = 0, dState = 0;
    for (std::size_t i = nMatches; i-- > 0;) {
        const Lmd& x = lmds_[i];
        const u32 d = dValues_[i];
        const int ds = dSymbol(d);
        lmdBits.push(d - kDBase[ds], kDExtra[ds]);
        fseEncode(dState, dEnc[ds], lmdBits);
        const int ms = mSymbol(x.M);
        lmdBits.push(x.M - kMBase[ms], kMExtra[ms]);
        fseEncode(mState, mEnc[ms], lmdBits);
        const int lsym = lSymbol(x.L);
        lmdBits.push(x.L - kLBase[lsym], kLExtra[lsym]);
        fseEncode(lState, lEnc[lsym], lmdBits);
        lmdBits.flush();
    }
    const int lmdExtra = lmdBits.finish();
    const std::size_t lmdPayload = std::size_t(lmdBits.pos() - lmdStart);

    // Frequency table, prefix coded.
    u8 freqBytes[kSymbolsTotal * 2];
    std::size_t freqSize = 0;
    {
        u64 accum = 0;
        int nbits = 0;
        for (int i = 0; i < kSymbolsTotal; ++i) {
            u32 code;
            int n;
            freqCode(freq[i], code, n);
            accum |= u64(code) << nbits;
            nbits += n;
            while (nbits >= 8) {
                freqBytes[freqSize++] = u8(accum);
                accum >>= 8;
                nbits -= 8;
            }
        }
        if (nbits > 0)
            freqBytes[freqSize++] = u8(accum);
    }
    const std::size_t headerSize = kV2FixedSize + freqSize;
    const std::size_t nRaw = blockRaw_;

    if (headerSize + litPayload + lmdPayload >= nRaw + 8) {
        appendRawBlocks(out_, blockStart_, nRaw);
    } else {
        const u64 v0 = u64(nLit) | (u64(litPayload) << 20) | (u64(nMatches) << 40)
                       | (u64(litExtra + 7) << 60);
        const u64 v1 = u64(ls[0]) | (u64(ls[1]) << 10) | (u64(ls[2]) << 20) | (u64(ls[3]) << 30)
                       | (u64(lmdPayload) << 40) | (u64(lmdExtra + 7) << 60);
        const u64 v2 = u64(headerSize) | (u64(lState) << 32) | (u64(mState) << 42)
                       | (u64(dState) << 52);
        append32(out_, kV2Magic);
        append32(out_, u32(nRaw));
        append64(out_, v0);
        append64(out_, v1);
        append64(out_, v2);
        out_.insert(out_.end(), freqBytes, freqBytes + freqSize);
        out_.insert(out_.end(), scratch_.data(), scratch_.data() + litPayload);
        out_.insert(out_.end(), lmdStart, lmdStart + lmdPayload);
    }

    blockStart_ += nRaw;
    blockRaw_ = 0;
    lmds_.clear();
    literals_.clear();
}

// ---------------------------------------------------------------------------
// LZVN writer

class LzvnWriter {
public:
    explicit LzvnWriter(std::vector<u8>& out) : out_(out) {}

    void add(const u8* lits, std::size_t L, std::size_t M, u32 D)
    {
        if (M == 0) {
            literals(lits, L);
            return;
        }
        // Up to three literals ride along in the match opcode; longer runs go first.
        if (L > 3) {
            literals(lits, L);
            lits += L;
            L = 0;
        }
        const u32 l = u32(L);
        std::size_t first; // match bytes covered by the first opcode
        if (D == dPrev_ && l == 0) {
            first = 0;
        } else if (D == dPrev_) {
            first = std::min<std::size_t>(M, 10 - 2 * l);
            out_.push_back(u8((l << 6) | ((first - 3) << 3) | 6));
        } else if (D < 1536) {
            first = std::min<std::size_t>(M, 10 - 2 * l);
            out_.push_back(u8((l << 6) | ((first - 3) << 3) | (D >> 8)));
            out_.push_back(u8(D));
        } else if (D < 16384) {
            first = std::min<std::size_t>(M, 34);
            const u32 v = (D << 2) | ((first - 3) & 3);
            out_.push_back(u8(0xA0 | (l << 3) | ((first - 3) >> 2)));
            out_.push_back(u8(v));
            out_.push_back(u8(v >> 8));
        } else {
            first = std::min<std::size_t>(M, 10 - 2 * l);
            out_.push_back(u8((l << 6) | ((first - 3) << 3) | 7));
            out_.push_back(u8(D));
            out_.push_back(u8(D >> 8));
        }
        out_.insert(out_.end(), lits, lits + L);
        dPrev_ = D;
        for (std::size_t rest = M - first; rest > 0;) {
            if (rest >= 16) {
                const std::size_t x = std::min<std::size_t>(rest, 271);
                out_.push_back(0xF0);
                out_.push_back(u8(x - 16));
                rest -= x;
            } else {
                out_.push_back(u8(0xF0 | rest));
                rest = 0;
            }
        }
    }

    void finish()
    {
        out_.push_back(0x06);
        out_.insert(out_.end(), 7, u8(0));
    }

private:
    void literals(const u8* p, std::size_t L)
    {
        while (L > 0) {
            std::size_t x;
            if (L >= 16) {
                x = std::min<std::size_t>(L, 271);
                out_.push_back(0xE0);
                out_.push_back(u8(x - 16));
            } else {
                x = L;
                out_.push_back(u8(0xE0 | x));
            }
            out_.insert(out_.end(), p, p + x);
            p += x;
            L -= x;
        }
    }

    std::vector<u8>& out_;
    u32 dPrev_ = 0;
};

// ---------------------------------------------------------------------------
// Match finder: a bucketed hash table whose slots also keep each position's first
// four bytes, so most candidates are turned down without touching the input.

struct Match {
    u32 len = 0;
    u32 dist = 0;
};

// A finder configuration has: Ways (slots per bucket), HashBits, MaxDist, NiceLen
// (take a match this long without looking further), LazyLen (matches this long
// skip the lazy step), Hash5 (bucket by 5 bytes: fewer short candidates on big
// inputs), InsertLimit (inside longer matches only both ends are inserted) and
// SkipShift (a literal run of 2^SkipShift bytes starts stepping over positions).

template <typename P>
class BucketFinder {
    static constexpr int Ways = P::Ways;

public:
    BucketFinder(const u8* data, std::size_t size)
        : data_(data), size_(size), bits_(std::clamp(int(std::bit_width(size)) - 3, 8, P::HashBits)),
          buckets_(new Bucket[std::size_t(1) << bits_])
    {
        // An empty slot's position lies past any input, so its distance never fits.
        std::memset(buckets_.get(), 0xFF, sizeof(Bucket) << bits_);
    }

    u32 matchLength(std::size_t a, std::size_t b, std::size_t maxLen) const
    {
        std::size_t i = 0;
        while (i + 8 <= maxLen) {
            const u64 x = load64(data_ + a + i) ^ load64(data_ + b + i);
            if (x)
                return u32(i + (std::countr_zero(x) >> 3));
            i += 8;
        }
        while (i < maxLen && data_[a + i] == data_[b + i])
            ++i;
        return u32(i);
    }

    void insert(std::size_t pos) { push(bucket(pos), u32(pos), load32(data_ + pos)); }

    // Best match at pos by the caller's gain(len, dist, isRep), len 0 if none pays;
    // pos is inserted on the way.
    template <typename Gain>
    [[gnu::always_inline]] Match findInsert(std::size_t pos, u32 rep, Gain&& gain)
    {
        Match best;
        const std::size_t maxLen = std::min<std::size_t>(size_ - pos, 1u << 20);
        const u32 first4 = load32(data_ + pos);
        int bestGain = 0;
        if (rep && rep <= pos && rep <= P::MaxDist && load32(data_ + pos - rep) == first4) {
            const u32 len = 4 + matchLength(pos + 4, pos - rep + 4, maxLen - 4);
            bestGain = gain(len, rep, true);
            best = Match{len, rep};
        }
        Bucket& b = bucket(pos);
        if (best.len < P::NiceLen) {
            for (int w = 0; w < Ways; ++w) {
                const u64 slot = b.slot[w];
                if (u32(slot >> 32) != first4)
                    continue;
                const std::size_t dist = pos - std::size_t(u32(slot));
                if (dist - 1 >= P::MaxDist)
                    continue;
                const std::size_t cand = pos - dist;
                if (best.len >= maxLen || data_[cand + best.len] != data_[pos + best.len])
                    continue;
                const u32 len = 4 + matchLength(pos + 4, cand + 4, maxLen - 4);
                const int g = gain(len, u32(dist), u32(dist) == rep);
                if (g > bestGain) {
                    bestGain = g;
                    best = Match{len, u32(dist)};
                    if (len >= P::NiceLen)
                        break;
                }
            }
        }
        push(b, u32(pos), first4);
        return best;
    }

private:
    // A slot holds a position in its low half and that position's first four bytes above.
    struct Bucket {
        u64 slot[Ways];
    };

    // Newest first: a near candidate is cheaper to code.
    static void push(Bucket& b, u32 pos, u32 value)
    {
        for (int w = Ways - 1; w > 0; --w)
            b.slot[w] = b.slot[w - 1];
        b.slot[0] = u64(pos) | (u64(value) << 32);
    }

    Bucket& bucket(std::size_t pos) const
    {
        u32 h;
        if (P::Hash5 && pos + 8 <= size_)
            h = u32(((load64(data_ + pos) << 24) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
        else
            h = (load32(data_ + pos) * 2654435761u) >> (32 - bits_);
        return buckets_[h];
    }

    const u8* data_;
    std::size_t size_;
    int bits_;
    std::unique_ptr<Bucket[]> buckets_;
};

template <typename P, typename Sink, typename Gain>
void lazyParse(const u8* data, std::size_t size, Sink& sink, Gain gain)
{
    BucketFinder<P> finder(data, size);
    std::size_t i = 0;
    std::size_t lit = 0;
    u32 rep = 0;
    while (i + 4 <= size) {
        Match m = finder.findInsert(i, rep, gain);
        if (!m.len) {
            // Long runs without a match are likely incompressible: look less often.
            i += 1 + ((i - lit) >> P::SkipShift);
            continue;
        }
        int g = gain(m.len, m.dist, m.dist == rep);
        std::size_t j = i + 1; // first position not yet in the table
        // One step of lazy evaluation: a literal now may buy a better match next.
        while (m.len < P::LazyLen && i + 5 <= size) {
            const Match m2 = finder.findInsert(i + 1, rep, gain);
            j = i + 2;
            if (!m2.len)
                break;
            const int g2 = gain(m2.len, m2.dist, m2.dist == rep);
            if (g2 <= g)
                break;
            ++i;
            m = m2;
            g = g2;
        }
        // The rest of the match goes in, only both ends of a long one: a later match
        // rarely starts in the middle of a long repeat, and long repeats stay cheap.
        const std::size_t end = std::min(i + m.len, size - 3);
        const std::size_t half = std::size_t(P::InsertLimit) / 2;
        if (end > j + 2 * half) {
            for (const std::size_t stop = j + half; j < stop; ++j)
                finder.insert(j);
            j = end - half;
        }
        for (; j < end; ++j)
            finder.insert(j);
        while (i > lit && i > m.dist && data[i - 1] == data[i - 1 - m.dist]) {
            --i;
            ++m.len;
        }
        sink.add(data + lit, i - lit, m.len, m.dist);
        rep = m.dist;
        i += m.len;
        lit = i;
    }
    if (lit < size)
        sink.add(data + lit, size - lit, 0, 0);
}

// Rough coded cost, in bits, of one LZFSE match versus literals.
struct LzfseGain {
    int operator()(u32 len, u32 dist, bool rep) const
    {
        const int distBits = rep ? 2 : 3 + int(std::bit_width(dist));
        return int(len) * 6 - (10 + distBits);
    }
};

// Same in bytes*8 for LZVN opcodes.
struct LzvnGain {
    int operator()(u32 len, u32 dist, bool rep) const
    {
        const int opBytes = rep ? 1 : dist < 1536 ? 2 : 3;
        const int extra = len > 10 ? 1 : 0;
        return 8 * (int(len) - opBytes - extra);
    }
};

// Blocks under 4 KiB: a small table searched wide.
struct LzvnFinder {
    static constexpr int Ways = 8;
    static constexpr int HashBits = 11;
    static constexpr u32 MaxDist = 65535;
    static constexpr u32 NiceLen = 64;
    static constexpr u32 LazyLen = 8;
    static constexpr bool Hash5 = false;
    static constexpr int InsertLimit = 1 << 20;
    static constexpr int SkipShift = 31;
};

// Four candidates a position, no lazy step past 32 bytes: the encoder stays within
// a few times a copy's speed and still writes smaller streams than the reference.
struct LzfseFinder {
    static constexpr int Ways = 4;
    static constexpr int HashBits = 14;
    static constexpr u32 MaxDist = kMaxD;
    static constexpr u32 NiceLen = 256;
    static constexpr u32 LazyLen = 32;
    static constexpr bool Hash5 = true;
    static constexpr int InsertLimit = 16;
    static constexpr int SkipShift = 6;
};

std::vector<u8> encodeLzvnPayload(const u8* src, std::size_t n)
{
    std::vector<u8> payload;
    payload.reserve(n + 16);
    LzvnWriter writer(payload);
    lazyParse<LzvnFinder>(src, n, writer, LzvnGain{});
    writer.finish();
    return payload;
}

} // namespace

// ---------------------------------------------------------------------------

DecodeResult decode(const std::uint8_t* src, std::size_t srcSize, std::uint8_t* dst,
                    std::size_t dstCapacity)
{
    Output out{dst, dst, dst + dstCapacity};
    auto result = [&](DecodeStatus s) { return DecodeResult{s, std::size_t(out.pos - out.begin)}; };
    if (!src || (!dst && dstCapacity))
        return result(DecodeStatus::Invalid);
    const u8* p = src;
    const u8* const end = src + srcSize;
    std::vector<u8> lits;
    for (;;) {
        if (end - p < 4)
            return result(DecodeStatus::Invalid);
        Status st = Status::Ok;
        switch (load32(p)) {
        case kEndMagic:
            p += 4;
            return result(p == end ? DecodeStatus::Ok : DecodeStatus::Invalid);
        case kRawMagic: {
            if (end - p < 8)
                return result(DecodeStatus::Invalid);
            const u32 n = load32(p + 4);
            p += 8;
            if (n > std::size_t(end - p))
                return result(DecodeStatus::Invalid);
            const std::size_t room = std::size_t(out.cap - out.pos);
            if (n > room) {
                if (room)
                    std::memcpy(out.pos, p, room);
                out.pos += room;
                return result(DecodeStatus::DestinationFull);
            }
            if (n)
                std::memcpy(out.pos, p, n);
            out.pos += n;
            p += n;
            break;
        }
        case kLzvnMagic: {
            if (std::size_t(end - p) < kLzvnHeaderSize)
                return result(DecodeStatus::Invalid);
            const u32 nRaw = load32(p + 4);
            const u32 nPayload = load32(p + 8);
            p += kLzvnHeaderSize;
            if (nPayload > std::size_t(end - p))
                return result(DecodeStatus::Invalid);
            st = decodeLzvnBlock(p, nPayload, nRaw, out);
            p += nPayload;
            break;
        }
        case kV1Magic:
        case kV2Magic: {
            LzfseBlock block;
            const std::size_t avail = std::size_t(end - p);
            const bool ok = load32(p) == kV2Magic ? parseV2Header(p, avail, block)
                                                  : parseV1Header(p, avail, block);
            if (!ok)
                return result(DecodeStatus::Invalid);
            const u8* payload = p + block.headerSize;
            const u64 payloadSize = u64(block.litPayload) + block.lmdPayload;
            if (payloadSize > u64(end - payload))
                return result(DecodeStatus::Invalid);
            st = decodeLzfseBlock(block, payload, out, lits);
            p = payload + payloadSize;
            break;
        }
        default:
            return result(DecodeStatus::Invalid);
        }
        if (st == Status::Full)
            return result(DecodeStatus::DestinationFull);
        if (st == Status::Invalid)
            return result(DecodeStatus::Invalid);
    }
}

std::vector<std::uint8_t> encode(const std::uint8_t* src, std::size_t srcSize)
{
    std::vector<u8> out;
    if (!src)
        srcSize = 0;
    if (srcSize >= 8 && srcSize < 4096) {
        const std::vector<u8> payload = encodeLzvnPayload(src, srcSize);
        // The LZVN header is 4 bytes longer than a stored one.
        if (payload.size() + 4 < srcSize) {
            out.reserve(kLzvnHeaderSize + payload.size() + 4);
            append32(out, kLzvnMagic);
            append32(out, u32(srcSize));
            append32(out, u32(payload.size()));
            out.insert(out.end(), payload.begin(), payload.end());
            append32(out, kEndMagic);
            return out;
        }
    } else if (srcSize >= 4096) {
        out.reserve(srcSize / 2 + 1024);
        LzfseWriter writer(out, src, srcSize);
        // Chains hold 32-bit positions, so very large inputs are parsed in
        // independent segments; blocks still flow across them.
        constexpr std::size_t kSegment = std::size_t(1) << 30;
        for (std::size_t at = 0; at < srcSize; at += kSegment)
            lazyParse<LzfseFinder>(src + at, std::min(kSegment, srcSize - at), writer, LzfseGain{});
        writer.finish();
        append32(out, kEndMagic);
        const std::size_t rawSize = srcSize + 8 * (srcSize / (std::size_t(1) << 30) + 1) + 4;
        if (out.size() < rawSize)
            return out;
        out.clear();
    }
    // Stored blocks: 8 header bytes for each 1 GiB chunk, the bytes, the end mark; one allocation.
    out.reserve(srcSize + 8 * (srcSize / (std::size_t(1) << 30) + 1) + 4);
    appendRawBlocks(out, src, srcSize);
    append32(out, kEndMagic);
    return out;
}

} // namespace lzfse
