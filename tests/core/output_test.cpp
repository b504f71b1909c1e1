#include <unistd.h>

#include <cstdio>
#include <thread>

#include "core_test.h"

namespace flash_migration::testing {
namespace {

TEST(OutputSink, SetReturnsThePreviousHookAndCurrentReadsIt) {
  std::vector<std::string> a, b;
  OutputSink first = [&](const std::string& t, Channel) { a.push_back(t); };
  const OutputSink original = set_sink(first);
  emit("one");
  const OutputSink replaced = set_sink([&](const std::string& t, Channel) { b.push_back(t); });
  emit("two");
  replaced("three", Channel::kStdout);  // the hook that set_sink gave back is the first one
  current_sink()("four", Channel::kStdout);
  set_sink(original);
  EXPECT_EQ(a, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(b, (std::vector<std::string>{"two", "four"}));
}

TEST(OutputSink, ReplacingWhileAnotherThreadEmitsIsSafe) {
  std::atomic<int> calls{0};
  const OutputSink original = set_sink([&](const std::string&, Channel) { calls.fetch_add(1); });
  std::thread writer([] {
    for (int i = 0; i < 2000; ++i) emit("x");
  });
  for (int i = 0; i < 2000; ++i) set_sink([&](const std::string&, Channel) { calls.fetch_add(1); });
  writer.join();
  set_sink(original);
  EXPECT_EQ(calls.load(), 2000);
}

TEST_F(CoreTest, DieWritesOneErrorLineAndCarriesTheCode) {
  EXPECT_THROW(die("Two\nlines"), MigrationAbort);
  try {
    die("custom", 7);
  } catch (const MigrationAbort& a) {
    EXPECT_EQ(a.code, 7);
  }
  EXPECT_EQ(lines, (std::vector<Line>{err("\nERROR: Two\nlines\n"), err("\nERROR: custom\n")}));
}

// The default hook must flush each text: the tool writes to the same file between our lines.
TEST(DefaultSink, FlushesEveryTextSoChildrenOutputStaysInOrder) {
  TempDir dir;
  const std::string path = dir.at("out.txt");
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 1);
  default_sink("first", Channel::kStdout);
  // Another writer on the same file, as a child process would be.
  const std::string between = "between\n";
  ASSERT_EQ(write(1, between.data(), between.size()), static_cast<ssize_t>(between.size()));
  default_sink("\nlast\n", Channel::kStdout);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(f);
  // Every line ends as the C runtime's text mode ends it ("\r\n" on Windows, where its write()
  // is in text mode too).
  const std::string nl(text_line_end());
  EXPECT_EQ(read_file(path), "first" + nl + "between" + nl + nl + "last" + nl + nl);
}

TEST(DefaultSink, ChannelChoosesTheStream) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  default_sink("to out", Channel::kStdout);
  default_sink(std::string("nul\0byte", 8), Channel::kStderr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to out\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("nul\0byte\n", 9));
}

}  // namespace
}  // namespace flash_migration::testing
