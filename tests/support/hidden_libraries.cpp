/*
 * Works out which system files duplicate the libraries a package carries, and builds the command
 * line that runs a program with those files hidden. carried_libraries takes the names out of the
 * package's tar, system_copies resolves them to real paths, and hiding puts such a list in front
 * of the program's own arguments. split_list stands apart from this path and cuts up a text.
 */
#include "hidden_libraries.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "files.h"
#include "tar_reader.h"
#include "test_package.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

// Where Debian's dynamic linker finds the system's libraries.
constexpr const char* kLibraryFolders[] = {"/lib/x86_64-linux-gnu",
                                           "/usr/lib/x86_64-linux-gnu",
                                           "/lib64",
                                           "/usr/lib64",
                                           "/lib",
                                           "/usr/lib"};

bool sanitizer_runtime(const std::string& name) {
  return name.starts_with("libasan.") || name.starts_with("libubsan.") ||
         name.starts_with("libtsan.");
}

}  // namespace

std::vector<std::string> carried_libraries(const std::string& package) {
  const std::string tar = tar_of(split_package(read_file(package)));
  flash_migration::MemorySource source(tar);
  flash_migration::TarReader reader(source, tar.size());
  std::vector<std::string> names;
  while (std::optional<flash_migration::TarEntry> e = reader.next()) {
    const std::vector<std::string>& c = e->components;
    // Exactly three components: .flash_migration/lib/libx.so counts, while the folder itself and
    // anything deeper do not.
    if (c.size() == 3 && c[0] == ".flash_migration" && c[1] == "lib") names.push_back(c[2]);
  }
  return names;
}

std::vector<std::string> system_copies(const std::string& package,
                                       const std::vector<std::string>& more) {
  std::vector<std::string> files;
  for (const std::string& name : carried_libraries(package)) {
    if (sanitizer_runtime(name)) continue;
    for (const char* folder : kLibraryFolders) {
      std::error_code ec;
      // A missing file is reported through ec instead of an exception, so a folder without this
      // library is passed over. Several folders may lead to one real file, hence the removal of
      // duplicates below, which needs the sort because unique compares neighbours.
      const fs::path real = fs::canonical(fs::path(folder) / name, ec);
      if (!ec) files.push_back(real.string());
    }
  }
  files.insert(files.end(), more.begin(), more.end());
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

std::vector<std::string> hiding(const std::vector<std::string>& files,
                                const std::vector<std::string>& argv) {
  std::vector<std::string> out{HIDE_AND_RUN};
  out.insert(out.end(), files.begin(), files.end());
  out.push_back("--");
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    // Without a further ':' find gives npos, which min turns into the text's end; at then becomes
    // size + 1 and the loop stops. In "a::b" the middle part has end == at and is dropped, leaving
    // "a" and "b".
    const std::size_t end = std::min(text.find(':', at), text.size());
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace flash_migration::testing
