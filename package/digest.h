// The SHA-256 digest that a package carries of itself, so that the launcher can refuse a damaged
// download before anything of it is unpacked or run. The hash comes from the platform's library:
// nettle on Linux (digest_posix.cpp, linked statically into the launcher), the system's
// Cryptography API on Windows (digest_win32.cpp).
//
// Thread-safety: one Sha256 belongs to one thread; separate ones may run at once.
#ifndef FLASH_MIGRATION_PACKAGE_DIGEST_H_
#define FLASH_MIGRATION_PACKAGE_DIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace flash_migration {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `bytes` to what is hashed.
  void update(std::string_view bytes);
  // The digest of everything added; the object is spent afterwards.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `bytes` in one call.
Digest sha256(std::string_view bytes);

// The digest as 64 lowercase hexadecimal digits, as the package's trailer writes it.
std::string digest_hex(const Digest& digest);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_DIGEST_H_
