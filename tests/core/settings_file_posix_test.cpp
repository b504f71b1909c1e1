// The settings file among what only POSIX file systems hold: links and FIFOs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "settings_file.h"
#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

TEST(ReadSettingsFile, FollowsALink) {
  TempDir dir;
  const std::string path = dir.write_file("settings", "{\"version\": \"linked\"}");
  std::filesystem::create_symlink(path, dir.at("link"));
  EXPECT_EQ(read_settings_file(dir.at("link")), "{\"version\": \"linked\"}");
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

// /proc/self/pagemap is a plain file of size 0 that reads on for gigabytes.
TEST(ReadSettingsFile, AFileThatNeverEndsIsPassedOver) {
  TempDir dir;
  std::filesystem::create_symlink("/proc/self/pagemap", dir.at("link"));
  EXPECT_EQ(read_settings_file(dir.at("link")), std::nullopt);
}

}  // namespace
}  // namespace flash_migration::testing
