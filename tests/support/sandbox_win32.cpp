#include <windows.h>

#include <filesystem>

#include "built_programs.h"
#include "sandbox.h"
#include "utf8_path.h"
#include "win32_text.h"

namespace fs = std::filesystem;
using flash_migration::from_utf8;
using flash_migration::to_utf8;

namespace flash_migration::testing {
namespace {

// An unset PATH and one that cannot be converted both give an empty string, which environment()
// turns into bin alone.
std::string our_path() {
  return flash_migration::wide_to_utf8(flash_migration::environment_variable(L"PATH").value_or(L""))
      .value_or("");
}

}  // namespace

std::string Sandbox::install_tool(const std::string& dir, bool) const {
  const fs::path tool = from_utf8(dir) / "esptool.exe";
  // copy_file without options fails on an existing target.
  fs::remove(tool);
  fs::copy_file(from_utf8(esptool_standin()), tool);
  return to_utf8(tool);
}

std::vector<EnvChange> Sandbox::environment() const {
  const std::string path = our_path();
  return {
      {"PATH", path.empty() ? bin_dir_ : bin_dir_ + ";" + path},
      {"ESPTOOL_STANDIN_LOG", tool_log_path()},
      {"ESPTOOL_STANDIN_SCRIPT", dir_.at("tool.script")},
      {"ESPTOOL_STANDIN_QUIET", std::nullopt},
  };
}

}  // namespace flash_migration::testing
