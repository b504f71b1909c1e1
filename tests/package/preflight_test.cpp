#include "preflight.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "limited_child.h"
#include "sanitized.h"
#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

TEST(PreflightText, SaysWhatTheSystemLacksAndWhereItIsFound) {
  static const struct {
    std::string line;
    // Sizes are in units of 1,000,000 bytes, the need rounded up and the free room rounded down:
    // 69,500,000 reads as 70 MB and 12,900,000 as 12 MB, so the line never understates the
    // shortage.
    const char* expected;
  } cases[] = {
      {glibc_refusal("2.35", "2.31"),
       "needs glibc 2.35 or newer, as in Ubuntu 22.04 or Debian 12; this system has 2.31"},
      {glibc_refusal("2.34", "2.28"),
       "needs glibc 2.34 or newer, as in Ubuntu 22.04 or Debian 12; this system has 2.28"},
      {glibc_refusal("2.36", "2.35"),
       "needs glibc 2.36 or newer, as in Ubuntu 24.04 or Debian 12; this system has 2.35"},
      {glibc_refusal("2.17", "2.12"),
       "needs glibc 2.17 or newer, as in Ubuntu 18.04 or Debian 10; this system has 2.12"},
      // Newer than any release named: the line says only what it needs.
      {glibc_refusal("3.0", "2.41"), "needs glibc 3.0 or newer; this system has 2.41"},
      {glibcxx_refusal("3.4.30", "3.4.28"),
       "needs the C++ runtime GLIBCXX_3.4.30 or newer, as in Ubuntu 22.04 or Debian 12; this "
       "system has GLIBCXX_3.4.28"},
      {glibcxx_refusal("3.4.29", ""),
       "needs the C++ runtime GLIBCXX_3.4.29 or newer, as in Ubuntu 22.04 or Debian 12; this "
       "system has none"},
      {library_refusal({"libOpenGL.so.0", "libopengl0"}),
       "needs the library libOpenGL.so.0 (Debian and Ubuntu package libopengl0)"},
      {library_refusal({"libvendor.so.2", ""}), "needs the library libvendor.so.2"},
      {room_refusal("/tmp", 69'500'000, 12'900'000, "TMPDIR").what(),
       "needs 70 MB free in /tmp, which has 12 MB; set TMPDIR to another folder"},
      {room_refusal("C:\\Temp", 1, 0, "TMP").what(),
       "needs 1 MB free in C:\\Temp, which has 0 MB; set TMP to another folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

// What this system lacks, against what the test machine has: a glibc and a C++ runtime from the
// future, and a library nobody ships.
TEST(Preflight, RefusesWhatThisSystemLacks) {
  const std::string glibc = ::gnu_get_libc_version();
  static const struct {
    PackageFacts facts;
    std::string line;  // a prefix where the system's own version follows
  } cases[] = {
      {{"99.1", "", {}}, "needs glibc 99.1 or newer; this system has " + glibc},
      // A release just past this system's: the check compares every part.
      {{glibc + ".1", "", {}}, "needs glibc " + glibc + ".1 or newer"},
      {{"", "3.4.999", {}},
       "needs the C++ runtime GLIBCXX_3.4.999 or newer; this system has GLIBCXX_3.4."},
      {{"2.17", "3.4", {{"libc.so.6", "libc6"}, {"libflash_migration_absent.so.7", "libabsent7"}}},
       "needs the library libflash_migration_absent.so.7 (Debian and Ubuntu package libabsent7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      check_system(c.facts);
      ADD_FAILURE() << "accepted";
    } catch (const PackageError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.line)) << e.what();
      EXPECT_EQ(e.cause, RefusalCause::kThisSystem);
      EXPECT_FALSE(e.desktop_advice.empty());
    }
  }
}

TEST(Preflight, AcceptsWhatThisSystemHas) {
  // The floors of every supported system, and libraries every Linux system has.
  EXPECT_NO_THROW(check_system({"2.17", "3.4.19", {{"libc.so.6", "libc6"}, {"libm.so.6", ""}}}));
  EXPECT_NO_THROW(check_system({}));
  // Exactly the glibc a package needs is enough.
  EXPECT_NO_THROW(check_system({::gnu_get_libc_version(), "", {}}));
}

// A library that is installed but cannot be loaded for want of memory (an address-space limit,
// ulimit -v) is no missing library: the line names memory and what to do. In a child under a limit
// of its own that leaves no room to map the library.
TEST(Preflight, ALibraryThatFindsNoMemoryIsNotCalledMissing) {
  if (kSanitized) GTEST_SKIP() << "a sanitized build takes no address-space limit";
  ChildLimits limits;
  limits.address_space_beyond_now = rlim_t{1} << 20;
  const std::string told = in_limited_child(limits, [] {
    try {
      check_system({"", "", {{"libharfbuzz.so.0", "libharfbuzz0b"}}});
      return std::string("accepted");
    } catch (const PackageError& e) {
      return std::string(e.cause == RefusalCause::kThisSystem ? "this system: " : "damaged: ") +
             e.what();
    }
  });
  EXPECT_TRUE(
      told.starts_with("this system: cannot unpack the package: it ran out of memory "
                       "under this session's limit of "))
      << told;
  EXPECT_TRUE(told.ends_with("; raise it, for example with ulimit -v unlimited")) << told;
}

TEST(Preflight, RefusesAFolderWithoutRoom) {
  TempDir dir;
  EXPECT_NO_THROW(check_room(dir.path(), 4096));
  try {
    // 2^60 bytes is 1,152,921,504,606,846,976, which rounds up to the 1152921504607 MB expected
    // below.
    check_room(dir.path(), std::uint64_t{1} << 60);
    ADD_FAILURE() << "accepted";
  } catch (const PackageError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("needs 1152921504607 MB free in " + dir.path() +
                                                  ", which has "))
        << e.what();
    // The free room between the two checked ends varies by machine, so it is left unchecked.
    EXPECT_TRUE(std::string(e.what()).ends_with(" MB; set TMPDIR to another folder")) << e.what();
    EXPECT_EQ(e.cause, RefusalCause::kThisSystem);
  }
}

}  // namespace
}  // namespace flash_migration::testing
