// Hand-made packages for the tests: tar archives holding exactly the entries a test names,
// including the kinds the build never writes (links, devices, names that climb out), stitched
// after some program bytes with a trailer. Also a listing of a directory tree, to show that a
// refused package left nothing behind and wrote nothing outside its directory.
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

namespace package_test {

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

// Hand-made archive pieces, for what no archive library writes on request: one 512-byte ustar
// header with a correct checksum (`magic` replaces "ustar\0" "00" when given), a pax extended
// header ('x', or 'g' for a global one) holding `records` ("key=value" each) with its data, the
// data of a file padded to its blocks, and the end-of-archive marker.
std::string ustar_header(std::string_view name, char type, std::uint64_t size, int mode = 0644,
                         std::string_view magic = {});
std::string pax_header(const std::vector<std::string>& records, char type = 'x');
// `block` (a header) with its checksum field set to match its other bytes.
std::string with_checksum(std::string block);
std::string padded_data(std::string_view data);
std::string end_of_archive();

// `program` followed by `archive` and a trailer that describes them truthfully, except where the
// trailer is given.
std::string make_package(std::string_view program, std::string_view archive,
                         std::uint64_t entry_count);
std::string make_package(std::string_view program, std::string_view archive,
                         const flash_migration::PackageTrailer& trailer);

// A package's parts, split at its trailer. Throws when the bytes carry no trailer.
struct PackageParts {
  std::string program;
  std::string archive;
  flash_migration::PackageTrailer trailer;
};
PackageParts split_package(const std::string& bytes);

using test_support::read_file;
void write_file(const std::string& path, std::string_view bytes, int mode = 0755);

// Every path below `dir`, relative to it and sorted, folders with a trailing '/'; links are listed,
// not followed.
std::vector<std::string> list_tree(const std::string& dir);

}  // namespace package_test

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_TEST_PACKAGE_H_
