// The capped reading of small files: what a system text of /sys or /proc gives, and where its cap
// lies; how the reading under a cap ends, with the settings file's cap (what a settings file of
// that size gives is in settings_file_test.cpp).
#include "plain_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "settings_file.h"
#include "stop.h"
#include "stop_request.h"
#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

TEST(ReadSystemText, GivesTheFirstLineOfWhatTheFileHolds) {
  TempDir dir;
  const struct {
    const char* label;
    std::string content;
    std::optional<std::string> text;
  } cases[] = {
      {"an attribute", "10c4\n", "10c4"},
      {"no line feed", "ea60", "ea60"},
      {"more lines", "CP2102 USB to UART Bridge Controller\nsecond\n",
       "CP2102 USB to UART Bridge Controller"},
      {"an empty line", "\n", ""},
      {"empty", "", ""},
      {"at the cap", std::string(SYSTEM_TEXT_CAP - 1, 'x') + "\n",
       std::string(SYSTEM_TEXT_CAP - 1, 'x')},
      {"past the cap, though its first line is short", "1\n" + std::string(SYSTEM_TEXT_CAP, 'x'),
       std::nullopt},
      {"one long line past the cap", std::string(64 * 1024, 'x'), std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_system_text(dir.write_file(std::to_string(n++), c.content)), c.text);
  }
  EXPECT_EQ(read_system_text(dir.at("missing")), std::nullopt);
  EXPECT_EQ(read_system_text(dir.make_dir("folder")), std::nullopt);
}

// A file in /sys says it is a page long (on some machines 16 or 64 KiB) whatever it holds: what
// counts is what comes.
TEST(ReadCapped, ASizeLargerThanTheCapIsOnlyAHint) {
  const std::string attribute = "10c4\n";
  bool given = false;
  const std::optional<std::string> got =
      read_capped(64 * 1024, SYSTEM_TEXT_CAP, [&](char* into, std::size_t n) {
        if (given) return 0LL;
        EXPECT_GE(n, attribute.size());
        std::memcpy(into, attribute.data(), attribute.size());
        given = true;
        return static_cast<long long>(attribute.size());
      });
  EXPECT_EQ(got, attribute);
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

}  // namespace
}  // namespace flash_migration::testing
