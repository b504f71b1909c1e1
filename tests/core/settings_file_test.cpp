/*
 * Puts files in a temporary directory and checks what read_settings_file makes of them: the exact
 * bytes, an empty optional for a file over SETTINGS_FILE_CAP, or MigrationStopped once a stop has
 * been recorded.
 */
#include "settings_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "stop.h"
#include "stop_request.h"
#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

TEST(ReadSettingsFile, GivesEveryByteOfAPlainFile) {
  TempDir dir;
  std::string bytes;
  // 7 shares no factor with 256, so 256 steps in a row give every byte value once, NUL, CR and LF
  // among them; a read that translated line ends or stopped at NUL would show.
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  const std::string path = dir.write_file("settings", bytes);
  EXPECT_EQ(read_settings_file(path), bytes);
  // An empty file is read, and then refused as JSON, not passed over as unreadable.
  EXPECT_EQ(read_settings_file(dir.write_file("empty", "")), "");
}

TEST(ReadSettingsFile, AFileLargerThanTheCapIsPassedOver) {
  TempDir dir;
  const struct {
    std::size_t size;
    bool read;
  } cases[] = {{SETTINGS_FILE_CAP - 1, true},
               {SETTINGS_FILE_CAP, true},
               {SETTINGS_FILE_CAP + 1, false},
               {3 * SETTINGS_FILE_CAP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes(c.size, ' ');
    const std::optional<std::string> got =
        read_settings_file(dir.write_file(std::to_string(c.size), bytes));
    EXPECT_EQ(got.has_value(), c.read);
    // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
    if (got && c.read) {
      EXPECT_TRUE(*got == bytes);
    }
  }
}

TEST(ReadSettingsFile, AStopRequestedMeanwhileIsHonoured) {
  TempDir dir;
  const std::string path = dir.write_file("settings", "{}");
  const StopSignals stops;
  record_stop_request(SIGTERM);
  EXPECT_THROW(read_settings_file(path), MigrationStopped);
}

}  // namespace
}  // namespace flash_migration::testing
