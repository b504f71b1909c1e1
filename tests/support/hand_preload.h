// Starting the real desktop program with the tests' hand preloaded into it (gui_hand.cpp, loaded
// by gui_hand_loader.c), offscreen: the environment that does it, for a test or a benchmark
// that runs the program as a child.
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_HAND_PRELOAD_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_HAND_PRELOAD_H_

#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace flash_migration::testing {

// What the hand is told to do beyond working the window.
struct HandOrders {
  std::string log = {};         // where it notes every box it saw; empty: nowhere
  std::string close_when = {};  // it closes the window once this file exists; empty: after the
                                // result box
};

// `env` (a sandbox's environment, the stand-in serial-port library in its LD_PRELOAD) with the
// hand's loader preloaded beside that library, the hand's orders, the offscreen platform, and
// XDG_RUNTIME_DIR set to a private folder made in `dir` (Qt refuses one that others can read,
// and would otherwise make one under TMPDIR).
std::vector<EnvChange> with_preloaded_hand(std::vector<EnvChange> env, const TempDir& dir,
                                           const HandOrders& orders = {});

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_HAND_PRELOAD_H_
