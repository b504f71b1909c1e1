// Tar archives and packages made by hand, byte by byte, with no archive library: single headers
// and records (also malformed ones, which no library writes on request), plain files and folders,
// and the package around an archive. They build wherever the package part builds, Windows
// included.
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_TAR_PIECES_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_TAR_PIECES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package_format.h"

namespace flash_migration::testing {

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

// A file or a folder ("name/") as the packaging step writes it: a ustar header, preceded by a pax
// path record when the name is too long for ustar or not ASCII, and the data padded to its blocks.
std::string ustar_file(std::string_view name, std::string_view data, int mode = 0644);
std::string ustar_folder(std::string_view name);

// `program` followed by `archive` (uncompressed) and a trailer that describes them truthfully,
// with no facts. The digest is the launcher's: for a `program` that is a Windows executable, its
// two signing fields are left out (authenticode_layout.h).
std::string make_package(std::string_view program, std::string_view archive,
                         std::uint64_t entry_count);
// `program`, `payload` and `facts` followed by `trailer` as given, except that its digest is
// always the true one of the bytes before it (a test that wants another changes the bytes).
std::string make_package(std::string_view program, std::string_view payload,
                         const flash_migration::PackageTrailer& trailer,
                         std::string_view facts = {});

// A package's parts, split at its trailer. Throws when the bytes carry no trailer.
struct PackageParts {
  std::string program;
  std::string archive;  // the payload, as stored
  std::string facts;
  flash_migration::PackageTrailer trailer;
};
PackageParts split_package(const std::string& bytes);

// The tar archive in a package's payload, decompressed where it is compressed.
std::string tar_of(const PackageParts& parts);

// Where each file's data starts in `tar`, by name, in the archive's order (files with data only).
struct FileData {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
std::vector<FileData> file_data(const std::string& tar);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_TAR_PIECES_H_
