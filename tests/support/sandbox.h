// A temporary directory laid out for running one of our programs against the stand-ins, with no
// controller attached:
//
//   <root>/<app>/       a copy of the program under test (it looks for its images and settings
//                       next to its own executable) and, after write_images(), the four images
//   <root>/bin/esptool  the stand-in tool (esptool.exe on Windows); bin/ goes first on the
//                       child's PATH
//   <root>/ports        the port fixture read by the stand-in serial-port library (POSIX)
//   <root>/tool.log     one line per tool call; <root>/tool.script says how each call ends
//
// environment() gives the changes that make a child use all of this; run_program() applies them.
// Everything is removed when the sandbox goes away.
//
// On Windows the ports come from SetupAPI, and there is no library to stand in for: a sandbox there
// has the one port of the Wine prefix, the CP210x-like COM3 that tests/windows/register_com_port
// registers. The platform's pieces (the tool's name, PATH, the ports) have one source per
// platform.
//
// Thread-safety: one sandbox per test.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_SANDBOX_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_SANDBOX_H_

#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"
#include "tool_log.h"

namespace flash_migration::testing {

// The images a default settings record names, in flashing order.
inline constexpr std::string_view DEFAULT_IMAGE_FILES[] = {"bootloader.bin", "partitions.bin",
                                                           "boot_app0.bin", "firmware.bin"};

class Sandbox {
 public:
  // `app_dir_name` may hold spaces, to exercise paths that must stay one argument.
  explicit Sandbox(std::string_view app_dir_name = "app");

  const TempDir& dir() const { return dir_; }
  const std::string& root() const { return dir_.path(); }
  const std::string& app_dir() const { return app_dir_; }
  const std::string& bin_dir() const { return bin_dir_; }
  std::string tool_log_path() const { return dir_.at("tool.log"); }

  // Copies a built program into the app directory and returns the copy's path.
  std::string install_program(const std::string& built_path) const;
  // Puts the stand-in tool into `dir` as `esptool`: a symbolic link, or a copy, which then reports
  // `dir` as its own directory. The constructor has already linked it into bin_dir(). On Windows,
  // where Wine makes no links, always a copy, named `esptool.exe`.
  std::string install_tool(const std::string& dir, bool copy) const;
  // Writes the four default image files, with dummy contents, into the app directory.
  void write_images() const;
  // Writes the port fixture: `device<TAB>description` lines, or "!fail" / "!unsupported". POSIX
  // only.
  void set_ports(std::string_view fixture) const;
  // Writes the tool script, one line per call; calls past the end exit 0. Starts empty.
  void set_script(const std::vector<std::string>& lines) const;

  // Environment changes for a child: the stand-in library preloaded (with the sanitizer's
  // link-order check relaxed, which preloading trips; POSIX), bin_dir() first on PATH, the
  // fixture, log and script in force, and nothing inherited that would change the stand-ins'
  // behaviour.
  std::vector<EnvChange> environment() const;
  // Every tool call logged so far.
  std::vector<ToolCall> tool_calls() const { return read_tool_log(tool_log_path()); }

 private:
  TempDir dir_;
  std::string app_dir_;
  std::string bin_dir_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_SANDBOX_H_
