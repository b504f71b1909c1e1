// What an x86-64 ELF file asks of the system that loads it: the libraries it names (DT_NEEDED) and
// the symbol versions it needs from them (.gnu.version_r), each with the undefined symbols that
// ask for it, read from the file's section headers. This is what decides the oldest glibc and C++
// runtime a file starts on, and what the floor tests compare with the systems technicians have.
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_ELF_NEEDS_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_ELF_NEEDS_H_

#include <string>
#include <string_view>
#include <vector>

namespace flash_migration::testing {

struct VersionNeed {
  std::string library;               // "libc.so.6"
  std::string version;               // "GLIBC_2.17"
  std::vector<std::string> symbols;  // the undefined symbols bound to it, in table order
};

struct ElfNeeds {
  std::vector<std::string> libraries;  // DT_NEEDED, in order
  std::vector<VersionNeed> versions;
};

// Whether the file at `path` starts with the ELF magic.
bool is_elf_file(const std::string& path);

// Reads a 64-bit little-endian ELF file. Throws std::runtime_error when it is not one or its
// tables point outside the file.
ElfNeeds read_elf_needs(const std::string& path);

// The highest version a family of symbol versions may reach: `family` "GLIBC" with `highest`
// "2.17" allows GLIBC_2.2.5 and GLIBC_2.17 and refuses GLIBC_2.18 and GLIBC_PRIVATE.
struct VersionFloor {
  std::string family;
  std::string highest;
};

// One line per needed version of a family in `floors` that goes beyond its floor: "libc.so.6
// GLIBC_2.36 (arc4random)". Empty when the file fits every floor.
std::vector<std::string> versions_above(const ElfNeeds& needs,
                                        const std::vector<VersionFloor>& floors);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_ELF_NEEDS_H_
