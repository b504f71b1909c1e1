// The capped reading of small files among what only POSIX systems hold: a FIFO, a device, and the
// files of /proc, which report no size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <optional>
#include <string>

#include "plain_file.h"
#include "temp_dir.h"

namespace flash_migration::testing {
namespace {

// Each of these, in an attribute's place, would block a blocking open for good (a FIFO nobody
// writes) or read on until the memory is gone (/dev/zero, /proc/self/pagemap).
TEST(ReadSystemText, NeverWaitsNorReadsOnAndOn) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.at("fifo"), dir.at("link to fifo"));
  std::filesystem::create_symlink("/dev/zero", dir.at("zero"));
  std::filesystem::create_symlink("/proc/self/pagemap", dir.at("pagemap"));
  for (const char* name : {"fifo", "link to fifo", "zero", "pagemap"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_system_text(dir.at(name)), std::nullopt);
  }
}

// /proc/self/comm reports size 0 and holds this program's name, cut to 15 bytes.
TEST(ReadSystemText, ReadsAFileOfProcThatReportsNoSize) {
  struct stat st {};
  ASSERT_EQ(stat("/proc/self/comm", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  const std::optional<std::string> comm = read_system_text("/proc/self/comm");
  ASSERT_TRUE(comm.has_value());
  EXPECT_EQ(*comm, std::string(program_invocation_short_name).substr(0, 15));
}

}  // namespace
}  // namespace flash_migration::testing
