// LZFSE decode/encode throughput per reference vector and for a 10 MiB text, with
// our compressed size next to the reference encoder's (ratio = ours / reference;
// below 1 is smaller). Each figure carries a memcpy of the same input timed in the
// same benchmark (floor_MBps, x_floor = time / memcpy time), so figures from a busy
// or a different machine stay comparable.
//
// Configured with a reference liblzfse (cmake -DZUDEV_LZFSE_REFERENCE=/path/liblzfse.a),
// each row also times that library on the same work, in rounds alternating with ours
// (ref_MBps beside ours_MBps, vs_ref = our speed / its speed), and text-10m gets the
// library's stream to decode.

#include "model/archive/Lzfse.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef ZUDEV_LZFSE_REFERENCE
extern "C" {
// These declarations must match the linked library exactly, since C linkage doesn't let the linker
// check parameter types.
std::size_t lzfse_encode_scratch_size(void);
std::size_t lzfse_encode_buffer(std::uint8_t* dst, std::size_t dstSize, const std::uint8_t* src,
                                std::size_t srcSize, void* scratch);
std::size_t lzfse_decode_scratch_size(void);
std::size_t lzfse_decode_buffer(std::uint8_t* dst, std::size_t dstSize, const std::uint8_t* src,
                                std::size_t srcSize, void* scratch);
}
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// One input and the reference encoder's stream for it. An empty stream means there is none, which
// drops the size ratio and the row that decodes it. Benchmarks hold pointers to these objects, so
// they must live until the last one has run.
struct Vector {
    std::string name;
    Bytes text;
    Bytes stream;
};

// A file that can't be opened gives an empty buffer, not an error; the registration below checks
// for that.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void sizeCounters(benchmark::State& state, const Vector& v, std::size_t ours)
{
    state.counters["ours_bytes"] = double(ours);
    // Without a reference size there is nothing to compare, and the ratio would divide by zero.
    if (v.stream.empty())
        return;
    state.counters["ref_bytes"] = double(v.stream.size());
    state.counters["ratio"] = double(ours) / double(v.stream.size());
}

// Best of a few rounds of memcpy over the input, against the benchmark's mean time.
void floorCounters(benchmark::State& state, const Vector& v, double secondsPerIteration)
{
    Bytes copy(v.text.size());
    // Copies about 16 MiB per round so that short inputs are still measurable, within 4 to 4,096
    // repetitions. A 1 MiB text gets 15, a 10 MiB text the minimum of 4. The + 1 avoids a division
    // by zero.
    const int reps = int(std::clamp<std::size_t>((std::size_t(1) << 24) / (v.text.size() + 1), 4, 4096));
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) {
            std::memcpy(copy.data(), v.text.data(), v.text.size());
            // Together with the next line, keeps the compiler from dropping copies whose result
            // nobody reads.
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps);
    }
    state.counters["floor_MBps"] = double(v.text.size()) / best / 1e6;
    // A mean of 2 ms against a copy of 0.1 ms gives 20.
    state.counters["x_floor"] = secondsPerIteration / best;
}

// Mean wall time per iteration since t0. Call it right after the loop, since any work in between
// would be counted; the minimum of 1 guards against a division by zero.
double secondsPer(const std::chrono::steady_clock::time_point& t0, benchmark::State& state)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
           / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

#ifdef ZUDEV_LZFSE_REFERENCE
// Holds the library's work buffers, allocated once at the sizes it asks for, so the timed calls
// don't pay for them. Both are overwritten by each call, so one instance can't serve two threads
// at once.
struct Reference {
    std::vector<std::uint8_t> encodeScratch = std::vector<std::uint8_t>(lzfse_encode_scratch_size());
    std::vector<std::uint8_t> decodeScratch = std::vector<std::uint8_t>(lzfse_decode_scratch_size());

    Bytes encode(const Bytes& text)
    {
        // Leaves room for input that doesn't compress: 8,000 bytes get 8,000 + 1,000 + 1,024 =
        // 10,024. The resize below then trims the buffer to the length the library reports.
        Bytes out(text.size() + text.size() / 8 + 1024);
        out.resize(lzfse_encode_buffer(out.data(), out.size(), text.data(), text.size(), encodeScratch.data()));
        return out;
    }

    // `out` must already have the size of the decoded text. It isn't resized; the caller compares
    // the returned length instead.
    std::size_t decode(const Bytes& stream, Bytes& out)
    {
        return lzfse_decode_buffer(out.data(), out.size(), stream.data(), stream.size(), decodeScratch.data());
    }
};

