/*
 * Gates each test on a found esptool before its body runs; the body then builds its bench, which
 * teardown inspects.
 */
#include "real_tool_test.h"

#include "real_esptool.h"

namespace flash_migration::testing {

void RealToolTest::SetUp() {
  const FoundTool& tool = real_esptool();
  if (!tool.path.empty()) return;
  if (real_esptool_required()) {
    FAIL() << tool.why_not << " (and FLASH_MIGRATION_REQUIRE_REAL_ESPTOOL=1)";
  }
  GTEST_SKIP() << tool.why_not;
}

void RealToolTest::TearDown() {
  // Empty when SetUp skipped or failed, since GoogleTest runs TearDown even then.
  if (bench_) {
    EXPECT_EQ(bench_->chip().trouble(), "");
  }
}

Workbench& RealToolTest::bench(SimulatedChip::Link link, Workbench::EsptoolSettings settings) {
  bench_ = std::make_unique<Workbench>(real_esptool().path, link, settings);
  return *bench_;
}

int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  // Continues past each match, so "aa" counts once in "aaa"; an empty needle would never advance.
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace flash_migration::testing
