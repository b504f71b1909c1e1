// The oldest systems each part of a package starts on, read from the symbol versions its ELF files
// need, so that a new dependency or a newer build machine cannot raise them unnoticed:
// - the launchers, which must start anywhere in order to explain what is missing: glibc 2.17 and
//   nothing of the C++ runtime, which they carry linked in;
// - every ELF file the packages carry: the desktop package's at most glibc 2.35 and GLIBCXX
//   3.4.30 (Ubuntu 22.04), the console package's at most glibc 2.34 and GLIBCXX 3.4.29 (RHEL 9),
//   CXXABI 1.3.13 and libgcc_s' GCC_7.0.0 for both, what GCC 11's C++ runtime has.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "built_programs.h"
#include "elf_needs.h"
#include "temp_dir.h"
#include "unpack.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

// ---- The comparison itself, so that a floor test that passes means what it says ----

TEST(VersionsAbove, ComparesEachFamilyNumericallyAgainstItsFloor) {
  static const struct {
    const char* version;
    bool above;
  } cases[] = {
      {"GLIBC_2.2.5", false},    {"GLIBC_2.17", false},    {"GLIBC_2.18", true},
      {"GLIBC_2.3.4", false},    {"GLIBC_3.0", true},      {"GLIBC_PRIVATE", true},
      {"GLIBCXX_3.4.29", false}, {"GLIBCXX_3.4.30", true}, {"GLIBCXX_3.4", false},
      {"CXXABI_1.3.13", false},  {"CXXABI_1.3.14", true},  {"CXXABI_TM_1", false},
      {"Qt_6.4", false},         {"GCC_12.0.0", true},     {"GCC_3.0", false},
  };
  const std::vector<VersionFloor> floors = {
      {"GLIBC", "2.17"}, {"GLIBCXX", "3.4.29"}, {"CXXABI", "1.3.13"}, {"GCC", "7.0.0"}};
  for (const auto& c : cases) {
    ElfNeeds needs;
    needs.versions.push_back(VersionNeed{"libx.so.1", c.version, {"sym_a", "sym_b"}});
    std::vector<std::string> above = versions_above(needs, floors);
    if (c.above) {
      EXPECT_EQ(above,
                std::vector<std::string>{std::string("libx.so.1 ") + c.version + " (sym_a, sym_b)"})
          << c.version;
    } else {
      EXPECT_TRUE(above.empty()) << c.version << ":\n" << joined(above);
    }
  }
}

TEST(ReadElfNeeds, NamesWhatAProgramBuiltHereNeedsBeyondTheLaunchersFloor) {
  // The plain console program is linked the ordinary way, against this machine's glibc (2.36):
  // its start alone needs __libc_start_main at GLIBC_2.34.
  const ElfNeeds needs = read_elf_needs(console_program());
  EXPECT_NE(std::find(needs.libraries.begin(), needs.libraries.end(), "libstdc++.so.6"),
            needs.libraries.end());
  const std::vector<std::string> above = versions_above(needs, {{"GLIBC", "2.17"}});
  bool start_named = false;
  for (const std::string& line : above) {
    if (line.starts_with("libc.so.6 GLIBC_2.34 (") &&
        line.find("__libc_start_main") != std::string::npos) {
      start_named = true;
    }
  }
  EXPECT_TRUE(start_named) << joined(above);
}

// ---- The launchers ----

class LauncherFloor : public ::testing::TestWithParam<const char*> {};

TEST_P(LauncherFloor, NeedsNothingNewerThanGlibc217AndNoSharedCxxRuntime) {
  const ElfNeeds needs = read_elf_needs(GetParam());
  EXPECT_EQ(joined(versions_above(needs, {{"GLIBC", "2.17"}})), "");
  // Only the C library's own files; the C++ runtime and libgcc are linked in.
  const std::set<std::string> c_library = {"libc.so.6", "libdl.so.2", "libpthread.so.0",
                                           "ld-linux-x86-64.so.2"};
  for (const std::string& library : needs.libraries) {
    EXPECT_TRUE(c_library.count(library)) << "needs " << library;
  }
  for (const VersionNeed& need : needs.versions) {
    EXPECT_TRUE(c_library.count(need.library)) << need.library << " " << need.version;
  }
  EXPECT_FALSE(needs.versions.empty()) << "no version needs read at all";
}

std::vector<const char*> launchers() {
  std::vector<const char*> out = {CONSOLE_LAUNCHER};
  if (std::string(GUI_LAUNCHER) != "") out.push_back(GUI_LAUNCHER);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Launchers, LauncherFloor, ::testing::ValuesIn(launchers()),
                         [](const auto& info) {
                           return fs::path(info.param).filename().string() ==
                                          "flash_migration_launcher"
                                      ? std::string("Console")
                                      : std::string("Desktop");
                         });

// ---- What the packages carry ----

struct PackageFloorCase {
  const char* name;
  const char* package;
  const char* program;  // relative to the unpacked folder
  std::vector<VersionFloor> floors;
};

// GoogleTest names the row in a failure by this, not by its bytes.
void PrintTo(const PackageFloorCase& c, std::ostream* os) { *os << c.name; }

class PackageFloor : public ::testing::TestWithParam<PackageFloorCase> {};

TEST_P(PackageFloor, NoCarriedFileNeedsMoreThanTheFloor) {
  const PackageFloorCase& c = GetParam();
  TempDir dir;
  std::optional<UnpackedPackage> unpacked = unpack_package(c.package, dir.path());
  ASSERT_TRUE(unpacked.has_value()) << c.package << " carries no package";

  std::set<std::string> checked;
  std::vector<std::string> above;
  for (const std::string& entry : unpacked->entries) {
    const std::string path = unpacked->dir + "/" + entry;
    if (!fs::is_regular_file(path) || !is_elf_file(path)) continue;
    checked.insert(entry);
    for (const std::string& line : versions_above(read_elf_needs(path), c.floors)) {
      above.push_back(entry + ": " + line);
    }
  }
  remove_unpacked(*unpacked);

  EXPECT_EQ(joined(above), "");
  // The walk reached the files that matter: the program and the tool.
  EXPECT_TRUE(checked.count(c.program)) << c.program << " was not read";
  EXPECT_TRUE(checked.count("esptool")) << "esptool was not read";
}

std::vector<PackageFloorCase> package_cases() {
  std::vector<PackageFloorCase> cases = {
      {"Console",
       PACKAGED_CONSOLE,
       ".flash_migration/flash_migration",
       {{"GLIBC", "2.34"}, {"GLIBCXX", "3.4.29"}, {"CXXABI", "1.3.13"}, {"GCC", "7.0.0"}}},
  };
  if (std::string(PACKAGED_GUI) != "") {
    cases.push_back(
        {"Desktop",
         PACKAGED_GUI,
         ".flash_migration/flash_migration_gui",
         {{"GLIBC", "2.35"}, {"GLIBCXX", "3.4.30"}, {"CXXABI", "1.3.13"}, {"GCC", "7.0.0"}}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageFloor, ::testing::ValuesIn(package_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flash_migration::testing
