/*
 * Hashes a slice with OpenSSL's one-shot call and spells the digest through hex_of.
 */
#include "core/digest.h"

#include <openssl/sha.h>

#include "core/hex.h"

namespace vk {

std::string sha256_hex_of(std::span<const uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  // The array's type carries its length: 32 bytes, 64 digits.
  return hex_of(digest);
}

}  // namespace vk
