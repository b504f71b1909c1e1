// The Windows launcher end to end: a package made of the real launcher, an archive and a trailer,
// carrying a small program that reports what it was handed, started as a technician would start
// it; and that program started by hand, to show what its start-up side refuses (the cases every
// platform shares, package_start_cases.h, and esptool.exe beside it).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.h"
#include "handoff.h"
#include "package_start_cases.h"
#include "run_program.h"
#include "stale_folders.h"
#include "tar_pieces.h"
#include "temp_dir.h"
#include "unpack.h"
#include "utf8_path.h"
#include "win32_handles.h"
#include "win32_security.h"
#include "win32_text.h"
#include "windows_test_support.h"

namespace flash_migration::testing {
namespace {

struct Ran {
  DWORD status = 0;
  std::vector<std::string> lines;  // standard output, line by line
  std::vector<std::string> error;  // standard error, line by line
};

std::wstring wide(const std::string& text) { return utf8_to_wide(text).value(); }

// Starts `program` with `args` (argv[0] is the program's path), standard input on the null device
// (or `input`) and the output streams in files, with `inherit` handed down as well; waits for it.
Ran run(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::optional<std::string>>& environment = {},
        HANDLE inherit = nullptr, HANDLE input = nullptr) {
  RunOptions options;
  options.stdin_handle = reinterpret_cast<std::intptr_t>(input);
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  for (const auto& [name, value] : environment) options.env.push_back({name, value});
  if (inherit != nullptr) options.inherit = {reinterpret_cast<std::intptr_t>(inherit)};
  Ran ran;
  try {
    const RunResult r = run_program(options);
    ran.status = static_cast<DWORD>(r.status);
    ran.lines = lines(r.out);
    ran.error = lines(r.err);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  return ran;
}

std::vector<std::string> values(const Ran& ran, const std::string& key) {
  std::vector<std::string> found;
  for (const std::string& l : ran.lines) {
    if (l.rfind(key + "=", 0) == 0) found.push_back(l.substr(key.size() + 1));
  }
  return found;
}

std::string value(const Ran& ran, const std::string& key) {
  const std::vector<std::string> found = values(ran, key);
  return found.size() == 1 ? found[0] : "(" + std::to_string(found.size()) + " lines)";
}

// A package: the launcher, then an archive with the probe as the program, a tool and an image.
std::string probe_package() {
  const std::string archive =
      ustar_file("esptool.exe", "MZ tool") + ustar_file("firmware.bin", "bundled firmware") +
      ustar_folder(".flash_migration/") +
      ustar_file(".flash_migration/package_probe.exe", read_file(PACKAGE_PROBE)) + end_of_archive();
  return make_package(read_file(LAUNCHER), archive, 4);
}

class LauncherWin32Test : public ::testing::Test {
 protected:
  // A folder named with spaces, an umlaut and a letter outside the ANSI code page.
  TempDir home_{"fm-dir with spaces \xC3\xBC \xCE\xA9"};
  // The launcher unpacks below TMP: a folder of this test's, to see what it leaves there.
  TempDir tmp_{"fm-tmp"};
};

TEST_F(LauncherWin32Test, StartsTheProgramFromAPrivateDirectoryAndRemovesIt) {
  const std::string package = home_.at("flash_migration.exe");
  write_file(package, probe_package());
  const std::vector<std::string> args = {
      "plain", "with space", "quote\"d", "trailing\\", "back\\\"slash", "", "f\xC3\xBCr \xCE\xA9"};
  const Ran ran = run(package, args, {{"TMP", tmp_.path()}, {"PACKAGE_PROBE_STATUS", "7"}});

  EXPECT_EQ(ran.status, 7u);
  EXPECT_EQ(ran.error, std::vector<std::string>{});
  EXPECT_EQ(value(ran, "packaged"), "yes");
  EXPECT_EQ(value(ran, "refusal"), "");
  EXPECT_EQ(value(ran, "app_dir"), home_.path());
  EXPECT_EQ(value(ran, "bundle_dir").rfind(tmp_.path() + "\\flash_migration-", 0), 0u)
      << value(ran, "bundle_dir");
  EXPECT_EQ(value(ran, "variable"), "removed");
  EXPECT_EQ(value(ran, "stdin"), "character device");
  EXPECT_EQ(values(ran, "arg"), args);
  // The unpack directory went with the program; the package's own folder is as it was.
  EXPECT_EQ(list_tree(tmp_.path()), std::vector<std::string>{});
  EXPECT_EQ(list_tree(home_.path()), std::vector<std::string>{"flash_migration.exe"});
}

TEST_F(LauncherWin32Test, RefusesADamagedPackageAndLeavesNothing) {
  std::string bytes = probe_package();
  // The trailer's offset, made to point past the end of the file.
  bytes.replace(bytes.size() - PACKAGE_TRAILER_SIZE, 20, "99999999999999999999");
  const std::string package = home_.at("flash_migration.exe");
  write_file(package, bytes);
  const Ran ran = run(package, {}, {{"TMP", tmp_.path()}});
  EXPECT_EQ(ran.status, 4u);  // damaged
  EXPECT_EQ(ran.lines, std::vector<std::string>{});
  EXPECT_EQ(ran.error,
            std::vector<std::string>{"flash_migration: damaged package: its trailer is malformed"});
  EXPECT_EQ(list_tree(tmp_.path()), std::vector<std::string>{});
}

TEST_F(LauncherWin32Test, RefusesAnUnpackFolderOthersMayChange) {
  const std::string package = home_.at("flash_migration.exe");
  write_file(package, probe_package());
  const std::string shared = fixture("shared");
  const std::vector<std::string> before = list_tree(shared);
  const Ran ran = run(package, {}, {{"TMP", shared}});
  EXPECT_EQ(ran.status, 3u);  // not unpacked here
  EXPECT_EQ(ran.lines, std::vector<std::string>{});
  EXPECT_EQ(ran.error, std::vector<std::string>{"flash_migration: cannot unpack into " + shared +
                                                ": others may rename or remove what " + shared +
                                                " holds; set TMP to a folder of your own, for "
                                                "example TMP=%LOCALAPPDATA%\\Temp"});
  EXPECT_EQ(list_tree(shared), before);
}

// A pipe whose writing end is closed once `message` is in it, its reading end inheritable.
Handle pipe_holding(const std::string& message) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  EXPECT_TRUE(CreatePipe(&read_raw, &write_raw, &inheritable, 0));
  Handle reading(read_raw);
  const Handle writing(write_raw);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(writing.get(), message.data(), static_cast<DWORD>(message.size()), &written,
                        nullptr));
  return reading;
}

}  // namespace

