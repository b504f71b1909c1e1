#include "handoff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace flash_migration::testing {
namespace {

using flash_migration::decode_handoff;
using flash_migration::encode_handoff;
using flash_migration::Handoff;

TEST(Handoff, ReadsBackWhatWasWrittenWhateverThePathsHold) {
  static const Handoff cases[] = {
      {"/home/tech/Downloads", "/tmp/flash_migration-a1B2c3"},
      {"/media/usb stick/new\nline", "/tmp/x\ty"},
      {"C:\\Users\\Tech\\Desktop", "C:\\Users\\Tech\\AppData\\Local\\Temp\\fm-1"},
  };
  for (const Handoff& h : cases) {
    SCOPED_TRACE(h.app_dir);
    EXPECT_EQ(decode_handoff(encode_handoff(h)), std::optional<Handoff>(h));
  }
}

TEST(Handoff, RefusesAnythingElse) {
  const std::string good = encode_handoff({"/a", "/b"});
  static const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),
      good + "x",
      good + std::string(1, '\0'),
      "flash_migration package 2\n/a" + std::string(1, '\0') + "/b" + std::string(1, '\0'),
      "flash_migration package 1\n" + std::string(1, '\0') + "/b" + std::string(1, '\0'),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(decode_handoff(bytes), std::nullopt);
  }
}

}  // namespace
}  // namespace flash_migration::testing
