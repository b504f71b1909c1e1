#include "settings_file.h"

#include "plain_file.h"

namespace flash_migration {

std::optional<std::string> read_settings_file(const std::string& path) {
  return read_plain_file(path, SETTINGS_FILE_CAP);
}

}  // namespace flash_migration
