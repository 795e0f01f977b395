// LZFSE decode/encode throughput per reference vector, with our compressed size
// next to the reference encoder's (ratio = ours / reference; below 1 is smaller).

#include "model/Lzfse.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef ZUDEV_TESTDATA_DIR
#define ZUDEV_TESTDATA_DIR "/work/shared/testdata"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Vector {
    std::string name;
    Bytes text;
    Bytes stream;
};

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void sizeCounters(benchmark::State& state, const Vector& v, std::size_t ours)
{
    state.counters["ours_bytes"] = double(ours);
    state.counters["ref_bytes"] = double(v.stream.size());
    state.counters["ratio"] = double(ours) / double(v.stream.size());
}

void decodeReference(benchmark::State& state, const Vector* v)
{
    Bytes out(v->text.size());
    for (auto _ : state) {
        const auto r = lzfse::decode(v->stream.data(), v->stream.size(), out.data(), out.size());
        if (r.status != lzfse::DecodeStatus::Ok) {
            state.SkipWithError("reference stream did not decode");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v->text.size()));
}

void decodeOurs(benchmark::State& state, const Vector* v)
{
    const Bytes encoded = lzfse::encode(v->text.data(), v->text.size());
    Bytes out(v->text.size());
    for (auto _ : state) {
        const auto r = lzfse::decode(encoded.data(), encoded.size(), out.data(), out.size());
        if (r.status != lzfse::DecodeStatus::Ok) {
            state.SkipWithError("our stream did not decode");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v->text.size()));
    sizeCounters(state, *v, encoded.size());
}

void encode(benchmark::State& state, const Vector* v)
{
    std::size_t size = 0;
    for (auto _ : state) {
        const Bytes encoded = lzfse::encode(v->text.data(), v->text.size());
        size = encoded.size();
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v->text.size()));
    sizeCounters(state, *v, size);
}

const bool registered = [] {
    static std::vector<std::unique_ptr<Vector>> vectors;
    for (const char* name : {"tiny", "short", "lzvn-range", "just-over-4k", "code-70k", "noisy-200k", "prose-1m"}) {
        const std::string base = std::string(ZUDEV_TESTDATA_DIR) + "/lzfse/" + name;
        auto v = std::make_unique<Vector>(Vector{name, readFile(base + ".txt"), readFile(base + ".lzfse")});
        if (v->text.empty() || v->stream.empty())
            continue;
        const Vector* p = v.get();
        vectors.push_back(std::move(v));
        benchmark::RegisterBenchmark(("LzfseDecodeReference/" + p->name).c_str(), decodeReference, p);
        benchmark::RegisterBenchmark(("LzfseDecodeOurs/" + p->name).c_str(), decodeOurs, p);
        benchmark::RegisterBenchmark(("LzfseEncode/" + p->name).c_str(), encode, p);
    }
    return true;
}();

} // namespace
