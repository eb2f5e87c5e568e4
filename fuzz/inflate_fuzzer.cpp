// libFuzzer target for zlib inflation. Build with -DVESKKIT_FUZZ=ON (clang);
// any crash or trap is a finding. On every input the fast path (libdeflate
// where it is installed) and the zlib path must agree exactly: the same
// bytes, the same prefix of a stream cut short, the same failure. Where the
// stream declares a 32 KiB window both must also agree with a plain zlib
// loop, and memory of the result's size must take the same bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/deflate_check.h"
#include "core/inflate.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same(const vk::HeapBytes& a, const vk::HeapBytes& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// zlib in 64 KiB steps: the prefix decoded when the input runs out, or
// nothing for a failure.
bool reference(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  bool ok = true;
  for (;;) {
    const size_t at = out.size();
    out.resize(at + 65536);
    zs.next_out = out.data() + at;
    zs.avail_out = 65536;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(at + 65536 - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      ok = false;
      break;
    }
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  auto fast = vk::inflate_to_heap(in, 0, vk::InflatePath::Fastest);
  auto slow = vk::inflate_to_heap(in, 0, vk::InflatePath::Zlib);
  check(fast.has_value() == slow.has_value());
  if (!fast) {
    check(fast.error() == slow.error());
    return 0;
  }
  check(same(*fast, *slow));

  // A size guess changes nothing.
  auto guessed = vk::inflate_to_heap(in, 1 + fast->size() / 2, vk::InflatePath::Fastest);
  check(guessed && same(*guessed, *fast));

  if (size >= 2 && (data[0] >> 4) == 7) {
    std::vector<uint8_t> ref;
    check(reference(in, ref));
    check(ref.size() == slow->size() && (ref.empty() || std::memcmp(ref.data(), slow->data(), ref.size()) == 0));
  }

  // Memory of the result's size is filled only with the result, on both paths.
  for (vk::InflatePath path : {vk::InflatePath::Fastest, vk::InflatePath::Zlib}) {
    std::vector<uint8_t> room(fast->size());
    if (vk::inflate_into(in, room, path)) {
      check(room.empty() || std::memcmp(room.data(), fast->data(), room.size()) == 0);
    }
    std::vector<uint8_t> longer(fast->size() + 1);
    check(!vk::inflate_into(in, longer, path));
  }
  return 0;
}
