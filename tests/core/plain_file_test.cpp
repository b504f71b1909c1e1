// The capped reading of small files: what a system text of /sys or /proc gives, and where its cap
// lies. The settings file's own cap is in settings_file_test.cpp.
#include "plain_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace flash_migration::testing
