// Unicode helpers shared by the pure code: UTF-8 decoding with one U+FFFD per
// maximal ill-formed subpart (as Unicode recommends, and as the WHATWG
// decoder, so Node's TextDecoder, does it), UTF-8 encoding, and the set of
// code points that debug output writes as escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vk {

struct Utf8Char {
  char32_t cp;    // U+FFFD when !valid
  uint32_t used;  // bytes taken: the whole sequence, or the maximal subpart (at least 1)
  bool valid;
};

// The character that starts at s[0] of the n >= 1 bytes at s.
inline Utf8Char decode_utf8(const uint8_t* s, size_t n) {
  const uint8_t b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};
  uint32_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // A stray continuation byte or a byte that never starts a sequence.
    return {0xFFFD, 1, false};
  }
  uint32_t used = 1;
  for (uint32_t k = 0; k < need; ++k) {
    if (used >= n) return {0xFFFD, used, false};
    const uint8_t b = s[used];
    if (b < lo || b > hi) return {0xFFFD, used, false};
    cp = (cp << 6) | (b & 0x3F);
    ++used;
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, used, true};
}

void append_utf8(std::string& out, char32_t cp);

// \u{hex}: lower-case digits, no leading zeros.
void append_unicode_escape(std::string& out, char32_t cp);

// Whether debug output writes cp as \u{...}: grapheme extenders, and
// everything that is not printable (control, format, surrogate, private use,
// unassigned, line and paragraph separators, and the space separators other
// than the space itself).
bool is_escaped_in_debug(char32_t cp);

}  // namespace vk
