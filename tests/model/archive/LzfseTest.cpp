/*
 * Tests the LZFSE decoder against reference streams, hand-written LZVN blocks and damaged input,
 * and the encoder by decoding its output again. Reference vectors are pairs of plain text and
 * compressed stream, loaded once into a shared cache; tests that alter a stream work on a copy.
 * Most checks go through decodeInto(), which gives the decoder a buffer of a chosen capacity and
 * trims it to the size reported. Block headers are read and patched with the little-endian
 * helpers, whose offsets follow the block layouts, so a change to a vector or a hand-written
 * stream can invalidate the offsets and deltas in the corruption table.
 */
#include "model/archive/Lzfse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using lzfse::DecodeStatus;

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is the reference encoder's output for the text, so decoding one must give the other
// byte for byte.
struct Vector {
    std::string name;
    Bytes text;
    Bytes stream;
};

// Each name needs both a .txt and a .lzfse file in the test data folder. The list drives the
// presence check in SetUp() as well as the parameterised tests.
const std::vector<std::string> kVectorNames = {"tiny",       "short",      "lzvn-range", "just-over-4k",
                                               "code-70k",   "noisy-200k", "prose-1m"};

std::string vectorBase(const std::string& name)
{
    return std::string(ZUDEV_TESTDATA_DIR) + "/lzfse/" + name;
}

const Vector& vec(const std::string& name)
{
    // Loaded on first use and kept for the whole run. Map nodes do not move on insertion, so a
    // reference returned earlier stays valid while further vectors are loaded.
    static std::map<std::string, Vector> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        const std::string base = vectorBase(name);
        it = cache.emplace(name, Vector{name, readFile(base + ".txt"), readFile(base + ".lzfse")}).first;
    }
    return it->second;
}

// Every suite that reads the vectors checks first that they are there: an empty vector would
// otherwise be indexed and cut as if it were a stream.
class LzfseData : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string& name : kVectorNames) {
            const Vector& v = vec(name);
            // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test goes on
            // to compute size() - 1 or an offset on an empty vector.
            ASSERT_FALSE(v.text.empty()) << "missing or empty test vector " << vectorBase(name) << ".txt";
            ASSERT_FALSE(v.stream.empty()) << "missing or empty test vector " << vectorBase(name) << ".lzfse";
        }
    }
};

struct Decoded {
    DecodeStatus status;
    Bytes out;
};

Decoded decodeInto(const Bytes& stream, std::size_t capacity)
{
    Bytes out(capacity);
    const auto r = lzfse::decode(stream.data(), stream.size(), out.data(), out.size());
    // The reported size is applied even if it exceeds the capacity; the buffer would then grow,
    // which is what lets a caller detect a wrong report by checking out.size().
    out.resize(r.size);
    return {r.status, out};
}

std::string magicOf(const Bytes& stream, std::size_t at = 0)
{
    // Fewer than four remaining bytes give an empty string, so loops that walk from block to block
    // stop at the end of the data instead of reading past it.
    return stream.size() >= at + 4 ? std::string(stream.begin() + at, stream.begin() + at + 4) : "";
}

// Reads little-endian whatever the host's byte order, taking the highest byte first and shifting
// it up. There is no bounds check: at + 4 must not exceed the size.
std::uint32_t get32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

std::uint64_t get64(const Bytes& b, std::size_t at)
{
    return get32(b, at) | (std::uint64_t(get32(b, at + 4)) << 32);
}

void put64(Bytes& b, std::size_t at, std::uint64_t v)
{
    put32(b, at, std::uint32_t(v));
    put32(b, at + 4, std::uint32_t(v >> 32));
}

// Adds `delta` to the `width`-bit field at `offset` of the 64-bit word at `at`.
void bumpField(Bytes& b, std::size_t at, int offset, int width, std::int64_t delta)
{
    const std::uint64_t word = get64(b, at);
    const std::uint64_t mask = ((std::uint64_t(1) << width) - 1) << offset;
    // A negative delta wraps as unsigned, and the mask on the next line keeps only the field's own
    // bits. The result is the field modulo 2^width, and neighbouring fields in the word are
    // untouched.
    const std::uint64_t field = ((word & mask) >> offset) + std::uint64_t(delta);
    put64(b, at, (word & ~mask) | ((field << offset) & mask));
}

