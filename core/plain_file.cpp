#include <algorithm>

#include "settings_file.h"
#include "stop.h"

namespace flash_migration {

std::optional<std::string> read_capped(
    std::size_t size_hint, const std::function<long long(char*, std::size_t)>& read_some) {
  // Room for a chunk past what is expected, so that the read that finds the end (or finds that
  // the file is larger than it said) needs no second allocation. A file that reports size 0, as
  // those in /proc do, is read in whole chunks: some of them refuse a read of a few odd bytes.
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kRoom = SETTINGS_FILE_CAP + kChunk;
  std::string bytes(std::min(size_hint, SETTINGS_FILE_CAP) + kChunk, '\0');
  std::size_t filled = 0;
  for (;;) {
    stop_if_requested();
    if (filled == bytes.size()) bytes.resize(std::min(bytes.size() + kChunk, kRoom));
    const long long got = read_some(bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled > SETTINGS_FILE_CAP) return std::nullopt;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace flash_migration
