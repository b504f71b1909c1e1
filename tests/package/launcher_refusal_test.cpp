#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "launcher.h"
#include "launcher_internal.h"

namespace flash_migration::testing {
namespace {

// One line on standard error for a terminal, and for the desktop package's box the reason with
// what to do without one; the status tells a damaged file from a system that lacks something.
TEST(LauncherRefusal, TellsTheLineAndTheBoxAndEndsWithTheCausesStatus) {
  static const struct {
    const char* what;
    // Built from a message alone, the error counts as damage and gives status 4; kThisSystem has
    // to be named to give 3.
    PackageError refusal;
    int status;
    const char* line;
    const char* reason;
    // Only the beginning is compared, so the rest of the advice may be reworded freely.
    const char* advice_start;
  } cases[] = {
      {"damaged", PackageError("damaged package: its trailer is malformed"), 4,
       "flash_migration: damaged package: its trailer is malformed\n",
       "damaged package: its trailer is malformed", "The package file is damaged or incomplete"},
      {"this system, no advice of its own",
       PackageError("cannot make a pipe: Too many open files", RefusalCause::kThisSystem), 3,
       "flash_migration: cannot make a pipe: Too many open files\n",
       "cannot make a pipe: Too many open files", "Ask whoever looks after this computer"},
      {"this system, with advice for each",
       PackageError("needs 70 MB free in /tmp, which has 12 MB", "set TMPDIR to another folder",
                    "Make room in /tmp.", RefusalCause::kThisSystem),
       3,
       "flash_migration: needs 70 MB free in /tmp, which has 12 MB; set TMPDIR to another folder\n",
       "needs 70 MB free in /tmp, which has 12 MB", "Make room in /tmp."},
      {"made one line", PackageError("two\nlines"), 4, "flash_migration: two lines\n", "two lines",
       "The package file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartRefusal told;
    // Copies the refusal out, so that it can be examined after the handler has returned.
    const std::function<void(const StartRefusal&)> tell = [&](const StartRefusal& r) { told = r; };
    ::testing::internal::CaptureStderr();
    const int status = Refusal(tell)(c.refusal);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(status, c.status);
    // The callback's line carries no line feed; standard error gets the same text with one added.
    EXPECT_EQ(told.line + "\n", c.line);
    EXPECT_EQ(told.reason, c.reason);
    EXPECT_TRUE(told.advice.starts_with(c.advice_start)) << told.advice;
  }
}

// A failure that is no PackageError is no fault of the file: status 3, in the launcher's own
// words (memory named as such), never the exception's text.
TEST(LauncherRefusal, AFailureThatIsNoRefusalIsThisSystemsInWordsOfItsOwn) {
  const std::bad_alloc no_memory;
  const std::length_error too_long("basic_string::_M_create");
  const std::runtime_error other("std::raw text of an exception");
  const PackageError damaged("damaged package: its trailer is malformed");
  static const struct {
    const char* what;
    const std::exception& failure;
    int status;
    const char* line_start;
  } cases[] = {
      {"out of memory", no_memory, 3, "flash_migration: cannot unpack the package: "},
      {"a length beyond what a string holds", too_long, 3,
       "flash_migration: cannot unpack the package: "},
      {"anything else", other, 3,
       "flash_migration: cannot unpack the package: the launcher failed in a way it does not "
       "know\n"},
      {"a refusal, as it is", damaged, 4,
       "flash_migration: damaged package: its trailer is malformed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    const int status = Refusal({})(refusal_for(c.failure));
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(line.starts_with(c.line_start)) << line;
    if (c.status == 3) {
      EXPECT_EQ(line.find(c.failure.what()), std::string::npos) << line;
      if (std::string(c.what) != "anything else") {
        EXPECT_NE(line.find("memory"), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace flash_migration::testing
