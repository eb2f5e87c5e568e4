// The two encodings of a text archive entry's blob.
//
// Line entries: a line count, then each line as a length and its bytes XOR
// 0x3C; decoded lines end in LF.
// Dat entries: a stream of items, each led by a control byte: 0xFF is a line
// end (CR), 0x00..0x7F a literal stretch of that many bytes XOR 0xB5, and
// 0x80..0xFE a packed run of (control - 0x80) characters, two 4-bit codes to
// a byte, looked up in dat_nibble_table; decoded lines end in CR.
//
// The decoders never fail: malformed input decodes as far as it goes. Pure
// code: no Node-API.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "parsers/text/text.h"

namespace vk::text {

inline constexpr uint8_t kLineKey = 0x3C;
inline constexpr uint8_t kDatKey = 0xB5;
inline constexpr uint8_t kDatLineEnd = 0xFF;
// Longest chunk the encoder writes, literal or packed.
inline constexpr size_t kDatMaxChunk = 126;

// Entry c is the character that 4-bit code c stands for (see codec.cpp for
// the choice). Code 0 holds NUL and is never written as a character: as the
// low code of a packed byte it ends the run.
extern const std::array<uint8_t, 16> dat_nibble_table;

// A new blob and the text that decoding it must give back.
struct EncodedEntry {
  std::vector<uint8_t> blob;
  std::vector<uint8_t> expected;
};

std::vector<uint8_t> decode_line_entry(std::span<const uint8_t> blob);
std::vector<uint8_t> decode_dat_entry(std::span<const uint8_t> blob);
std::vector<uint8_t> decode_entry(EntryKind kind, std::span<const uint8_t> blob);
// The same text in memory of the caller's: its exact length first, then the
// bytes into `out`, which holds that many.
size_t decoded_entry_size(EntryKind kind, std::span<const uint8_t> blob);
void decode_entry_into(EntryKind kind, std::span<const uint8_t> blob, std::span<uint8_t> out);

// The pieces between LF bytes: k LFs give k + 1 pieces (so empty input gives
// one empty piece, and a trailing LF an empty last one). The pieces view
// `bytes`.
std::vector<std::span<const uint8_t>> split_lines(std::span<const uint8_t> bytes);

// Fail only when the blob would be 4 GiB or more, which no entry can store.
std::expected<EncodedEntry, std::string> encode_line_entry(std::span<const uint8_t> text);
std::expected<EncodedEntry, std::string> encode_dat_entry(std::span<const uint8_t> text);
std::expected<EncodedEntry, std::string> encode_entry(EntryKind kind, std::span<const uint8_t> text);

// Decodes `blob` with the kind's decoder and compares it with `expected`.
std::expected<void, std::string> verify_encoded_entry(EntryKind kind, std::span<const uint8_t> blob,
                                                      std::span<const uint8_t> expected);

}  // namespace vk::text
