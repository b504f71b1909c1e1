// UTF-8 paths on Windows: a name with an umlaut, and one outside the ANSI code page (Greek, CJK),
// reach the file system as the same name the Windows API sees, and come back as the same text.
#include "utf8_path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "win32_text.h"

namespace flash_migration::testing {
namespace {

TEST(Utf8Path, NamesTheFileTheWideApiNames) {
  const TempDir folder("fm-dir with spaces \xC3\xBC");
  static const char* const kNames[] = {"f\xC3\xBCr.bin", "\xCE\xA9mega.bin",
                                       "\xE6\x97\xA5\xE6\x9C\xAC.bin"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string path = folder.at(name);
    {
      std::ofstream out(from_utf8(path), std::ios::binary);
      out << "image";
      ASSERT_TRUE(out.flush());
    }
    // The name Windows holds is the UTF-16 form of the UTF-8 text, not its ANSI reading.
    EXPECT_NE(GetFileAttributesW(utf8_to_wide(path)->c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(std::filesystem::is_regular_file(from_utf8(path)));
    EXPECT_EQ(to_utf8(from_utf8(path)), path);
  }
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(from_utf8(folder.path())))
    listed.push_back(to_utf8(entry.path().filename()));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"f\xC3\xBCr.bin", "\xCE\xA9mega.bin",
                                              "\xE6\x97\xA5\xE6\x9C\xAC.bin"}));
}

TEST(Utf8Path, RefusesWhatNoWindowsNameCanBe) {
  EXPECT_THROW(from_utf8("bad \xFF name"), std::filesystem::filesystem_error);
  EXPECT_THROW(to_utf8(std::filesystem::path(std::wstring(L"lone \xD800 surrogate"))),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace flash_migration::testing
