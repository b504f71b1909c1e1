/*
 * Turns a Handoff into the message's bytes and back, refusing bytes that do not parse to their
 * end.
 */
#include "handoff.h"

namespace flash_migration {
namespace {

constexpr std::string_view kFirstLine = "flash_migration package 1\n";

}  // namespace

std::string encode_handoff(const Handoff& handoff) {
  std::string out(kFirstLine);
  out += handoff.app_dir;
  out += '\0';
  out += handoff.bundle_dir;
  out += '\0';
  return out;
}

std::optional<Handoff> decode_handoff(std::string_view bytes) {
  if (!bytes.starts_with(kFirstLine)) return std::nullopt;
  bytes.remove_prefix(kFirstLine.size());
  Handoff h;
  for (std::string* field : {&h.app_dir, &h.bundle_dir}) {
    const std::size_t end = bytes.find('\0');
    // Without a NUL the field was cut short; an empty path is refused too, although encode_handoff
    // would write one.
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    *field = std::string(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  if (!bytes.empty()) return std::nullopt;
  return h;
}

}  // namespace flash_migration
