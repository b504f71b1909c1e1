#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "posix_whole_file.h"
#include "preflight.h"
#include "system_limits.h"

namespace flash_migration {
namespace {

// The whole file at `path`, or empty when it cannot be read.
std::string read_whole(const std::string& path) {
  std::string bytes;
  int error = 0;
  return read_whole_file(path, bytes, error) ? bytes : std::string();
}

template <typename T>
bool read_at(const std::string& file, std::uint64_t offset, T& out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

// The highest "GLIBCXX_3.4.n" that a 64-bit ELF library defines (its version definitions), or
// empty when it defines none or cannot be read.
std::string highest_glibcxx(const std::string& file) {
  Elf64_Ehdr header;
  if (!read_at(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return {};
  }
  auto section = [&](std::size_t i, Elf64_Shdr& out) {
    return i < header.e_shnum && read_at(file, header.e_shoff + i * sizeof(Elf64_Shdr), out);
  };
  std::string best;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr verdef, strings;
    if (!section(i, verdef) || verdef.sh_type != SHT_GNU_verdef ||
        !section(verdef.sh_link, strings)) {
      continue;
    }
    std::uint64_t at = verdef.sh_offset;
    for (std::uint64_t n = 0; n < verdef.sh_info; ++n) {
      Elf64_Verdef def;
      Elf64_Verdaux aux;
      if (!read_at(file, at, def) || !read_at(file, at + def.vd_aux, aux)) break;
      const std::uint64_t name_at = strings.sh_offset + aux.vda_name;
      if (name_at < file.size()) {
        const std::string name(file.c_str() + name_at);
        if (name.starts_with("GLIBCXX_")) {
          const std::string version = name.substr(8);
          if (best.empty() || compare_versions(version, best) > 0) best = version;
        }
      }
      if (def.vd_next == 0) break;
      at += def.vd_next;
    }
  }
  return best;
}

// What the dynamic linker says when it finds no file for a library: the one failure that means
// the library, or one it needs, is missing. (The launcher runs in the C locale, so the words are
// the linker's own English ones.)
constexpr std::string_view kNotFound =
    ": cannot open shared object file: No such file or directory";

// Whether the dynamic linker's `text` says it found no room to map or allocate what it loads, as
// under an address-space limit: "libm.so.6: failed to map segment from shared object", "cannot
// map zero-fill pages", "cannot allocate memory in static TLS block", "Cannot allocate memory".
bool out_of_room(const std::string& text) {
  for (const char* sign :
       {"failed to map segment", "cannot map", "allocate memory", "Cannot allocate memory"}) {
    if (text.find(sign) != std::string::npos) return true;
  }
  return false;
}

// The file the dynamic linker loads for `name` here, or empty when it finds none, the library or
// one it needs. A library it needs in turn that the package carries counts as there: the program
// loads the package's copy first, which then serves the system's library too. Only the first
// missing one is named by the dynamic linker, so the libraries behind it go unchecked. A library
// that is there but cannot be loaded is no missing library: running out of memory is said as such
// (system_limits.h), and anything else in the linker's words.
std::string loaded_file(const char* name, const std::vector<std::string>& carried = {}) {
  void* handle = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    // "libpng16.so.16: cannot open shared object file: No such file or directory", or a path
    // and what is wrong with that file: the library that failed comes first.
    const char* error = ::dlerror();
    const std::string text = error != nullptr ? error : "";
    const std::size_t colon = text.find(": ");
    std::string failed = text.substr(0, colon);
    failed = failed.substr(failed.rfind('/') + 1);
    // Whatever keeps the system's copy of a carried library from loading, the program takes the
    // package's.
    if (colon != std::string::npos && failed != name &&
        std::find(carried.begin(), carried.end(), failed) != carried.end()) {
      return name;
    }
    if (text.find(kNotFound) != std::string::npos) return {};
    if (out_of_room(text)) throw out_of_memory_refusal();
    throw PackageError("cannot load the library " + std::string(name) + ": " + text,
                       RefusalCause::kThisSystem);
  }
  std::string path;
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    path = map->l_name;
  }
  ::dlclose(handle);
  return path.empty() ? std::string(name) : path;
}

[[noreturn]] void refuse(const std::string& why, const std::string& on_desktop) {
  PackageError error(why, RefusalCause::kThisSystem);
  error.desktop_advice = on_desktop;
  throw error;
}

}  // namespace

void check_system(const PackageFacts& facts) {
  const char* const kNewerSystem =
      "Run the migration on a computer with a newer Linux system, or ask whoever looks after this "
      "one to update it.";
  if (!facts.glibc.empty() && compare_versions(::gnu_get_libc_version(), facts.glibc) < 0) {
    refuse(glibc_refusal(facts.glibc, ::gnu_get_libc_version()), kNewerSystem);
  }
  // Each library as the program would load it: whatever it needs in turn must load too.
  for (const HostLibrary& library : facts.libraries) {
    const std::string file = loaded_file(library.name.c_str(), facts.carried);
    if (file.empty()) {
      refuse(library_refusal(library),
             library.package.empty()
                 ? "Ask whoever looks after this computer to install it, then start it again."
                 : "Install the package " + library.package +
                       " (with the system's software manager), then start it again.");
    }
  }
  if (!facts.glibcxx.empty()) {
    const std::string has = highest_glibcxx(read_whole(loaded_file("libstdc++.so.6")));
    if (has.empty() || compare_versions(has, facts.glibcxx) < 0) {
      refuse(glibcxx_refusal(facts.glibcxx, has), kNewerSystem);
    }
  }
}

void check_room(const std::string& parent, std::uint64_t needed) {
  struct statvfs fs;
  // A file system that cannot say leaves the writes to find out.
  if (::statvfs(parent.c_str(), &fs) != 0) return;
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free < needed) throw room_refusal(parent, needed, free, "TMPDIR");
}

}  // namespace flash_migration
