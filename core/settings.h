// Turning the bytes of a settings file into the settings record, without touching the file
// system or the platform record: load_cfg() reads each candidate file and hands its bytes here.
//
// Thread-safety: a plain function over its arguments.
#ifndef FLASH_MIGRATION_CORE_SETTINGS_H_
#define FLASH_MIGRATION_CORE_SETTINGS_H_

#include <cstddef>
#include <string_view>

#include "flash_migration.h"

namespace flash_migration {

// A longer baud_try is a fault of the file: the run stops before it starts the tool, saying so.
inline constexpr std::size_t MAX_BAUD_RATES = 1000;

// Applies a settings file's bytes to `cfg`; false when the file cannot be used and the search goes
// on. Members other than `images` that were applied before such a failure stay applied.
bool apply_settings(MigrationConfig& cfg, std::string_view bytes);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETTINGS_H_
