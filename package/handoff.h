// What a package's launcher tells the program it starts: that it runs from a package, where the
// package file lies (the program's application directory) and where the package was unpacked
// (its bundle directory). The launcher writes the message into a pipe whose reading end the
// program inherits, and names that descriptor (on Windows, the handle's value) in the environment
// variable HANDOFF_VARIABLE. A descriptor cannot be inherited by accident the way a leftover
// variable can, so a program started by hand never takes itself for a packaged one.
//
// Thread-safety: plain functions over values.
#ifndef FLASH_MIGRATION_PACKAGE_HANDOFF_H_
#define FLASH_MIGRATION_PACKAGE_HANDOFF_H_

#include <optional>
#include <string>
#include <string_view>

namespace flash_migration {

inline constexpr const char* HANDOFF_VARIABLE = "FLASH_MIGRATION_PACKAGE_FD";
// Longer messages are not ours; the reader stops there.
inline constexpr std::size_t MAX_HANDOFF_SIZE = 64 * 1024;

struct Handoff {
  std::string app_dir;     // the folder that holds the package file
  std::string bundle_dir;  // the unpack directory
  bool operator==(const Handoff&) const = default;
};

// The message's bytes: a fixed first line, then the two paths, each ended by a NUL (a path may
// hold any other byte, line feeds included).
std::string encode_handoff(const Handoff& handoff);
// The message, or nullopt when `bytes` are not exactly one such message.
std::optional<Handoff> decode_handoff(std::string_view bytes);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_HANDOFF_H_
