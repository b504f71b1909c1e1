#include <filesystem>
#include <fstream>
#include <system_error>

#include "settings_file.h"
#include "utf8_path.h"

namespace flash_migration {

// Windows has no FIFOs in the file system; a plain file is asked for all the same, so that a
// directory or a device name is passed over.
std::optional<std::string> read_settings_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::path file;
  try {
    file = from_utf8(path);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;  // a text that names no file
  }
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  // It may have grown meanwhile: read on to its end.
  char more[4096];
  while (in.read(more, sizeof more) || in.gcount() > 0)
    bytes.append(more, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace flash_migration
