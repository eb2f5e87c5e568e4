// Whether zlib's inflate would take a zlib stream from its header to its end
// marker. A fast decoder that is more lenient than zlib in a few corners
// (code sets zlib calls incomplete or too large, the reserved length and
// distance codes) may only answer for streams that pass this check.
#pragma once

#include <cstdint>
#include <span>

namespace vk {

// True when `in` starts with a zlib stream that inflate with a 32 KiB window
// decodes without an error up to and including its four check bytes, all
// within `in`: the header (32 KiB window, no preset dictionary), every
// block's layout and code sets, and every symbol. Distances and the
// checksum are not checked: they depend on the output. False also for
// streams zlib would take but that this check does not vouch for (a header
// declaring a smaller window).
bool zlib_stream_is_conforming(std::span<const uint8_t> in);

}  // namespace vk
