// libFuzzer target for the effect round-trip check: its verdict must be the
// comparison of the input with its re-encoding, computed here on its own
// (ok, sizeBytes, firstDiffByte, all three), and a re-encoding must be a fixed
// point: its own verdict is ok, and one more byte after it (which the reader
// ignores and the writer drops) gives the verdict of a longer input whose
// common part is equal: not ok, firstDiffByte 0.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parsers/vfx/vfx.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

vk::RoundtripResult expected_verdict(std::span<const uint8_t> in, const std::vector<uint8_t>* out) {
  vk::RoundtripResult r{false, static_cast<uint32_t>(in.size()), 0};
  if (!out) return r;
  size_t common = std::min(in.size(), out->size());
  for (size_t i = 0; i < common; ++i) {
    if (in[i] != (*out)[i]) {
      r.first_diff_byte = static_cast<int32_t>(i);
      return r;
    }
  }
  if (in.size() == out->size()) {
    r.ok = true;
    r.first_diff_byte = -1;
  }
  return r;
}

bool same(const vk::RoundtripResult& a, const vk::RoundtripResult& b) {
  return a.ok == b.ok && a.size_bytes == b.size_bytes && a.first_diff_byte == b.first_diff_byte;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const vk::RoundtripResult verdict = vk::vfx::verify_vfx_entry_roundtrip(input);
  auto entry = vk::vfx::read_vfx_entry(input);
  std::vector<uint8_t> written;
  if (entry) {
    auto w = vk::vfx::write_vfx_entry(*entry);
    check(w.has_value());
    written = std::move(*w);
  }
  check(same(verdict, expected_verdict(input, entry ? &written : nullptr)));
  if (!entry) return 0;

  check(same(vk::vfx::verify_vfx_entry_roundtrip(written), expected_verdict(written, &written)));
  std::vector<uint8_t> longer = written;
  longer.push_back(size ? data[0] : 0);
  vk::RoundtripResult tail = vk::vfx::verify_vfx_entry_roundtrip(longer);
  check(!tail.ok && tail.size_bytes == longer.size() && tail.first_diff_byte == 0);
  return 0;
}
