#include <windows.h>

#include <optional>
#include <string>

#include "preflight.h"
#include "win32_text.h"

namespace flash_migration {

// A Windows package carries its program linked statically: it needs nothing of the system that
// every Windows does not have.
void check_system(const PackageFacts&) {}

void check_room(const std::string& parent, std::uint64_t needed) {
  const std::optional<std::wstring> wide = utf8_to_wide(parent);
  ULARGE_INTEGER free;
  // A folder that cannot say leaves the writes to find out.
  if (!wide || !GetDiskFreeSpaceExW(wide->c_str(), &free, nullptr, nullptr)) return;
  if (free.QuadPart < needed) throw room_refusal(parent, needed, free.QuadPart, "TMP");
}

}  // namespace flash_migration
