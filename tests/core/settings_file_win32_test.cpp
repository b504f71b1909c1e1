// The settings file among what Windows names that is no plain file: a folder, a device, and a file
// that another program holds open without sharing it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "settings_file.h"
#include "temp_dir.h"
#include "win32_handles.h"
#include "win32_text.h"

namespace flash_migration::testing {
namespace {

TEST(ReadSettingsFile, NothingButAPlainFileThatCanBeOpened) {
  TempDir dir;
  const std::string held = dir.write_file("held.json", "{}");
  // As an editor or a virus scanner may hold it: no sharing at all, so our open fails.
  const Handle holder(CreateFileW(utf8_to_wide(held)->c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.valid());
  for (const std::string& path :
       {dir.make_dir("directory"), dir.at("missing"), held, std::string("NUL"),
        std::string("\\\\.\\NUL"), dir.at("COM1"), std::string("bad \xFF name")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_settings_file(path), std::nullopt);
  }
}

}  // namespace
}  // namespace flash_migration::testing
