/*
 * Hashes bytes in one call over Sha256, and writes a digest as hex, high half first: byte 10
 * becomes 0a.
 */
#include "digest.h"

namespace flash_migration {

Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string digest_hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

}  // namespace flash_migration
