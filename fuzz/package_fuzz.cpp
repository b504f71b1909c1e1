// Any bytes as a package's archive, unpacked for real into a folder of the fuzzer's own. The first
// byte is the number of entries the trailer claims; the rest is the archive, which the trailer
// describes truthfully otherwise, with the digest of the whole. Whether the unpacker accepts or
// refuses, it must never write outside its unpack directory, must leave nothing behind when it
// refuses, and must make exactly the files and folders it reports (and the folder's lock), none of
// them a link.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "package_format.h"
#include "tar_pieces.h"
#include "unpack.h"

namespace fs = std::filesystem;

namespace {

std::string root;  // made once; each input gets a fresh folder inside

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "package_fuzz: %s\n", what.c_str());
  std::abort();
}

std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink()) broken("a link was made: " + it->path().string());
    paths.insert(fs::path(it->path()).lexically_relative(dir).string());
  }
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/package_fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) broken("cannot make a scratch folder");
  root = pattern;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view archive(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Sealed with its true digest, so that the reader and the unpacker see every input.
  const std::string bytes = flash_migration::testing::make_package(
      "not a program, only bytes in front of the archive\n", archive, data[0]);

  const fs::path here = fs::path(root) / "input";
  const fs::path parent = here / "unpack";
  std::error_code ec;
  fs::remove_all(here, ec);
  fs::create_directories(parent);
  const fs::path package = here / "package";
  std::ofstream(package, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  std::optional<flash_migration::UnpackedPackage> unpacked;
  try {
    unpacked = flash_migration::unpack_package(package.string(), parent.string());
  } catch (const flash_migration::PackageError&) {
    // Refused: the folder it was to unpack into is as empty as before, and nothing else appeared.
    if (tree(here) != std::set<std::string>{"package", "unpack"}) broken("a refusal left files");
    return 0;
  }
  if (!unpacked) broken("a file with a trailer was not taken for a package");

  const fs::path dir = unpacked->dir;
  if (dir.parent_path() != parent) broken("unpacked outside its parent: " + dir.string());
  // The entries, and the lock that marks the folder as one a later start may sweep.
  std::set<std::string> expected{
      "package", "unpack", "unpack/" + dir.filename().string(),
      "unpack/" + dir.filename().string() + "/" + std::string(flash_migration::UNPACK_LOCK_NAME)};
  for (const std::string& entry : unpacked->entries) {
    expected.insert("unpack/" + dir.filename().string() + "/" + entry);
  }
  if (tree(here) != expected) broken("the files made are not the entries reported");
  flash_migration::remove_unpacked(*unpacked);
  if (tree(here) != std::set<std::string>{"package", "unpack"}) broken("removal left files");
  return 0;
}
