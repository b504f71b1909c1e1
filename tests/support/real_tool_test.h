// The fixture every test here shares: it skips the test, with the reason, when no real esptool
// 5 is found (or fails it under FLASH_MIGRATION_REQUIRE_REAL_ESPTOOL=1), and after the test
// checks that the simulated chip had nothing to complain of.
//
// Thread-safety: one per test.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_REAL_TOOL_TEST_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_REAL_TOOL_TEST_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workbench.h"

namespace flash_migration::testing {

class RealToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets up the bench; call once, at the start of the test.
  Workbench& bench(SimulatedChip::Link link = SimulatedChip::Link::kPseudoTerminal,
                   Workbench::EsptoolSettings settings = Workbench::EsptoolSettings::kFewAttempts);

 private:
  std::unique_ptr<Workbench> bench_;
};

// How often `needle` occurs in `text`.
int occurrences(const std::string& text, const std::string& needle);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_REAL_TOOL_TEST_H_
