// Whether esptool has settings of its own in force, which change how long a probe runs, so that
// the probe's time no longer tells whether the port was opened (discovery_facts.h). esptool 5
// takes the number of its connection attempts from ESPTOOL_CONNECT_ATTEMPTS, and its timing from
// the first configuration file it finds with an [esptool] section: the one ESPTOOL_CFGFILE names,
// else esptool.cfg, setup.cfg or tox.ini in the working folder (which the probe shares with us),
// in the user's esptool configuration folder, or in the home folder. A `connect_attempts = 2`
// there ends a probe of a silent chip in about 1.5 s, as fast as one that could not open its
// port; `connect_attempts = 0` makes a probe try for ever. Any such file counts, whichever
// settings it holds: the system reads no more of it than its section line.
//
// Files are read as the settings file is (settings_file.h): plain files only, capped, never
// waiting. One source per platform gives the places (the variables, the home and configuration
// folders); the decision over them is shared.
//
// Thread-safety: reads the environment and the file system only.
#ifndef FLASH_MIGRATION_CORE_ESPTOOL_SETTINGS_H_
#define FLASH_MIGRATION_CORE_ESPTOOL_SETTINGS_H_

#include <optional>
#include <string>
#include <vector>

namespace flash_migration {

// Where esptool looks for its settings, as this process sees them. UTF-8 paths.
struct EsptoolSettingPlaces {
  bool connect_attempts_variable = false;    // ESPTOOL_CONNECT_ATTEMPTS is set
  std::optional<std::string> file_variable;  // ESPTOOL_CFGFILE, when set
  // The folders searched for esptool.cfg, setup.cfg and tox.ini, in esptool's order: the working
  // folder, the user's esptool configuration folder, the home folder. One that cannot be told is
  // left out.
  std::vector<std::string> folders;
};

// The places for this process (one source per platform).
EsptoolSettingPlaces esptool_setting_places();

// Whether the variable is set, or any file esptool would take holds an [esptool] section.
bool esptool_settings_in_force(const EsptoolSettingPlaces& places);

// The same for this process: esptool_settings_in_force(esptool_setting_places()).
bool esptool_settings_in_force();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_ESPTOOL_SETTINGS_H_