Reference& reference()
{
    // Built on first use, which matters because the registration at the end of the file can call
    // this during static initialization.
    static Reference r;
    return r;
}

// Best time per call of ours and of the reference, measured in alternating rounds so
// that a change of load or clock touches both alike.
template <typename Ours, typename Ref>
void referenceCounters(benchmark::State& state, std::size_t bytes, Ours&& ours, Ref&& ref)
{
    // About 8 MiB of input per round and codec, within 2 to 2,048 calls: a 1 MiB text gets 7, a 10
    // MiB text 2.
    const int reps = int(std::clamp<std::size_t>((std::size_t(1) << 23) / (bytes + 1), 2, 2048));
    // Times one round of `reps` calls and keeps the lowest average per call seen so far, which
    // leaves out rounds slowed by other load.
    auto best = [&](auto& fn, double& sofar) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i)
            fn();
        sofar = std::min(sofar, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps);
    };
    double oursBest = 1e9, refBest = 1e9;
    for (int round = 0; round < 7; ++round) {
        best(ours, oursBest);
        best(ref, refBest);
    }
    state.counters["ours_MBps"] = double(bytes) / oursBest / 1e6;
    state.counters["ref_MBps"] = double(bytes) / refBest / 1e6;
    // Times are inverted to compare speeds: 4 ms for the reference against 2 ms for ours gives 2,
    // twice as fast.
    state.counters["vs_ref"] = refBest / oursBest;
}
#endif

// Prose-like text: words of prose-1m drawn in a fixed pseudo-random order.
Bytes tenMebibyteText(const Bytes& prose)
{
    // Half-open ranges of offsets into `prose`, each including the separator that follows the
    // word. "ab cd" gives (0, 3) and (3, 5).
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= prose.size(); ++i) {
        // The end of the text counts as a separator, so the last word is kept too. It is tested
        // first to avoid reading past the end.
        if (i == prose.size() || prose[i] == ' ' || prose[i] == '\n') {
            if (i > start)
                words.emplace_back(start, i + (i < prose.size() ? 1 : 0));
            start = i + 1;
        }
    }
    Bytes out;
    // Text without a word would make the remainder below divide by zero.
    if (words.empty())
        return out;
    constexpr std::size_t kSize = std::size_t(10) << 20;
    // The last word may run past kSize; the margin usually spares a reallocation, and the resize
    // at the end cuts the excess, even inside a word.
    out.reserve(kSize + 64);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    while (out.size() < kSize) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // Picks by the high bits, because the low bits of such a generator repeat after short
        // periods. The fixed seed gives the same text on each run.
        const auto& w = words[(x >> 33) % words.size()];
        out.insert(out.end(), prose.begin() + std::ptrdiff_t(w.first), prose.begin() + std::ptrdiff_t(w.second));
    }
    out.resize(kSize);
    return out;
}

// Times our decoder on the reference encoder's stream. With the library linked, its decoder then
// runs on that same stream, so the two differ only in the code that decodes.
void decodeReference(benchmark::State& state, const Vector* v)
{
    // Allocated once and reused, to keep allocation out of the timed loop.
    Bytes out(v->text.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto r = lzfse::decode(v->stream.data(), v->stream.size(), out.data(), out.size());
        if (r.status != lzfse::DecodeStatus::Ok) {
            state.SkipWithError("reference stream did not decode");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double seconds = secondsPer(t0, state);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v->text.size()));
    // Runs after the loop, where the benchmark's own timer has stopped, so the copies don't count
    // in its time.
    floorCounters(state, *v, seconds);
#ifdef ZUDEV_LZFSE_REFERENCE
    // An untimed trial decode: referenceCounters() ignores what the calls return, so a failure has
    // to be caught before it.
    if (reference().decode(v->stream, out) != v->text.size()) {
        state.SkipWithError("the reference library did not decode its stream");
        return;
    }
    referenceCounters(
        state, v->text.size(),
        [&] {
            lzfse::decode(v->stream.data(), v->stream.size(), out.data(), out.size());
            benchmark::ClobberMemory();
        },
        [&] {
            reference().decode(v->stream, out);
            benchmark::ClobberMemory();
        });
#endif
}

