/*
 * Runs the start through start_handed, which each platform's twin defines, and checks the
 * SeenStart it returns. One test hands down nothing and expects a plain program; the other walks a
 * table of bad handoffs, each paired with the reason its refusal must give. Wording that differs
 * by platform enters through kHandoffKind.
 */
#include "package_start_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace flash_migration::testing {
namespace {

TEST(PackageStart, WithoutTheVariableTheProgramIsPlain) {
  const SeenStart seen = start_handed(Handed::kNoVariable);
  EXPECT_FALSE(seen.packaged);
  // An empty refusal is what tells a plain program from a refused one, as packaged is false for
  // both.
  EXPECT_EQ(seen.refusal, "");
  EXPECT_TRUE(seen.streams_kept);
}

// The accepted case needs a real package and runs end to end in the packaged programs' tests.
TEST(PackageStart, RefusesAHandoffItCannotTrustAndTakesTheVariableAway) {
  const std::string not_named =
      "FLASH_MIGRATION_PACKAGE_FD does not name a " + std::string(kHandoffKind);
  // Expected where the value reads as a number but what it names is no pipe: on POSIX "999" gets
  // this far, while "seven" stops at not_named.
  const std::string not_the_pipe = "FLASH_MIGRATION_PACKAGE_FD does not name the launcher's pipe";
  const struct {
    const char* what;
    Handed handed;
    std::string why;
  } cases[] = {
      {"not a number", Handed::kNotANumber, not_named},
      {"an empty value", Handed::kEmpty, not_named},
      {"a number and more", Handed::kNumberAndMore, not_named},
      // Never the launcher's pipe: taken for it, the stream would be read from and closed.
      {"its own standard stream", Handed::kOwnStandardStream, not_named},
      {"a file, not a pipe", Handed::kFile, not_the_pipe},
      {"a number that names nothing it holds", Handed::kNothingHeld, not_the_pipe},
      {"a pipe with no message in it", Handed::kUnreadableMessage,
       "its launcher's message cannot be read"},
      {"a message naming another directory", Handed::kAnotherDirectory,
       "it does not lie in the package's unpack directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SeenStart seen = start_handed(c.handed);
    // SeenStart begins with packaged true, so a twin that leaves it unset fails here.
    EXPECT_FALSE(seen.packaged);
    EXPECT_EQ(seen.refusal, "this program was started as part of a package, but " + c.why +
                                "; start the package file itself");
    EXPECT_TRUE(seen.variable_removed);
    EXPECT_TRUE(seen.streams_kept);
  }
}

}  // namespace
}  // namespace flash_migration::testing