// Rewrites every "bvx2" block of a stream with the equivalent uncompressed "bvx1"
// header, so the v1 path is checked against streams the reference encoder wrote.
Bytes toV1(const Bytes& v2)
{
    Bytes out;
    std::size_t at = 0;
    while (magicOf(v2, at) == "bvx2") {
        // Extracts a bit field from one of the three packed 64-bit words that start 8 bytes into
        // the block. Width must stay below 64 for the mask to be right.
        auto field = [&](int word, int offset, int width) {
            return std::uint32_t((get64(v2, at + 8 + 8 * word) >> offset) & ((std::uint64_t(1) << width) - 1));
        };
        const std::uint32_t headerSize = field(2, 0, 32);
        const std::uint32_t litPayload = field(0, 20, 20);
        const std::uint32_t lmdPayload = field(1, 40, 20);
        std::vector<std::uint16_t> freq;
        std::uint32_t accum = 0;
        int nbits = 0;
        // The variable-length frequency table starts after the 32 fixed header bytes and runs to
        // headerSize.
        std::size_t p = at + 32;
        // 360 frequencies: 20 for L, 20 for M, 64 for D and 256 for literals, in that order.
        while (freq.size() < 360) {
            // Refilling only at 24 bits or fewer keeps the added byte inside the 32-bit
            // accumulator. While header bytes last, at least 25 bits are then ready, more than the
            // longest code of 14.
            while (nbits <= 24 && p < at + headerSize) {
                accum |= std::uint32_t(v2[p++]) << nbits;
                nbits += 8;
            }
            // The low four bits determine the code's length. For example, bits 0101 index entry 5,
            // a 3-bit code, whose value is 2 + 1 = 3. The lengths 2, 3, 5, 8 and 14 cover the
            // values 0-1, 2-3, 4-7, 8-23 and 24-1047.
            static const int kLen[] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
            const int n = kLen[accum & 15];
            std::uint32_t value = n == 2 ? (accum >> 1) & 1
                                  : n == 3 ? 2 + ((accum >> 2) & 1)
                                  : n == 5 ? 4 + ((accum >> 3) & 3)
                                  : n == 8 ? 8 + ((accum >> 4) & 15)
                                           : 24 + ((accum >> 4) & 1023);
            freq.push_back(std::uint16_t(value));
            accum >>= n;
            nbits -= n;
        }
        // The v1 header has fixed-width fields: 50 bytes, then 360 two-byte frequencies, which
        // makes 770, and two bytes of padding to reach 772.
        Bytes h(772, 0);
        std::memcpy(h.data(), "bvx1", 4);
        put32(h, 4, get32(v2, at + 4));
        put32(h, 8, litPayload + lmdPayload);
        put32(h, 12, field(0, 0, 20));
        put32(h, 16, field(0, 40, 20));
        put32(h, 20, litPayload);
        put32(h, 24, lmdPayload);
        // The v2 header stores this bit count plus 7 in three bits, while v1 holds the signed
        // value itself. A stored 5 becomes -2, written as 0xFFFFFFFE.
        put32(h, 28, std::uint32_t(int(field(0, 60, 3)) - 7));
        for (int i = 0; i < 4; ++i) {
            h[32 + 2 * i] = std::uint8_t(field(1, 10 * i, 10));
            h[33 + 2 * i] = std::uint8_t(field(1, 10 * i, 10) >> 8);
        }
        put32(h, 40, std::uint32_t(int(field(1, 60, 3)) - 7));
        // The L, M and D start states sit at bits 32, 42 and 52 of the third word, above the
        // 32-bit header size.
        for (int i = 0; i < 3; ++i) {
            h[44 + 2 * i] = std::uint8_t(field(2, 32 + 10 * i, 10));
            h[45 + 2 * i] = std::uint8_t(field(2, 32 + 10 * i, 10) >> 8);
        }
        for (int i = 0; i < 360; ++i) {
            h[50 + 2 * i] = std::uint8_t(freq[i]);
            h[51 + 2 * i] = std::uint8_t(freq[i] >> 8);
        }
        out.insert(out.end(), h.begin(), h.end());
        // Only the header changes form. The entropy-coded literals and matches are the same bytes
        // in both versions, so they are copied as they are.
        const auto payload = v2.begin() + std::ptrdiff_t(at + headerSize);
        out.insert(out.end(), payload, payload + litPayload + lmdPayload);
        at += headerSize + litPayload + lmdPayload;
    }
    // Whatever follows the last consecutive v2 block, normally the end marker, is kept verbatim.
    out.insert(out.end(), v2.begin() + std::ptrdiff_t(at), v2.end());
    return out;
}

