// zlib stream inflation. Pure: shared by inflateZlib and the archive reader.
//
// Two decoders give the same answers. libdeflate, loaded at run time by its
// soname where it is installed, decodes a whole stream in one call at about
// twice zlib's speed; it answers only for streams that zlib's own rules
// accept (core/deflate_check.h) and that it decodes completely, checksum
// included. Everything else (a stream cut short, whose prefix is the result,
// every failure, a machine without libdeflate, a build made with
// VESKKIT_LIBDEFLATE=OFF) is decoded by zlib.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/heap_bytes.h"

namespace vk {

enum class InflatePath {
  Fastest,  // libdeflate where it can answer, else zlib
  Zlib,     // zlib alone: for comparing the two in tests
};

// The most that `compressed` bytes of zlib stream can inflate to.
size_t inflate_max_output(size_t compressed);

// Whether libdeflate was found (always false in a build without it).
bool libdeflate_loaded();

// Decodes one zlib stream from the start of `bytes`. A stream cut short gives
// what was decoded so far; bytes after the stream are ignored. Failures are
// "inflate: corrupt deflate stream" and "inflate: out of memory" (also for an
// output of more than `max_bytes` bytes, refused before it is grown past
// them). `size_guess`, when not 0, is where the output room starts (an
// archive entry's recorded size); a wrong guess changes nothing but speed.
// The output peaks near its own size plus one growth step.
std::expected<HeapBytes, std::string> inflate_to_heap(std::span<const uint8_t> bytes, size_t size_guess = 0,
                                                      InflatePath path = InflatePath::Fastest,
                                                      uint64_t max_bytes = kNoByteLimit);

// Decodes into `out` when the stream's result is exactly out.size() bytes:
// true then, and `out` holds them. False for every other stream (longer,
// shorter, cut short, failing): `out` is then scrap and inflate_to_heap
// gives the answer.
bool inflate_into(std::span<const uint8_t> bytes, std::span<uint8_t> out, InflatePath path = InflatePath::Fastest);

}  // namespace vk
