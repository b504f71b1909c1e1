// Where esptool looks for its settings on Windows, from this process's environment: USERPROFILE
// (else HOMEDRIVE and HOMEPATH) and AppData\Local\esptool below it, beside the working folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "no_device_esptool_settings.h"
#include "scoped_variable.h"
#include "temp_dir.h"
#include "utf8_path.h"

namespace flash_migration::testing {
namespace {

// Asks for the settings places under two sets of environment variables and compares the whole
// list, so its order counts too: the working folder, esptool's folder below the profile, then the
// profile itself. The ScopedVariable objects live until their block closes, so the two blocks keep
// their settings apart. The first block also calls esptool_settings_in_force() before and after
// writing a configuration file, so the answer has to follow what is on disk.
TEST(EsptoolSettingsWin32Test, ThePlacesOfThisProcess) {
  TempDir dir("fm-esptool-places");
  const std::string profile = dir.make_dir("profile");
  const std::string cwd = to_utf8(std::filesystem::current_path());
  {
    const ScopedVariable p("USERPROFILE", profile);
    const ScopedVariable a("ESPTOOL_CONNECT_ATTEMPTS", std::nullopt);
    const ScopedVariable f("ESPTOOL_CFGFILE", std::nullopt);
    const EsptoolSettingPlaces places = esptool_setting_places();
    EXPECT_FALSE(places.connect_attempts_variable);
    EXPECT_EQ(places.file_variable, std::nullopt);
    EXPECT_EQ(places.folders,
              (std::vector<std::string>{cwd, profile + "\\AppData\\Local\\esptool", profile}));
    EXPECT_FALSE(esptool_settings_in_force());
    dir.write_file("profile/AppData/Local/esptool/esptool.cfg",
                   "[esptool]\r\nconnect_attempts = 2\r\n");
    EXPECT_TRUE(esptool_settings_in_force());
  }
  {
    const ScopedVariable p("USERPROFILE", std::nullopt);
    const ScopedVariable d("HOMEDRIVE", "C:");
    // HOMEDRIVE and HOMEPATH are joined with nothing between them: C: and \Users\ana give
    // C:\Users\ana.
    const ScopedVariable h("HOMEPATH", "\\Users\\ana");
    const ScopedVariable a("ESPTOOL_CONNECT_ATTEMPTS", "3");
    const EsptoolSettingPlaces places = esptool_setting_places();
    EXPECT_TRUE(places.connect_attempts_variable);
    EXPECT_EQ(places.folders,
              (std::vector<std::string>{cwd, "C:\\Users\\ana\\AppData\\Local\\esptool",
                                        "C:\\Users\\ana"}));
  }
}

}  // namespace
}  // namespace flash_migration::testing
