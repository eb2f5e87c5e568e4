// libFuzzer target for text archives: the reader in its three forms, the
// writer, the round-trip verdict, the two entry codecs and the upsert. Each
// run checks that the forms agree and that what is written reads back:
//   - the owned, borrowed and decoding parses accept the same inputs, with
//     the same error text, the same entries and the same trailer bits;
//   - writing a parse and parsing that again gives the same archive, and
//     writing it again the same bytes; the verdict matches a plain compare;
//   - every decoded blob re-encodes to a blob that decodes to the expected
//     text, and encoding that text again gives the same blob;
//   - upserting into the archive changes exactly the chosen entry.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "parsers/text/codec.h"
#include "parsers/text/text.h"
#include "parsers/text/upsert.h"

namespace {

using vk::text::EntryKind;
using Bytes = std::vector<uint8_t>;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::bit_cast<uint64_t>(*a) == std::bit_cast<uint64_t>(*b);
}

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) { return std::ranges::equal(a, b); }

template <class A, class B>
bool same_archive(const A& a, const B& b) {
  if (a.entries.size() != b.entries.size() || !same_bits(a.ole_time, b.ole_time)) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const auto& x = a.entries[i];
    const auto& y = b.entries[i];
    if (x.file_number != y.file_number || x.name != y.name || x.is_dat != y.is_dat ||
        !same_bytes(x.raw_blob, y.raw_blob)) {
      return false;
    }
  }
  return true;
}

// The verdict by its definition, computed here independently.
vk::RoundtripResult expected_verdict(std::span<const uint8_t> in, const Bytes& out) {
  vk::RoundtripResult r{false, static_cast<uint32_t>(in.size()), 0};
  size_t common = std::min(in.size(), out.size());
  for (size_t i = 0; i < common; ++i) {
    if (in[i] != out[i]) {
      r.first_diff_byte = static_cast<int32_t>(i);
      return r;
    }
  }
  if (in.size() == out.size()) {
    r.ok = true;
    r.first_diff_byte = -1;
  }
  return r;
}

// Encoding `text` gives a blob that passes the check, decodes to the
// expected text, and is what encoding that expected text gives again.
Bytes check_encoding(EntryKind kind, std::span<const uint8_t> text) {
  auto enc = vk::text::encode_entry(kind, text);
  check(enc.has_value());
  check(vk::text::verify_encoded_entry(kind, enc->blob, enc->expected).has_value());
  check(vk::text::decode_entry(kind, enc->blob) == enc->expected);
  auto again = vk::text::encode_entry(kind, enc->expected);
  check(again && again->blob == enc->blob && again->expected == enc->expected);
  return enc->expected;
}

void check_upsert(std::span<const uint8_t> input, const vk::text::TextArchive& parsed) {
  // The first entry's name (a replacement) or a name of its own (usually an
  // addition); the kind flag and the content come from the input itself.
  const bool first_name = !parsed.entries.empty() && input.size() % 3 != 0;
  const std::string name = first_name ? parsed.entries.front().name : (input.size() % 2 ? "fuzz.DAT" : "fuzz");
  const uint32_t is_dat = input.size() % 5 == 0 ? 1 : 0;
  auto out = vk::text::upsert_text_archive_entry(input, name, is_dat, input);
  if (name.empty() || name.find('\0') != std::string::npos) {
    check(!out && out.error() == "text-archive: entry name must be non-empty and contain no NUL");
    return;
  }
  auto same = std::ranges::find_if(parsed.entries, [&](const auto& e) { return e.name == name; });
  const bool replacing = same != parsed.entries.end();
  uint32_t largest = 0;
  for (const auto& e : parsed.entries) largest = std::max(largest, e.file_number);
  if (!replacing && !parsed.entries.empty() && largest == UINT32_MAX) {
    check(!out && out.error() == vk::text::file_number_overflow_error());
    return;
  }
  check(out.has_value());
  auto back = vk::text::read_text_archive(*out, true);
  check(back.has_value());
  const EntryKind kind = vk::text::entry_kind(name, is_dat);
  const Bytes expected = check_encoding(kind, input);
  vk::text::TextArchive want = parsed;
  for (auto& e : want.entries) e.decoded.reset();
  const size_t at = replacing ? static_cast<size_t>(same - parsed.entries.begin()) : want.entries.size();
  if (replacing) {
    want.entries[at].is_dat = is_dat;
    want.entries[at].raw_blob = vk::text::encode_entry(kind, input)->blob;
  } else {
    want.entries.push_back({parsed.entries.empty() ? 1 : largest + 1, name, is_dat,
                            vk::text::encode_entry(kind, input)->blob, std::nullopt});
  }
  check(same_archive(*back, want));
  check(*back->entries[at].decoded == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  auto plain = vk::text::read_text_archive(input, false);
  auto decoded = vk::text::read_text_archive(input, true);
  auto borrowed = vk::text::read_text_archive_ref(input);
  const vk::RoundtripResult verdict = vk::text::check_text_archive_roundtrip(input);

  // Arbitrary bytes as the text of either kind.
  check_encoding(EntryKind::Line, input);
  check_encoding(EntryKind::Dat, input);

  check(plain.has_value() == decoded.has_value() && plain.has_value() == borrowed.has_value());
  if (!plain) {
    check(plain.error() == decoded.error() && plain.error() == borrowed.error());
    check(!verdict.ok && verdict.first_diff_byte == 0 && verdict.size_bytes == static_cast<uint32_t>(size));
    return 0;
  }
  check(same_archive(*plain, *decoded) && same_archive(*plain, *borrowed));
  for (const auto& e : plain->entries) check(!e.decoded);

  auto out = vk::text::write_text_archive(*plain);
  check(out.has_value());
  auto borrowed_out = vk::text::write_text_archive(*borrowed);
  check(borrowed_out && *borrowed_out == *out);
  const vk::RoundtripResult want = expected_verdict(input, *out);
  check(verdict.ok == want.ok && verdict.size_bytes == want.size_bytes &&
        verdict.first_diff_byte == want.first_diff_byte);
  auto reparsed = vk::text::read_text_archive(*out, false);
  check(reparsed && same_archive(*reparsed, *plain));
  auto rewritten = vk::text::write_text_archive(*reparsed);
  check(rewritten && *rewritten == *out);

  for (const auto& e : decoded->entries) {
    const EntryKind kind = vk::text::entry_kind(e.name, e.is_dat);
    check(e.decoded && *e.decoded == vk::text::decode_entry(kind, e.raw_blob));
    const Bytes expected = check_encoding(kind, *e.decoded);
    // Decoded line text is whole lines, so it is its own expected text; dat
    // text is whenever it ends a line (or is empty).
    const bool whole = kind == EntryKind::Line || e.decoded->empty() || e.decoded->back() == '\r';
    if (whole) check(expected == *e.decoded);
  }

  check_upsert(input, *plain);
  return 0;
}
