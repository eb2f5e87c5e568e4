// Feeds arbitrary bytes to the effect reader and checks that what it accepts
// survives the writer: the written bytes read back, and writing that record
// again gives the same bytes (the record model is a fixed point after one
// re-encoding, whatever signed zeros or signalling NaNs the input held).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "parsers/vfx/vfx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  auto entry = vk::vfx::read_vfx_entry(input);

  const vk::RoundtripResult verdict = vk::vfx::verify_vfx_entry_roundtrip(input);
  if (verdict.size_bytes != static_cast<uint32_t>(size)) std::abort();
  if (!entry) {
    if (verdict.ok || verdict.first_diff_byte != 0) std::abort();
    return 0;
  }

  auto first = vk::vfx::write_vfx_entry(*entry);
  if (!first) std::abort();  // a parsed entry always has known names and whole keyframes
  // The reader ignores trailing bytes, so the re-encoding is never longer.
  if (first->size() > size) std::abort();

  auto again = vk::vfx::read_vfx_entry(*first);
  if (!again) std::abort();
  if (again->objects.size() != entry->objects.size() || again->patches.size() != entry->patches.size()) std::abort();

  auto second = vk::vfx::write_vfx_entry(*again);
  if (!second || *second != *first) std::abort();
  if (vk::vfx::verify_vfx_entry_roundtrip(*first).first_diff_byte != -1) std::abort();
  return 0;
}
