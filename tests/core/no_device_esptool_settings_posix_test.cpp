// Where esptool looks for its settings on POSIX, from this process's environment and working
// folder: HOME, else the password database, and ~/.config/esptool whatever XDG_CONFIG_HOME says.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "no_device_esptool_settings.h"
#include "scoped_variable.h"
#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

TEST(EsptoolSettingsPosixTest, ThePlacesOfThisProcess) {
  TempDir dir("fm-esptool-places");
  const std::string home = dir.make_dir("home");
  const std::string work = dir.make_dir("work");
  std::vector<char> cwd(4096);
  ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
  ASSERT_EQ(chdir(work.c_str()), 0);

  {
    const ScopedVariable h("HOME", home);
    const ScopedVariable x("XDG_CONFIG_HOME", dir.at("xdg"));
    const ScopedVariable a("ESPTOOL_CONNECT_ATTEMPTS", std::nullopt);
    const ScopedVariable f("ESPTOOL_CFGFILE", std::nullopt);
    EsptoolSettingPlaces places = esptool_setting_places();
    EXPECT_FALSE(places.connect_attempts_variable);
    EXPECT_EQ(places.file_variable, std::nullopt);
    EXPECT_EQ(places.folders, (std::vector<std::string>{work, home + "/.config/esptool", home}));
    EXPECT_FALSE(esptool_settings_in_force());

    dir.write_file("home/.config/esptool/esptool.cfg", "[esptool]\nconnect_attempts = 2\n");
    EXPECT_TRUE(esptool_settings_in_force());
  }
  {
    // Set, even to nothing: esptool then takes it, and fails or tries as it says.
    const ScopedVariable h("HOME", home);
    const ScopedVariable a("ESPTOOL_CONNECT_ATTEMPTS", "");
    const ScopedVariable f("ESPTOOL_CFGFILE", "/nowhere/esptool.cfg");
    EsptoolSettingPlaces places = esptool_setting_places();
    EXPECT_TRUE(places.connect_attempts_variable);
    EXPECT_EQ(places.file_variable, std::optional<std::string>("/nowhere/esptool.cfg"));
  }
  ASSERT_EQ(chdir(cwd.data()), 0);
}

}  // namespace
}  // namespace flash_migration::testing
