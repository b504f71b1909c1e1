#include <filesystem>
#include <fstream>
#include <system_error>

#include "plain_file.h"
#include "utf8_path.h"

namespace flash_migration {

// Windows has no FIFOs in the file system; a plain file is asked for all the same, so that a
// directory or a device name is passed over.
std::optional<std::string> read_plain_file(const std::string& path, std::size_t cap) {
  std::error_code ec;
  std::filesystem::path file;
  try {
    file = from_utf8(path);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;  // a text that names no file
  }
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, ec);
  // Windows reports a file's true size, so that a larger one is passed over unread.
  if (ec || size > cap) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return read_capped(static_cast<std::size_t>(size), cap, [&](char* into, std::size_t n) {
    in.read(into, static_cast<std::streamsize>(n));
    if (in.bad()) return -1LL;
    return static_cast<long long>(in.gcount());
  });
}

}  // namespace flash_migration
