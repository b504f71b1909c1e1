/*
 * Fills a temporary directory with what a test run needs: a runnable copy of the program, dummy
 * images beside it and the tool's script. The constructor makes both folders, puts the tool into
 * bin and writes an empty script, so the remaining calls do not depend on one another.
 */
#include "sandbox.h"

#include <filesystem>
#include <stdexcept>

#include "utf8_path.h"

namespace fs = std::filesystem;
using flash_migration::from_utf8;
using flash_migration::to_utf8;

namespace flash_migration::testing {

Sandbox::Sandbox(std::string_view app_dir_name)
    : app_dir_(dir_.make_dir(app_dir_name)), bin_dir_(dir_.make_dir("bin")) {
  install_tool(bin_dir_, /*copy=*/false);
  set_script({});
}

std::string Sandbox::install_program(const std::string& built_path) const {
  if (built_path.empty())
    throw std::runtime_error("install_program: this build has no such program");
  const fs::path built = from_utf8(built_path);
  const fs::path copy = from_utf8(app_dir_) / built.filename();
  fs::copy_file(built, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  return to_utf8(copy);
}

void Sandbox::write_images() const {
  for (std::string_view file : DEFAULT_IMAGE_FILES) {
    // write_file is given names below the root, so the app directory is made relative first: by
    // default the first name is app/bootloader.bin.
    dir_.write_file(to_utf8(from_utf8(app_dir_).lexically_relative(from_utf8(root())) / file),
                    "image " + std::string(file) + "\n");
  }
}

void Sandbox::set_script(const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  dir_.write_file("tool.script", text);
}

}  // namespace flash_migration::testing
