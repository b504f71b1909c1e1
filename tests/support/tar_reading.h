// What the archive reader makes of an archive, for the tests of the reader: each entry it gives
// as one line ("file /a/b x data", "dir /d "), or the message of its refusal.
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_TAR_READING_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_TAR_READING_H_

#include <ostream>
#include <string>
#include <vector>

namespace flash_migration::testing {

// One entry as the reader saw it: kind, name, executable bit and data.
struct Seen {
  std::string line;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s);

// Every entry of `archive`, its data read in small pieces so that a piece boundary inside a block
// is exercised. Throws what the reader throws.
std::vector<Seen> read_all(const std::string& archive);

// The reader's refusal of `archive`, or "(read without a refusal)".
std::string refusal(const std::string& archive);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_TAR_READING_H_
