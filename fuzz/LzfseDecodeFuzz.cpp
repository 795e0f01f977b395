// libFuzzer target for the LZFSE codec.
//
// The whole input is decoded as a stream (so .lzfse files make good seeds), once
// into a roomy buffer and once into a buffer whose size comes from the first two
// input bytes; the two results must agree. The input is also round-tripped
// through encode + decode.

#include "../src/model/archive/Lzfse.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kRoomy = std::size_t(1) << 21;

} // namespace

// Names the broken expectation before aborting, so a crash report says which one.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using lzfse::DecodeStatus;

    // Exact-size heap buffers so the sanitizer sees any write past capacity; the
    // roomy one is kept across runs, allocating it each time would dominate.
    static const std::unique_ptr<std::uint8_t[]> roomy(new std::uint8_t[kRoomy]);
    const lzfse::DecodeResult full = lzfse::decode(data, size, roomy.get(), kRoomy);
    FUZZ_CHECK(full.size <= kRoomy);
    FUZZ_CHECK(full.status != DecodeStatus::DestinationFull || full.size == kRoomy);

    if (size >= 2) {
        const std::size_t cap = (std::size_t(data[0]) | (std::size_t(data[1]) << 8)) * 16 % kRoomy;
        std::unique_ptr<std::uint8_t[]> small(new std::uint8_t[cap ? cap : 1]);
        const lzfse::DecodeResult part = lzfse::decode(data, size, small.get(), cap);
        FUZZ_CHECK(part.size <= cap);
        if (full.status == DecodeStatus::Ok) {
            // A valid stream either fits, or fills the buffer with its exact prefix.
            if (full.size <= cap) {
                FUZZ_CHECK(part.status == DecodeStatus::Ok && part.size == full.size);
            } else {
                FUZZ_CHECK(part.status == DecodeStatus::DestinationFull && part.size == cap);
            }
            FUZZ_CHECK(part.size == 0 || std::memcmp(small.get(), roomy.get(), part.size) == 0);
        } else if (full.status == DecodeStatus::DestinationFull) {
            FUZZ_CHECK(part.status == DecodeStatus::DestinationFull);
        }
    }

    const std::vector<std::uint8_t> encoded = lzfse::encode(data, size);
    FUZZ_CHECK(encoded.size() <= size + 12 + 8 * (size >> 30));
    std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[size ? size : 1]);
    const lzfse::DecodeResult rt = lzfse::decode(encoded.data(), encoded.size(), back.get(), size);
    FUZZ_CHECK(rt.status == DecodeStatus::Ok && rt.size == size);
    FUZZ_CHECK(size == 0 || std::memcmp(back.get(), data, size) == 0);
    return 0;
}