Bytes randomBytes(std::size_t n, std::uint32_t seed)
{
    // The standard fixes the output of mt19937 for a given seed, so these inputs are the same on
    // every run and platform.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b)
        c = std::uint8_t(rng());
    return b;
}

// Text-like data: words from a small vocabulary, so it compresses like prose.
Bytes wordSoup(std::size_t n, std::uint32_t seed)
{
    static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "café ", "naïve ", "世界 ",
                                   "return ", "if ", "else ", "fichier ", "message "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = kWords[rng() % std::size(kWords)];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    // The last word is cut to reach exactly n bytes, possibly inside a multi-byte character. That
    // is harmless because the codec works on bytes, not text.
    b.resize(n);
    return b;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and names must be
// unique. Spelling out the signs keeps "v2 raw size +1" and "v2 raw size -1" apart, as
// v2_raw_size_plus1 and v2_raw_size_minus1.
std::string testName(const std::string& what)
{
    std::string n;
    for (char c : what)
        n += c == '+' ? std::string("plus") : c == '-' ? std::string("minus")
             : std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string("_");
    return n;
}

// ---------------------------------------------------------------------------

class LzfseVectors : public LzfseData, public ::testing::WithParamInterface<std::string> {};

TEST_P(LzfseVectors, ReferenceStreamDecodesExactly)
{
    const Vector& v = vec(GetParam());
    const Decoded d = decodeInto(v.stream, v.text.size());
    EXPECT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_TRUE(d.out == v.text);
}

TEST_P(LzfseVectors, OurStreamRoundTrips)
{
    const Vector& v = vec(GetParam());
    const Bytes encoded = lzfse::encode(v.text.data(), v.text.size());
    const Decoded d = decodeInto(encoded, v.text.size());
    EXPECT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_TRUE(d.out == v.text);
}

TEST_P(LzfseVectors, OneByteShortIsDestinationFullWithExactPrefix)
{
    const Vector& v = vec(GetParam());
    const Decoded d = decodeInto(v.stream, v.text.size() - 1);
    EXPECT_EQ(d.status, DecodeStatus::DestinationFull);
    // Must be fatal: the comparison below walks d.out and reads as many bytes from the text.
    ASSERT_EQ(d.out.size(), v.text.size() - 1);
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), v.text.begin()));
}

TEST_P(LzfseVectors, NothingWrittenPastTheReportedSize)
{
    const Vector& v = vec(GetParam());
    // The decoder is told about the 64 spare bytes, so it is allowed to use them. The fill value
    // shows whether a wide copy spilled beyond the size it reports.
    Bytes out(v.text.size() + 64, 0xAA);
    const auto r = lzfse::decode(v.stream.data(), v.stream.size(), out.data(), out.size());
    ASSERT_EQ(r.status, DecodeStatus::Ok);
    EXPECT_EQ(r.size, v.text.size());
    EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(r.size), out.end(), [](auto c) { return c == 0xAA; }));
}

