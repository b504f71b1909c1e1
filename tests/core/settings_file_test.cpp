#include "settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace flash_migration {
namespace {

using test_support::TempDir;

TEST(ReadSettingsFile, GivesEveryByteOfAPlainFile) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  const std::string path = dir.write_file("settings", bytes);
  EXPECT_EQ(read_settings_file(path), bytes);
  std::filesystem::create_symlink(path, dir.at("link"));
  EXPECT_EQ(read_settings_file(dir.at("link")), bytes);
  // An empty file is read, and then refused as JSON, not passed over as unreadable.
  EXPECT_EQ(read_settings_file(dir.write_file("empty", "")), "");
}

TEST(ReadSettingsFile, NothingButAPlainFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.at("fifo"), dir.at("link to fifo"));
  for (const std::string& path : {dir.make_dir("directory"), dir.at("fifo"), dir.at("link to fifo"),
                                  dir.at("missing"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_settings_file(path), std::nullopt);
  }
}

}  // namespace
}  // namespace flash_migration
