// Whether esptool has settings of its own in force, which would change how long a probe runs:
// each place esptool reads, and what makes a file one it takes (an [esptool] section, as Python's
// configparser reads a section line).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "esptool_settings.h"
#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

// The folders of the case, below the fixture: the working folder, the user's esptool folder, the
// home folder.
constexpr const char* kFolders[] = {"work", "home/.config/esptool", "home"};

TEST(EsptoolSettingsTest, AnyPlaceEsptoolReadsCounts) {
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files = {};  // below the fixture
    bool connect_attempts_variable = false;
    const char* file_variable = nullptr;  // below the fixture
    bool in_force = false;
  } cases[] = {
      {.label = "nothing anywhere"},
      {.label = "ESPTOOL_CONNECT_ATTEMPTS", .connect_attempts_variable = true, .in_force = true},
      {.label = "ESPTOOL_CFGFILE names a file with the section",
       .files = {{"elsewhere/my.cfg", "[esptool]\nconnect_attempts = 2\n"}},
       .file_variable = "elsewhere/my.cfg",
       .in_force = true},
      {.label = "ESPTOOL_CFGFILE names a file without it",
       .files = {{"elsewhere/my.cfg", "[metadata]\nname = x\n"}},
       .file_variable = "elsewhere/my.cfg"},
      {.label = "ESPTOOL_CFGFILE names no file", .file_variable = "elsewhere/none.cfg"},
      {.label = "esptool.cfg in the working folder",
       .files = {{"work/esptool.cfg", "[esptool]\nconnect_attempts = 0\n"}},
       .in_force = true},
      {.label = "setup.cfg of a Python project, without the section",
       .files = {{"work/setup.cfg", "[metadata]\nname = project\n\n[options]\nzip_safe = 0\n"}}},
      {.label = "tox.ini with the section after others, indented",
       .files = {{"work/tox.ini", "[tox]\nenvlist = py3\n  [esptool]  \nreset_delay = 1\n"}},
       .in_force = true},
      {.label = "the user's esptool folder",
       .files = {{"home/.config/esptool/esptool.cfg", "[esptool]\r\n"}},
       .in_force = true},
      {.label = "the home folder", .files = {{"home/setup.cfg", "[esptool]"}}, .in_force = true},
      {.label = "a section whose name only starts so",
       .files = {{"work/esptool.cfg", "[esptool.extra]\nconnect_attempts = 2\n"}}},
      {.label = "a section line in a comment",
       .files = {{"work/esptool.cfg", "# [esptool]\n; [esptool]\n"}}},
      {.label = "text after the closing bracket is not part of the name",
       .files = {{"work/esptool.cfg", "[esptool] ; note\n"}},
       .in_force = true},
      {.label = "a second closing bracket makes it part of the name",
       .files = {{"work/esptool.cfg", "[esptool] [other]\n"}}},
      {.label = "another folder's file is not read",
       .files = {{"elsewhere/esptool.cfg", "[esptool]\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("fm-esptool-cfg");
    for (const char* folder : kFolders) dir.make_dir(folder);
    for (const auto& [path, text] : c.files) dir.write_file(path, text);
    EsptoolSettingPlaces places;
    places.connect_attempts_variable = c.connect_attempts_variable;
    if (c.file_variable != nullptr) places.file_variable = dir.at(c.file_variable);
    for (const char* folder : kFolders) places.folders.push_back(dir.at(folder));
    EXPECT_EQ(esptool_settings_in_force(places), c.in_force);
  }
}

}  // namespace
}  // namespace flash_migration::testing
