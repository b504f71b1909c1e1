/*
 * File helpers that take UTF-8 paths, convert them at the filesystem calls and work on plain
 * bytes. Reading and writing use binary mode, so line ends reach the caller unchanged; lines() is
 * what evens them out.
 */
#include "files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "utf8_path.h"

namespace fs = std::filesystem;
using flash_migration::from_utf8;
using flash_migration::to_utf8;

namespace flash_migration::testing {

std::string read_file(const std::string& path) {
  std::ifstream in(from_utf8(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  const fs::path file = from_utf8(path);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush pushes buffered bytes out while the failure can still be seen; the destructor would
  // swallow it.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> list_tree(const std::string& dir) {
  std::vector<std::string> paths;
  const fs::path root = from_utf8(dir);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string path = to_utf8(it->path().lexically_relative(root));
    // is_directory() follows links, so a link to a folder needs the second test to stay without
    // the separator.
    if (it->is_directory() && !it->is_symlink()) path += fs::path::preferred_separator;
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    // The last line may lack a line feed: for "a\nb" the second pass has end = 1, and end + 1
    // would exceed the one character left.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

}  // namespace flash_migration::testing
