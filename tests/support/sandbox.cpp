#include "sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "built_programs.h"

namespace fs = std::filesystem;

namespace test_support {
namespace {

std::string our_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

Sandbox::Sandbox(std::string_view app_dir_name)
    : app_dir_(dir_.make_dir(app_dir_name)), bin_dir_(dir_.make_dir("bin")) {
  install_tool(bin_dir_, /*copy=*/false);
  set_script({});
}

std::string Sandbox::install_program(const std::string& built_path) const {
  if (built_path.empty())
    throw std::runtime_error("install_program: this build has no such program");
  const fs::path copy = fs::path(app_dir_) / fs::path(built_path).filename();
  fs::copy_file(built_path, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  return copy.string();
}

std::string Sandbox::install_tool(const std::string& dir, bool copy) const {
  const fs::path tool = fs::path(dir) / "esptool";
  fs::remove(tool);
  if (copy) {
    fs::copy_file(esptool_standin(), tool);
    fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
  } else {
    fs::create_symlink(esptool_standin(), tool);
  }
  return tool.string();
}

void Sandbox::write_images() const {
  for (std::string_view file : DEFAULT_IMAGE_FILES) {
    dir_.write_file((fs::path(app_dir_).lexically_relative(root()) / file).string(),
                    "image " + std::string(file) + "\n");
  }
}

void Sandbox::set_ports(std::string_view fixture) const { dir_.write_file("ports", fixture); }

void Sandbox::set_script(const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  dir_.write_file("tool.script", text);
}

std::vector<EnvChange> Sandbox::environment() const {
  const std::string asan = our_env("ASAN_OPTIONS");
  const std::string path = our_env("PATH");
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

}  // namespace test_support
