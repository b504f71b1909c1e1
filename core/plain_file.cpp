#include "plain_file.h"

#include <algorithm>

#include "stop.h"

namespace flash_migration {

std::optional<std::string> read_capped(
    std::size_t size_hint, std::size_t cap,
    const std::function<long long(char*, std::size_t)>& read_some) {
  // Room for a chunk past what is expected, so that the read that finds the end (or finds that
  // the file is larger than it said) needs no second allocation. A file that reports size 0, as
  // those in /proc do, is read in whole chunks: some of them refuse a read of a few odd bytes.
  const std::size_t chunk = std::clamp<std::size_t>(cap, 4096, 64 * 1024);
  const std::size_t room = cap + chunk;
  std::string bytes(std::min(size_hint, cap) + chunk, '\0');
  std::size_t filled = 0;
  for (;;) {
    stop_if_requested();
    if (filled == bytes.size()) bytes.resize(std::min(bytes.size() + chunk, room));
    const long long got = read_some(bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled > cap) return std::nullopt;
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<std::string> read_system_text(const std::string& path) {
  std::optional<std::string> text = read_plain_file(path, SYSTEM_TEXT_CAP);
  if (text) text->resize(std::min(text->find('\n'), text->size()));
  return text;
}

}  // namespace flash_migration
