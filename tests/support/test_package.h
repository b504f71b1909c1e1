// Hand-made packages for the tests: tar archives holding exactly the entries a test names,
// including the kinds the build never writes (links, devices, names that climb out), written by
// libarchive, beside the pieces made by hand (tar_pieces.h) and the zstd frames (zstd_frames.h).
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_TEST_PACKAGE_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_TEST_PACKAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.h"
#include "package_format.h"
#include "tar_pieces.h"
#include "zstd_frames.h"

namespace flash_migration::testing {

struct TarEntry {
  enum class Kind { kFile, kFolder, kSymlink, kHardlink, kCharDevice, kFifo };
  std::string name = {};
  Kind kind = Kind::kFile;
  std::string data = {};    // a file's contents
  int mode = 0644;          // permission bits as stored in the archive
  std::string target = {};  // a link's target
  // A file stored as sparse, with a hole before its data (the archive writes GNU sparse records).
  bool sparse = false;
  // An extended attribute, name and value (the archive writes vendor pax records for it).
  std::vector<std::pair<std::string, std::string>> xattrs = {};
};

TarEntry file(std::string name, std::string data, int mode = 0644);

// An uncompressed tar archive (restricted pax, as the build writes) of the entries, in order.
std::string make_tar(const std::vector<TarEntry>& entries);

// write_file() (files.h), with the file's permission bits then set to `mode`: a new file, put in
// the place of any file of that name.
void write_file_with_mode(const std::string& path, std::string_view bytes, int mode = 0755);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_TEST_PACKAGE_H_