const std::string_view kHandoffKind = "handle";

// The probe started by hand, with what is handed down to it as a package's launcher would not.
SeenStart start_handed(Handed handed) {
  const TempDir scratch;
  const std::string message = encode_handoff({scratch.path(), scratch.path()});
  auto number = [](const Handle& h) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(h.get()));
  };
  std::optional<std::string> variable;
  Handle held;            // what the variable names
  bool inherited = true;  // whether `held` is handed down
  Handle input;           // the probe's standard input, when not the null device
  if (handed == Handed::kNotANumber || handed == Handed::kEmpty) {
    variable = handed == Handed::kEmpty ? "" : "pipe";
  } else if (handed == Handed::kNumberAndMore || handed == Handed::kFile) {
    write_file(scratch.at("message"), message);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    held = Handle(CreateFileW(wide(scratch.at("message")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              &inheritable, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(held.valid());
    variable = number(held) + (handed == Handed::kFile ? "" : "x");
    inherited = handed == Handed::kFile;
  } else if (handed == Handed::kOwnStandardStream) {
    // A pipe that holds a message too: were it taken for the launcher's pipe, the program would
    // read its input away and close it.
    input = pipe_holding(message);
    variable = number(input);
  } else if (handed != Handed::kNoVariable) {
    held = pipe_holding(handed == Handed::kUnreadableMessage ? "not a message" : message);
    variable = number(held);
    // A real pipe, but one of this test's, not handed down.
    inherited = handed != Handed::kNothingHeld;
  }
  const Ran ran = run(PACKAGE_PROBE, {}, {{HANDOFF_VARIABLE, variable}},
                      inherited ? held.get() : nullptr, input.get());
  EXPECT_EQ(ran.status, 0u);
  return {value(ran, "packaged") == "yes", value(ran, "refusal"),
          value(ran, "variable") == "removed",
          value(ran, "stdin") == (input.valid() ? "pipe" : "character device")};
}

namespace {

// The MSI's and the zip's layout: the program with the vendor's esptool.exe beside it is installed
// there; a folder of that name, or the tool one folder off, leaves it plain.
TEST(PackageStartWin32, BesideItsEsptoolTheProgramIsInstalledInItsFolder) {
  static const struct {
    const char* name;
    const char* tool;  // made below the program's folder; empty: none
    bool folder;       // the tool's path is made a folder
    bool installed;
  } cases[] = {
      {"esptool.exe beside it", "esptool.exe", false, true},
      {"ESPTOOL.EXE, as Windows matches names", "ESPTOOL.EXE", false, true},
      {"no esptool.exe", "", false, false},
      {"a folder named esptool.exe", "esptool.exe", true, false},
      {"esptool.exe one folder below", "bin\\esptool.exe", false, false},
      {"esptool without .exe", "esptool", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir("fm-installed ü");
    const std::string program = dir.at("package_probe.exe");
    write_file(program, read_file(PACKAGE_PROBE));
    if (*c.tool != '\0') {
      if (c.folder)
        std::filesystem::create_directories(from_utf8(dir.at(c.tool)));
      else
        write_file(dir.at(c.tool), "a tool");
    }
    const Ran ran = run(program, {}, {{HANDOFF_VARIABLE, std::nullopt}});
    EXPECT_EQ(ran.status, 0u);
    EXPECT_EQ(value(ran, "packaged"), "no");
    EXPECT_EQ(value(ran, "installed_dir"), c.installed ? dir.path() : "");
    EXPECT_EQ(value(ran, "refusal"), "");
  }
}

// ---- Unpack folders that earlier starts left (stale_folders.h) ----

// What a killed launcher leaves: its folder, kept by the next start while the program still runs,
// which inherited the folder's lock, and swept by the start after, once the program has ended.
TEST_F(LauncherWin32Test, AKilledLaunchersFolderIsKeptWhileItsProgramRunsAndSweptOnceItEnds) {
  const std::string package = home_.at("flash_migration.exe");
  write_file(package, probe_package());
  const TempDir hold_dir("fm-hold");
  const std::string hold = hold_dir.at("hold");
  RunOptions options;
  options.argv = {package};
  options.env = {{"TMP", tmp_.path()}, {"PACKAGE_PROBE_HOLD", hold}};
  RunningProgram launcher = start_program(options);
  ASSERT_TRUE(wait_until([&] { return exists(hold + ".started"); }, std::chrono::seconds(30)));
  const Handle probe(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(read_file(hold + ".started"))));
  ASSERT_TRUE(probe.valid());
  const std::vector<std::string> left = list_tree(tmp_.path());
  ASSERT_FALSE(left.empty());
  launcher.signal(9);
  ASSERT_TRUE(launcher.wait_for(std::chrono::seconds(30)).has_value());

  const Ran during = run(package, {}, {{"TMP", tmp_.path()}});
  EXPECT_EQ(during.status, 0u);
  EXPECT_EQ(list_tree(tmp_.path()), left);

  write_file(hold, "");
  ASSERT_EQ(WaitForSingleObject(probe.get(), 30000), WAIT_OBJECT_0);
  const Ran after = run(package, {}, {{"TMP", tmp_.path()}});
  EXPECT_EQ(after.status, 0u);
  EXPECT_EQ(list_tree(tmp_.path()), std::vector<std::string>{});
}

// A folder made as the unpacker makes one: the user's alone, with its lock file (closed) or none.
void make_folder(const std::string& path, bool with_lock) {
  PrivateSecurity security;
  ASSERT_TRUE(CreateDirectoryW(extended_path(path).c_str(), security.get())) << path;
  write_file(path + "\\firmware.bin", "firmware");
  if (with_lock) write_file(path + "\\" + std::string(UNPACK_LOCK_NAME), "");
}

TEST(StaleFoldersWin32, SweepsOnlyAnUnlockedPrivateFolderOfOursThatHoldsItsLockFile) {
  const TempDir parent("fm-sweep");
  static const struct {
    const char* what;
    const char* name;
    bool with_lock;
    bool swept;
  } cases[] = {
      {"one of ours that nobody holds", "flash_migration-0123456789ab", true, true},
      {"one without its lock file", "flash_migration-00000000000a", false, false},
      {"a letter past hexadecimal", "flash_migration-0123456789ag", true, false},
      {"eleven digits", "flash_migration-0123456789a", true, false},
      {"another name", "flash_migrationX0123456789ab", true, false},
  };
  for (const auto& c : cases) make_folder(parent.at(c.name), c.with_lock);
  // One the package made and still holds, as a running launcher or program does.
  const std::string package = parent.at("package.bin");
  write_file(package, probe_package());
  std::optional<UnpackedPackage> held = unpack_package(package, parent.path());
  ASSERT_TRUE(held.has_value());

  EXPECT_EQ(sweep_stale_folders(parent.path()),
            std::vector<std::string>{parent.at("flash_migration-0123456789ab")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(exists(parent.at(c.name)), !c.swept);
  }
  EXPECT_TRUE(exists(held->dir + "\\esptool.exe"));
  // Let go as a killed launcher's is once its program has ended.
  held->lock->release();
  EXPECT_EQ(sweep_stale_folders(parent.path()), std::vector<std::string>{held->dir});
  EXPECT_FALSE(exists(held->dir));
}

// A folder of our name that others may change (made from Linux: Wine makes none), with a lock file
// nobody holds, is not ours to remove.
TEST(StaleFoldersWin32, KeepsAFolderOthersMayChange) {
  const std::string shared = fixture("sweep");
  const std::vector<std::string> before = list_tree(shared);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(sweep_stale_folders(shared), std::vector<std::string>{});
  EXPECT_EQ(list_tree(shared), before);
}

}  // namespace
}  // namespace flash_migration::testing
