#include "settings_file.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

TEST(ReadSettingsFile, GivesEveryByteOfAPlainFile) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  const std::string path = dir.write_file("settings", bytes);
  EXPECT_EQ(read_settings_file(path), bytes);
  // An empty file is read, and then refused as JSON, not passed over as unreadable.
  EXPECT_EQ(read_settings_file(dir.write_file("empty", "")), "");
}

}  // namespace
}  // namespace flash_migration::testing
