#include "settings_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "plain_file.h"
#include "stop.h"
#include "stop_request.h"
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
    if (got && c.read) {
      EXPECT_TRUE(*got == bytes);
    }
  }
}

// A file whose size says nothing of what it holds, as one in /proc that reads on and on, or one
// that another program keeps appending to.
TEST(ReadCapped, StopsReadingAFileThatNeverEndsPastTheCap) {
  std::size_t given = 0;
  const std::optional<std::string> got =
      read_capped(0, SETTINGS_FILE_CAP, [&](char* into, std::size_t n) {
        // Far past the cap it would only be filling the memory.
        if (given > 4 * SETTINGS_FILE_CAP) {
          ADD_FAILURE() << "read on past the cap";
          return -1LL;
        }
        std::memset(into, 'x', n);
        given += n;
        return static_cast<long long>(n);
      });
  EXPECT_EQ(got, std::nullopt);
  EXPECT_GT(given, SETTINGS_FILE_CAP);
}

TEST(ReadCapped, AFileThatGrowsPastItsSizeIsReadToItsEnd) {
  const std::string file(5000, 'y');
  std::size_t at = 0;
  const std::optional<std::string> got =
      read_capped(100, SETTINGS_FILE_CAP, [&](char* into, std::size_t n) {
        const std::size_t count = std::min(n, file.size() - at);
        std::memcpy(into, file.data() + at, count);
        at += count;
        return static_cast<long long>(count);
      });
  EXPECT_EQ(got, file);
}

TEST(ReadCapped, AStopEndsTheReading) {
  const StopSignals stops;  // forgets the request again when it goes
  int reads = 0;
  EXPECT_THROW(read_capped(0, SETTINGS_FILE_CAP,
                           [&](char* into, std::size_t n) {
                             if (++reads == 2) record_stop_request(SIGTERM);
                             std::memset(into, 'x', n < 16 ? n : 16);
                             return static_cast<long long>(n < 16 ? n : 16);
                           }),
               MigrationStopped);
  EXPECT_EQ(reads, 2);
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
