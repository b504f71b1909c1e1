/*
 * Pins down which file names windows_name_fault accepts and the exact reason it gives for each
 * kind it refuses. The two tables belong together: many accepted names are near misses of refused
 * ones, so a rule made too wide fails the first test and one made too narrow fails the second.
 */
#include "windows_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace flash_migration::testing {
namespace {

TEST(WindowsFileName, TakesOrdinaryNames) {
  // A device name counts only as the whole part before the dot: COM10 has a digit too many, lpt
  // has none, and in a.con the word is the extension. The bytes C2 B9 are a superscript one in
  // UTF-8, harmless here because an x follows.
  for (const char* name :
       {"esptool.exe", "firmware.bin", ".flash_migration", "con2", "COM10", "lpt", "a.con",
        "nul-device", "f\xC3\xBCr.bin", "dir with spaces", "COM\xC2\xB9x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(windows_name_fault(name), "");
  }
}

TEST(WindowsFileName, RefusesWhatWindowsReadsOtherwise) {
  // Device names are matched whatever their case, extension or spaces before the dot, so "Aux
  // .bin" is still AUX. A superscript digit counts like a plain one: C2 B2 is a superscript two.
  static const struct {
    const char* name;
    const char* fault;
  } cases[] = {
      {"a\\..\\..\\x", "its name holds a backslash, which Windows takes for a folder separator"},
      {"C:x", "its name holds a colon, which Windows takes for a drive or a data stream"},
      {"firmware.bin:hidden",
       "its name holds a colon, which Windows takes for a drive or a data stream"},
      {"what?", "its name holds a character that Windows does not allow in a file name"},
      {"a*b", "its name holds a character that Windows does not allow in a file name"},
      {"x<y>", "its name holds a character that Windows does not allow in a file name"},
      {"pipe|d", "its name holds a character that Windows does not allow in a file name"},
      {"quote\"d", "its name holds a character that Windows does not allow in a file name"},
      {"tab\there", "its name holds a character that Windows does not allow in a file name"},
      {"esptool.exe.", "its name ends in a dot or a space, which Windows drops"},
      {"esptool.exe ", "its name ends in a dot or a space, which Windows drops"},
      {"CON", "its name is that of a Windows device"},
      {"nul", "its name is that of a Windows device"},
      {"nul.txt", "its name is that of a Windows device"},
      {"Aux .bin", "its name is that of a Windows device"},
      {"com3", "its name is that of a Windows device"},
      {"LPT9.log", "its name is that of a Windows device"},
      {"COM\xC2\xB2", "its name is that of a Windows device"},
      {"conout$", "its name is that of a Windows device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_name_fault(c.name), c.fault);
  }
}

}  // namespace
}  // namespace flash_migration::testing
