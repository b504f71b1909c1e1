/*
 * Runs the archive reader over an in-memory archive and turns each entry into one line of text, or
 * a refusal into its message, so that tests can compare plain strings.
 */
#include "tar_reading.h"

#include "package_format.h"
#include "tar_reader.h"

namespace flash_migration::testing {

std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << s.line; }

std::vector<Seen> read_all(const std::string& archive) {
  flash_migration::MemorySource source(archive);
  flash_migration::TarReader reader(source, archive.size());
  std::vector<Seen> seen;
  while (std::optional<flash_migration::TarEntry> e = reader.next()) {
    std::string data;
    // 100 does not divide 512, so pieces end inside blocks.
    reader.read_data([&](const char* d, std::size_t n) { data.append(d, n); }, 100);
    std::string parts;
    for (const std::string& c : e->components) parts += "/" + c;
    seen.push_back({(e->kind == flash_migration::TarEntry::Kind::kFolder ? "dir " : "file ") +
                    parts + (e->executable ? " x" : "") + " " + data});
  }
  return seen;
}

// Only a PackageError counts as a refusal; other exceptions pass through to the caller.
std::string refusal(const std::string& archive) {
  try {
    read_all(archive);
  } catch (const flash_migration::PackageError& e) {
    return e.what();
  }
  return "(read without a refusal)";
}

}  // namespace flash_migration::testing