TEST_P(LzfseVectors, EveryTruncationIsRejected)
{
    const Vector& v = vec(GetParam());
    // Every cut for small streams, a spread of cuts plus both ends for large ones.
    const std::size_t stride = std::max<std::size_t>(1, v.stream.size() / 300);
    // Streams under 600 bytes have a stride of 1 and are cut at every position. With 30,000 bytes
    // the stride is 100 between the ends. The full length is excluded, since that stream is valid.
    for (std::size_t cut = 0; cut < v.stream.size(); cut += (cut < 64 || v.stream.size() - cut < 64) ? 1 : stride) {
        const Bytes prefix(v.stream.begin(), v.stream.begin() + std::ptrdiff_t(cut));
        EXPECT_NE(decodeInto(prefix, v.text.size()).status, DecodeStatus::Ok) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, LzfseVectors, ::testing::ValuesIn(kVectorNames),
                         [](const auto& info) {
                             // Only the dash is replaced here, so a vector name with other
                             // punctuation would produce an invalid test name.
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

using LzfseDecode = LzfseData;

TEST_F(LzfseDecode, ReferenceBlocksUseTheExpectedBlockKinds)
{
    // Guards the coverage of the other tests: stored, LZVN and v2 blocks are each reached only as
    // long as these vectors really begin with them.
    EXPECT_EQ(magicOf(vec("tiny").stream), "bvx-");
    EXPECT_EQ(magicOf(vec("lzvn-range").stream), "bvxn");
    EXPECT_EQ(magicOf(vec("prose-1m").stream), "bvx2");
}

TEST_F(LzfseDecode, UncompressedV1HeadersDecodeLikeV2)
{
    for (const char* name : {"just-over-4k", "noisy-200k", "prose-1m"}) {
        const Vector& v = vec(name);
        const Bytes v1 = toV1(v.stream);
        // toV1() passes a stream through unchanged if it does not begin with a v2 block, and the
        // test would then say nothing about v1.
        ASSERT_EQ(magicOf(v1), "bvx1");
        const Decoded d = decodeInto(v1, v.text.size());
        EXPECT_EQ(d.status, DecodeStatus::Ok) << name;
        EXPECT_TRUE(d.out == v.text) << name;
    }
}

TEST_F(LzfseDecode, MixedBlockKindsInOneStream)
{
    // Blocks of every kind back to back; each one's matches stay within its own output.
    Bytes stream, expected;
    for (const char* name : {"tiny", "lzvn-range", "just-over-4k", "short"}) {
        const Vector& v = vec(name);
        // Leaves out each stream's four-byte end marker. Decoding has to continue into the next
        // block, and a single marker is added after the last one.
        stream.insert(stream.end(), v.stream.begin(), v.stream.end() - 4);
        expected.insert(expected.end(), v.text.begin(), v.text.end());
    }
    const Bytes v1 = toV1(vec("just-over-4k").stream);
    stream.insert(stream.end(), v1.begin(), v1.end() - 4);
    expected.insert(expected.end(), vec("just-over-4k").text.begin(), vec("just-over-4k").text.end());
    stream.insert(stream.end(), {'b', 'v', 'x', '$'});
    const Decoded d = decodeInto(stream, expected.size());
    EXPECT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_TRUE(d.out == expected);
}

TEST_F(LzfseDecode, HandWrittenLzvnOverlappingMatch)
{
    // One literal 'a', then a 3-byte match at distance 1: the copy must run byte by byte.
    const Bytes stream = {'b', 'v', 'x', 'n', 4, 0, 0, 0, 12, 0, 0, 0, 0xE1, 'a', 0x00, 0x01,
                          0x06, 0, 0, 0, 0, 0, 0, 0, 'b', 'v', 'x', '$'};
    const Decoded d = decodeInto(stream, 16);
    EXPECT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "aaaa");
}

// 15 literals, a match at distance 15, five more 15-byte matches, padding and the end
// marker: the first match sits far enough from both ends to take the unchecked path.
Bytes lzvnFarFromTheEnds()
{
    // Opcode 0xEF announces 15 literals, the letters a to o that follow.
    Bytes payload = {0xEF};
    for (char c = 'a'; c <= 'o'; ++c)
        payload.push_back(std::uint8_t(c));
    // The pair 0x00, 15 copies 3 bytes from distance 15, and each 0xFF copies 15 more at the same
    // distance. Together with the literals that is 15 + 3 + 5 * 15 = 93 bytes, the raw size
    // declared below.
    payload.insert(payload.end(), {0x00, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // 0x0E is a no-op. Twenty of them put distance between the matches and the end of the input
    // without producing output.
    payload.insert(payload.end(), 20, 0x0E);
    payload.insert(payload.end(), {0x06, 0, 0, 0, 0, 0, 0, 0});
    Bytes stream = {'b', 'v', 'x', 'n'};
    const std::uint32_t raw = 93, size = std::uint32_t(payload.size());
    for (std::uint32_t v : {raw, size})
        for (int i = 0; i < 4; ++i)
            stream.push_back(std::uint8_t(v >> (8 * i)));
    stream.insert(stream.end(), payload.begin(), payload.end());
    stream.insert(stream.end(), {'b', 'v', 'x', '$'});
    return stream;
}

TEST_F(LzfseDecode, HandWrittenLzvnFarFromTheEnds)
{
    const Decoded d = decodeInto(lzvnFarFromTheEnds(), 1 << 16);
    EXPECT_EQ(d.status, DecodeStatus::Ok);
    // Every match has distance 15, so the output is the 15 letters repeated: six full rounds and
    // three letters more.
    std::string expected;
    while (expected.size() < 93)
        expected += "abcdefghijklmno";
    expected.resize(93);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), expected);
}

TEST_F(LzfseDecode, EmptyStreamAndZeroCapacity)
{
    const Bytes endOnly = {'b', 'v', 'x', '$'};
    // A null destination is acceptable when there is nothing to write.
    EXPECT_EQ(lzfse::decode(endOnly.data(), endOnly.size(), nullptr, 0).status, DecodeStatus::Ok);
    const Vector& v = vec("short");
    // Here there is output but no room for it. The decoder must report a full destination before
    // touching the null pointer.
    const auto r = lzfse::decode(v.stream.data(), v.stream.size(), nullptr, 0);
    EXPECT_EQ(r.status, DecodeStatus::DestinationFull);
    EXPECT_EQ(r.size, 0u);
}

struct Hostile {
    const char* what;
    const char* base; // vector name, "" or "lzvn-far" for a hand-written LZVN stream
    // Edits the stream in place, with offsets that hold only for the given base. Besides the
    // values above, base can be "v1", which stands for just-over-4k rewritten by toV1(). Some
    // deltas also depend on the vector's contents: the L state case adds 1, which leaves the
    // 64-state table only if the state was 63.
    std::function<void(Bytes&)> corrupt;
};

// Offsets inside a single-block v2 stream: packed words at 8, 16, 24.
const std::vector<Hostile> kHostile = {
    {"empty input", "tiny", [](Bytes& b) { b.clear(); }},
    {"bad first magic", "just-over-4k", [](Bytes& b) { b[3] = 'z'; }},
    {"bad end magic", "just-over-4k", [](Bytes& b) { b[b.size() - 1] = '%'; }},
    {"missing end block", "short", [](Bytes& b) { b.erase(b.end() - 4, b.end()); }},
    {"trailing garbage", "just-over-4k", [](Bytes& b) { b.push_back(0); }},
    {"second end block", "tiny", [](Bytes& b) { b.insert(b.end(), {'b', 'v', 'x', '$'}); }},
    {"stored size past input", "short", [](Bytes& b) { put32(b, 4, get32(b, 4) + 5); }},
    {"stored size short", "short", [](Bytes& b) { put32(b, 4, get32(b, 4) - 1); }},
    {"v2 raw size +1", "just-over-4k", [](Bytes& b) { put32(b, 4, get32(b, 4) + 1); }},
    {"v2 raw size -1", "just-over-4k", [](Bytes& b) { put32(b, 4, get32(b, 4) - 1); }},
    {"v2 literal count +4", "just-over-4k", [](Bytes& b) { bumpField(b, 8, 0, 20, 4); }},
    {"v2 literal count -4", "just-over-4k", [](Bytes& b) { bumpField(b, 8, 0, 20, -4); }},
    {"v2 literal payload +1", "just-over-4k", [](Bytes& b) { bumpField(b, 8, 20, 20, 1); }},
    {"v2 literal payload -1", "just-over-4k", [](Bytes& b) { bumpField(b, 8, 20, 20, -1); }},
    {"v2 match count +1", "just-over-4k", [](Bytes& b) { bumpField(b, 8, 40, 20, 1); }},
    {"v2 match count -1", "just-over-4k", [](Bytes& b) { bumpField(b, 8, 40, 20, -1); }},
    {"v2 match payload huge", "just-over-4k", [](Bytes& b) { bumpField(b, 16, 40, 20, 0x80000); }},
    {"v2 match payload -1", "just-over-4k", [](Bytes& b) { bumpField(b, 16, 40, 20, -1); }},
    {"v2 header size +1", "just-over-4k", [](Bytes& b) { bumpField(b, 24, 0, 32, 1); }},
    {"v2 header size -1", "just-over-4k", [](Bytes& b) { bumpField(b, 24, 0, 32, -1); }},
    {"v2 header size below fixed part", "just-over-4k", [](Bytes& b) { bumpField(b, 24, 0, 32, -150); }},
    {"v2 header size past input", "just-over-4k", [](Bytes& b) { bumpField(b, 24, 0, 32, 1 << 20); }},
    {"v2 D state past its table", "just-over-4k", [](Bytes& b) { bumpField(b, 24, 52, 10, 256 + 3 - 25); }},
    {"v2 L state past its table", "just-over-4k", [](Bytes& b) { bumpField(b, 24, 32, 10, 64 - 63); }},
    {"v1 literal state past its table", "v1", [](Bytes& b) { b[32] = 0x00, b[33] = 0x04; }},
    {"v1 M state past its table", "v1", [](Bytes& b) { b[46] = 64, b[47] = 0; }},
    {"v1 literal bits positive", "v1", [](Bytes& b) { put32(b, 28, 1); }},
    {"v1 match bits below -7", "v1", [](Bytes& b) { put32(b, 40, std::uint32_t(-8)); }},
    {"v1 payload total wrong", "v1", [](Bytes& b) { put32(b, 8, get32(b, 8) + 1); }},
    {"v1 L frequencies overflow", "v1", [](Bytes& b) { b[51] = 1; }},
    {"v1 literal count huge", "v1", [](Bytes& b) { put32(b, 12, 0x7FFFFFFF); }},
    {"v1 header cut short", "v1", [](Bytes& b) { b.erase(b.begin() + 700, b.end()); }},
    {"lzvn raw size +1", "lzvn-range", [](Bytes& b) { put32(b, 4, get32(b, 4) + 1); }},
    {"lzvn raw size -1", "lzvn-range", [](Bytes& b) { put32(b, 4, get32(b, 4) - 1); }},
    {"lzvn payload +1", "lzvn-range", [](Bytes& b) { put32(b, 8, get32(b, 8) + 1); }},
    {"lzvn payload -1", "lzvn-range", [](Bytes& b) { put32(b, 8, get32(b, 8) - 1); }},
    {"lzvn undefined opcode", "lzvn-range", [](Bytes& b) { b[12] = 0x70; }},
    {"lzvn match before output start", "", [](Bytes& b) { b[15] = 0x02; }},
    {"lzvn repeat distance with none yet", "", [](Bytes& b) { b[12] = 0x46; }},
    {"lzvn end marker cut", "", [](Bytes& b) { put32(b, 8, 10); b.erase(b.begin() + 22, b.begin() + 24); }},
    {"lzvn match one past the output far from the ends", "lzvn-far", [](Bytes& b) { b[29] = 16; }},
    {"lzvn distance zero far from the ends", "lzvn-far", [](Bytes& b) { b[29] = 0; }},
    {"lzvn repeat distance with none yet far from the ends", "lzvn-far", [](Bytes& b) { b[28] = 0x46; }},
};

class LzfseHostile : public LzfseData, public ::testing::WithParamInterface<Hostile> {};

TEST_P(LzfseHostile, IsRejectedWithoutCrashing)
{
    const Hostile& h = GetParam();
    Bytes stream;
    std::size_t capacity = 1 << 16;
    if (std::string(h.base) == "lzvn-far") {
        stream = lzvnFarFromTheEnds();
    } else if (std::string(h.base).empty()) {
        // Offsets used by the corruptions: first opcode at 12, its literal at 13, the match at 14
        // with its distance at 15, and the end marker from 16 to 23. Setting byte 15 to 2 asks for
        // distance 2 when only one byte has been produced.
        stream = {'b', 'v', 'x', 'n', 4, 0, 0, 0, 12, 0, 0, 0, 0xE1, 'a', 0x00, 0x01,
                  0x06, 0, 0, 0, 0, 0, 0, 0, 'b', 'v', 'x', '$'};
    } else if (std::string(h.base) == "v1") {
        stream = toV1(vec("just-over-4k").stream);
        capacity = vec("just-over-4k").text.size();
    } else {
        stream = vec(h.base).stream;
        capacity = vec(h.base).text.size();
    }
    // Acts on this test's own copy, so the cached vector stays intact for later tests.
    h.corrupt(stream);
    // Exact capacity for the original text: a wrong size must not pass as "full".
    EXPECT_EQ(decodeInto(stream, capacity).status, DecodeStatus::Invalid) << h.what;
    // With room to spare, a size that is too large can no longer be stopped by the capacity, so
    // the decoder has to notice the inconsistency itself.
    EXPECT_NE(decodeInto(stream, capacity + 4096).status, DecodeStatus::Ok) << h.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, LzfseHostile, ::testing::ValuesIn(kHostile), [](const auto& info) {
    return testName(info.param.what);
});

TEST_F(LzfseDecode, RandomCorruptionNeverEscapesTheBuffers)
{
    // Byte flips anywhere; the status may be anything but memory stays in bounds
    // (run under sanitizers to make this bite).
    std::mt19937 rng(7);
    // The fixed seed makes a failing iteration repeatable. These three vectors lead into both the
    // LZVN and the v2 decoding paths.
    for (const char* name : {"lzvn-range", "just-over-4k", "code-70k"}) {
        const Vector& v = vec(name);
        for (int i = 0; i < 400; ++i) {
            Bytes s = v.stream;
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f)
                s[rng() % s.size()] ^= std::uint8_t(1 + rng() % 255);
            // Half of the runs use the exact text size and the rest any capacity from 0 up to it,
            // so corruption also meets buffers that fill up midway.
            const std::size_t cap = rng() % 2 ? v.text.size() : rng() % (v.text.size() + 1);
            const Decoded d = decodeInto(s, cap);
            EXPECT_LE(d.out.size(), cap);
        }
    }
}

// ---------------------------------------------------------------------------

struct RoundTrip {
    const char* what;
    Bytes input;
    // Magic of the block the encoder is expected to start with. It pins the choice of format: text
    // of 4095 bytes goes to LZVN and of 4096 to v2, while tiny or random input is stored.
    const char* firstBlock;
};

std::vector<RoundTrip> roundTrips()
{
    // 3 MiB of words with 300,000 random bytes laid over them from the 1 MiB mark, so compressible
    // data lies on both sides of the noise.
    Bytes mixed = wordSoup(3 << 20, 3);
    const Bytes noise = randomBytes(300000, 4);
    std::copy(noise.begin(), noise.end(), mixed.begin() + (1 << 20)); // incompressible stretch mid-stream
    return {
        {"empty", {}, "bvx-"},
        {"one byte", {'x'}, "bvx-"},
        {"seven bytes", Bytes(7, 'a'), "bvx-"},
        {"eight bytes", Bytes(8, 'a'), "bvx-"}, // LZVN's end marker alone costs 8
        {"text 4095", wordSoup(4095, 1), "bvxn"},
        {"text 4096", wordSoup(4096, 1), "bvx2"},
        {"text 4097", wordSoup(4097, 1), "bvx2"},
        {"zeros 4095", Bytes(4095, 0), "bvxn"},
        {"zeros 1 MB", Bytes(1 << 20, 0), "bvx2"},
        {"period 3 pattern", [] { Bytes b(100000); for (std::size_t i = 0; i < b.size(); ++i) b[i] = "xyz"[i % 3]; return b; }(), "bvx2"},
        {"random 100", randomBytes(100, 1), "bvx-"},
        {"random 4097", randomBytes(4097, 2), "bvx-"},
        {"random 1 MB", randomBytes(1 << 20, 3), "bvx-"},
        {"text with random middle 3 MB", mixed, "bvx2"},
    };
}

class LzfseRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LzfseRoundTrip, DecodesBackToInput)
{
    const RoundTrip& rt = GetParam();
    const Bytes encoded = lzfse::encode(rt.input.data(), rt.input.size());
    EXPECT_EQ(magicOf(encoded), rt.firstBlock);
    EXPECT_EQ(magicOf(encoded, encoded.size() - 4), "bvx$");
    // A stored block costs 8 bytes of header and the end marker 4, so 12 is the overhead of not
    // compressing at all. The encoder must never do worse than that.
    EXPECT_LE(encoded.size(), rt.input.size() + 12);
    const Decoded d = decodeInto(encoded, rt.input.size());
    EXPECT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_TRUE(d.out == rt.input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LzfseRoundTrip, ::testing::ValuesIn(roundTrips()), [](const auto& info) {
    return testName(info.param.what);
});

using LzfseEncode = LzfseData;

TEST_F(LzfseEncode, TensOfMegabytesSpanManyBlocks)
{
    // 24 MB of prose with a tweak per copy: long-range matches across blocks.
    const Bytes& prose = vec("prose-1m").text;
    Bytes input;
    for (int i = 0; i < 20; ++i) {
        input.insert(input.end(), prose.begin(), prose.end());
        // Flips one bit at a different distance from the end in each copy, 997 bytes further back
        // each time. The copies are therefore nearly identical but not exact repeats.
        input[input.size() - 1 - std::size_t(i) * 997] ^= 0x20;
    }
    const Bytes encoded = lzfse::encode(input.data(), input.size());
    std::size_t blocks = 0;
    for (std::size_t at = 0; magicOf(encoded, at) == "bvx2";) {
        ++blocks;
        const std::uint64_t v0 = get64(encoded, at + 8), v1 = get64(encoded, at + 16), v2 = get64(encoded, at + 24);
        // A block's length is its header size plus its literal and match payloads, taken from the
        // packed words. The walk ends at the first magic that is not "bvx2", which includes the
        // end marker.
        at += (v2 & 0xFFFFFFFF) + ((v0 >> 20) & 0xFFFFF) + ((v1 >> 40) & 0xFFFFF);
    }
    // The input is 20 copies of the prose, so the count shows that blocks are smaller than one
    // copy on average and that matches have to work across their boundaries.
    EXPECT_GT(blocks, 20u);
    const Decoded d = decodeInto(encoded, input.size());
    EXPECT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_TRUE(d.out == input);
}

TEST_F(LzfseEncode, SizeWithinTenPercentOfReference)
{
    for (const char* name : {"lzvn-range", "just-over-4k", "code-70k", "noisy-200k", "prose-1m"}) {
        const Vector& v = vec(name);
        const Bytes encoded = lzfse::encode(v.text.data(), v.text.size());
        // Compares size only, since correct decoding is covered elsewhere. A reference stream of
        // 1000 bytes allows ours up to 1100.
        EXPECT_LE(double(encoded.size()), 1.10 * double(v.stream.size()))
            << name << ": ours " << encoded.size() << " vs reference " << v.stream.size();
    }
}

} // namespace
