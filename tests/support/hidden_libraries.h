// Taking the system's copies of a package's libraries away, to show that the package starts on a
// machine that has only the base system: the libraries a package carries, the system's files of
// the same names, and the command line that runs a program with those files hidden (hide_and_run).
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_HIDDEN_LIBRARIES_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_HIDDEN_LIBRARIES_H_

#include <string>
#include <vector>

namespace flash_migration::testing {

// The file names of the libraries in the package's runtime folder.
std::vector<std::string> carried_libraries(const std::string& package);

// The files the dynamic linker would otherwise load for those names from the system's library
// folders (the link targets, not the links), and `more` (say, the system's Qt plugins). The
// sanitizers' runtimes stay: a sanitized test build needs them before any package starts.
std::vector<std::string> system_copies(const std::string& package,
                                       const std::vector<std::string>& more = {});

// `argv` run through hide_and_run with `files` hidden.
std::vector<std::string> hiding(const std::vector<std::string>& files,
                                const std::vector<std::string>& argv);

// A ':'-separated list as its parts, none empty.
std::vector<std::string> split_list(const std::string& text);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_HIDDEN_LIBRARIES_H_
