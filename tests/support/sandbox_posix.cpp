#include <cstdlib>
#include <filesystem>

#include "built_programs.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

std::string our_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string Sandbox::install_tool(const std::string& dir, bool copy) const {
  const fs::path tool = fs::path(dir) / "esptool";
  // Linking or copying onto an existing name would fail. Removing a link leaves its target alone,
  // and a missing file is no error.
  fs::remove(tool);
  if (copy) {
    fs::copy_file(esptool_standin(), tool);
    fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
  } else {
    fs::create_symlink(esptool_standin(), tool);
  }
  return tool.string();
}

void Sandbox::set_ports(std::string_view fixture) const { dir_.write_file("ports", fixture); }

std::vector<EnvChange> Sandbox::environment() const {
  const std::string asan = our_env("ASAN_OPTIONS");
  const std::string path = our_env("PATH");
  // An empty PATH gets no colon after bin, because an empty PATH element means the current
  // directory.
  return {
      {"LD_PRELOAD", serialport_standin()},
      {"ASAN_OPTIONS",
       asan.empty() ? "verify_asan_link_order=0" : asan + ":verify_asan_link_order=0"},
      {"PATH", path.empty() ? bin_dir_ : bin_dir_ + ":" + path},
      {"SERIALPORT_STANDIN_PORTS", dir_.at("ports")},
      {"ESPTOOL_STANDIN_LOG", tool_log_path()},
      {"ESPTOOL_STANDIN_SCRIPT", dir_.at("tool.script")},
      {"ESPTOOL_STANDIN_QUIET", std::nullopt},
  };
}

}  // namespace flash_migration::testing
