// Where esptool looks for its settings on Windows, from this process's environment: USERPROFILE
// (else HOMEDRIVE and HOMEPATH) and AppData\Local\esptool below it, beside the working folder.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "esptool_settings.h"
#include "temp_dir.h"
#include "utf8_path.h"
#include "win32_text.h"

namespace flash_migration::testing {
namespace {

// Sets or unsets a variable for the length of a test.
class ScopedVariable {
 public:
  // The old value is read in the initializer list, before the body overwrites it. A null value
  // removes the variable, so a test can hide a setting that the machine itself has.
  ScopedVariable(const wchar_t* name, const wchar_t* value)
      : name_(name), saved_(environment_variable(name)) {
    SetEnvironmentVariableW(name, value);
  }
  // An empty optional stands for a variable that was not set before, and passing null then deletes
  // it again instead of leaving an empty one behind.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
  // A copy would write the saved value back a second time, possibly in the middle of another
  // test's change.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed
  // below do.
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(EsptoolSettingsWin32Test, ThePlacesOfThisProcess) {
  TempDir dir("fm-esptool-places");
  const std::string profile = dir.make_dir("profile");
  const std::string cwd = to_utf8(std::filesystem::current_path());
  const std::wstring wide_profile = *utf8_to_wide(profile);
  {
    const ScopedVariable p(L"USERPROFILE", wide_profile.c_str());
    const ScopedVariable a(L"ESPTOOL_CONNECT_ATTEMPTS", nullptr);
    const ScopedVariable f(L"ESPTOOL_CFGFILE", nullptr);
    const EsptoolSettingPlaces places = esptool_setting_places();
    EXPECT_FALSE(places.connect_attempts_variable);
    EXPECT_EQ(places.file_variable, std::nullopt);
    EXPECT_EQ(places.folders,
              (std::vector<std::string>{cwd, profile + "\\AppData\\Local\\esptool", profile}));
    // The profile has no AppData folder yet. The same call after the file is written must answer
    // true, so the answer follows the disk at each call.
    EXPECT_FALSE(esptool_settings_in_force());
    dir.write_file("profile/AppData/Local/esptool/esptool.cfg",
                   "[esptool]\r\nconnect_attempts = 2\r\n");
    EXPECT_TRUE(esptool_settings_in_force());
  }
  {
    // Without USERPROFILE the drive and the path are joined as they stand: C: and \Users\ana give
    // C:\Users\ana. That folder need not exist, since only the names are compared.
    const ScopedVariable p(L"USERPROFILE", nullptr);
    const ScopedVariable d(L"HOMEDRIVE", L"C:");
    const ScopedVariable h(L"HOMEPATH", L"\\Users\\ana");
    const ScopedVariable a(L"ESPTOOL_CONNECT_ATTEMPTS", L"3");
    const EsptoolSettingPlaces places = esptool_setting_places();
    EXPECT_TRUE(places.connect_attempts_variable);
    EXPECT_EQ(places.folders,
              (std::vector<std::string>{cwd, "C:\\Users\\ana\\AppData\\Local\\esptool",
                                        "C:\\Users\\ana"}));
  }
}

}  // namespace
}  // namespace flash_migration::testing