// Times our decoder on our own encoder's output. The text is encoded once before the clock starts,
// and the size of that result feeds the comparison with the reference stream.
void decodeOurs(benchmark::State& state, const Vector* v)
{
    const Bytes encoded = lzfse::encode(v->text.data(), v->text.size());
    Bytes out(v->text.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto r = lzfse::decode(encoded.data(), encoded.size(), out.data(), out.size());
        if (r.status != lzfse::DecodeStatus::Ok) {
            state.SkipWithError("our stream did not decode");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double seconds = secondsPer(t0, state);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v->text.size()));
    sizeCounters(state, *v, encoded.size());
    floorCounters(state, *v, seconds);
#ifdef ZUDEV_LZFSE_REFERENCE
    // The reference decoding its own stream: each codec's round trip.
    referenceCounters(
        state, v->text.size(),
        [&] {
            lzfse::decode(encoded.data(), encoded.size(), out.data(), out.size());
            benchmark::ClobberMemory();
        },
        [&] {
            reference().decode(v->stream, out);
            benchmark::ClobberMemory();
        });
#endif
}

void encode(benchmark::State& state, const Vector* v)
{
    std::size_t size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each iteration produces a new buffer, so its allocation is part of the time.
        // Reference::encode() allocates its output per call as well, which keeps the comparison
        // even.
        const Bytes encoded = lzfse::encode(v->text.data(), v->text.size());
        size = encoded.size();
        benchmark::DoNotOptimize(encoded.data());
    }
    const double seconds = secondsPer(t0, state);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v->text.size()));
    sizeCounters(state, *v, size);
    floorCounters(state, *v, seconds);
#ifdef ZUDEV_LZFSE_REFERENCE
    referenceCounters(
        state, v->text.size(),
        [&] {
            const Bytes encoded = lzfse::encode(v->text.data(), v->text.size());
            benchmark::DoNotOptimize(encoded.data());
        },
        [&] {
            const Bytes encoded = reference().encode(v->text);
            benchmark::DoNotOptimize(encoded.data());
        });
#endif
}

// Registers the benchmarks as a side effect of initializing this constant, because their names and
// inputs depend on files read at run time.
const bool registered = [] {
    // Static, so the inputs outlive this function, and held by pointer, so their addresses stay
    // the same when the list grows.
    static std::vector<std::unique_ptr<Vector>> vectors;
    for (const char* name : {"tiny", "short", "lzvn-range", "just-over-4k", "code-70k", "noisy-200k", "prose-1m"}) {
        const std::string base = std::string(ZUDEV_TESTDATA_DIR) + "/lzfse/" + name;
        auto v = std::make_unique<Vector>(Vector{name, readFile(base + ".txt"), readFile(base + ".lzfse")});
        // An unusable pair is reported and left out, and the remaining ones still run.
        if (v->text.empty() || v->stream.empty()) {
            std::fprintf(stderr, "missing or empty test vector %s.txt/.lzfse\n", base.c_str());
            continue;
        }
        const Vector* p = v.get();
        vectors.push_back(std::move(v));
        benchmark::RegisterBenchmark(("LzfseDecodeReference/" + p->name).c_str(), decodeReference, p);
        benchmark::RegisterBenchmark(("LzfseDecodeOurs/" + p->name).c_str(), decodeOurs, p);
        benchmark::RegisterBenchmark(("LzfseEncode/" + p->name).c_str(), encode, p);
    }
    // No stored reference stream for this one: the reference library writes it when
    // there is one, otherwise its figures are speed only.
    const auto prose = std::find_if(vectors.begin(), vectors.end(), [](const auto& v) { return v->name == "prose-1m"; });
    // The 10 MiB text is drawn from the words of prose-1m, so it is left out when that input
    // didn't load.
    if (prose != vectors.end()) {
        auto big = std::make_unique<Vector>(Vector{"text-10m", tenMebibyteText((*prose)->text), {}});
#ifdef ZUDEV_LZFSE_REFERENCE
        big->stream = reference().encode(big->text);
#endif
        const Vector* p = big.get();
        // May reallocate the list and invalidate `prose`, which must not be used after this. `p`
        // stays valid because the object itself doesn't move.
        vectors.push_back(std::move(big));
        if (!p->stream.empty())
            benchmark::RegisterBenchmark("LzfseDecodeReference/text-10m", decodeReference, p);
        benchmark::RegisterBenchmark("LzfseDecodeOurs/text-10m", decodeOurs, p);
        benchmark::RegisterBenchmark("LzfseEncode/text-10m", encode, p);
    }
    return true;
}();

} // namespace
