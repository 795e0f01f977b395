#pragma once

// LZFSE stream codec: "bvx-" stored, "bvxn" LZVN, "bvx1"/"bvx2" LZFSE blocks,
// ended by "bvx$". Standard C++ only so it can be fuzzed and benchmarked alone.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzfse {

enum class DecodeStatus { Ok, DestinationFull, Invalid };

struct DecodeResult {
    DecodeStatus status;
    std::size_t size; // bytes written to dst
};

// Decodes a whole stream (one or more blocks, ended by "bvx$") into dst.
// Ok: the end-of-stream block was reached, nothing follows it and everything fit.
// DestinationFull: the output would exceed dstCapacity; dst holds the first
// dstCapacity bytes. Invalid: malformed, truncated, out of bounds or followed by
// trailing bytes. Never touches dst past the reported size on Ok.
DecodeResult decode(const std::uint8_t* src, std::size_t srcSize, std::uint8_t* dst,
                    std::size_t dstCapacity);

// One-shot buffer encoder: stored block under 8 bytes, LZVN under 4096 bytes,
// LZFSE blocks above; falls back to stored blocks when compression does not pay.
std::vector<std::uint8_t> encode(const std::uint8_t* src, std::size_t srcSize);

} // namespace lzfse
