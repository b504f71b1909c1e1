/*
 * Words the refusals that the platform checks raise, without checking anything itself: versions
 * and sizes come in as arguments. The two runtime refusals share one lookup over small release
 * tables, which turns a bare version number into systems a technician can recognise. Three
 * functions return plain text for check_system to wrap in an error; room_refusal returns a
 * finished PackageError that check_room throws.
 */
#include "preflight.h"

#include <vector>

namespace flash_migration {
namespace {

struct Release {
  const char* name;
  const char* glibc;
  const char* glibcxx;  // the C++ runtime of the release's own GCC
};

// The releases a technician's computer most likely runs, oldest first in each family.
constexpr Release kUbuntu[] = {{"Ubuntu 18.04", "2.27", "3.4.25"},
                               {"Ubuntu 20.04", "2.31", "3.4.28"},
                               {"Ubuntu 22.04", "2.35", "3.4.30"},
                               {"Ubuntu 24.04", "2.39", "3.4.33"}};
// Must have as many entries as kUbuntu: as_in walks both tables through one pointer-to-array type,
// which includes the length.
constexpr Release kDebian[] = {{"Debian 10", "2.28", "3.4.25"},
                               {"Debian 11", "2.31", "3.4.28"},
                               {"Debian 12", "2.36", "3.4.30"},
                               {"Debian 13", "2.41", "3.4.33"}};

// ", as in Ubuntu 22.04 or Debian 12": the first release of each family that has `needed`.
template <typename Field>
std::string as_in(std::string_view needed, Field field) {
  std::vector<std::string> names;
  for (const auto* family : {&kUbuntu, &kDebian}) {
    for (const Release& r : *family) {
      // The first match is the oldest only because the tables ascend. For glibc 2.36 this picks
      // Ubuntu 24.04 (2.39) and Debian 12; for 2.40 only Debian 13 is left.
      if (compare_versions(r.*field, needed) >= 0) {
        names.emplace_back(r.name);
        break;
      }
    }
  }
  if (names.empty()) return "";
  std::string text = ", as in " + names[0];
  if (names.size() > 1) text += " or " + names[1];
  return text;
}

// Need rounds up and free space rounds down, so a refusal cannot show two equal numbers:
// 70,000,000 needed against 69,999,999 free reads 70 MB and 69 MB.
std::string megabytes_up(std::uint64_t bytes) {
  return std::to_string((bytes + 999'999) / 1'000'000);
}
std::string megabytes_down(std::uint64_t bytes) { return std::to_string(bytes / 1'000'000); }

}  // namespace

std::string glibc_refusal(std::string_view needed, std::string_view has) {
  return "needs glibc " + std::string(needed) + " or newer" + as_in(needed, &Release::glibc) +
         "; this system has " + std::string(has);
}

// An empty `has` means no version was found and reads "none".
std::string glibcxx_refusal(std::string_view needed, std::string_view has) {
  return "needs the C++ runtime GLIBCXX_" + std::string(needed) + " or newer" +
         as_in(needed, &Release::glibcxx) + "; this system has " +
         (has.empty() ? std::string("none") : "GLIBCXX_" + std::string(has));
}

std::string library_refusal(const HostLibrary& library) {
  std::string text = "needs the library " + library.name;
  if (!library.package.empty()) text += " (Debian and Ubuntu package " + library.package + ")";
  return text;
}

PackageError room_refusal(const std::string& parent, std::uint64_t needed, std::uint64_t free,
                          const std::string& variable) {
  return PackageError("needs " + megabytes_up(needed) + " MB free in " + parent + ", which has " +
                          megabytes_down(free) + " MB",
                      "set " + variable + " to another folder",
                      "Make room in " + parent +
                          " (emptying the wastebasket or restarting the "
                          "computer may free some), then start it again.",
                      RefusalCause::kThisSystem);
}

}  // namespace flash_migration
