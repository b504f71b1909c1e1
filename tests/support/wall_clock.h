// The clock by which two processes time one start: CLOCK_REALTIME in nanoseconds, as
// `date +%s%N` gives it too. The start-up benchmarks take the start, the program under test (its
// preloaded hand) the moment its window is first painted. POSIX only.
//
// Thread-safety: any thread.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_WALL_CLOCK_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_WALL_CLOCK_H_

#include <time.h>

namespace flash_migration::testing {

inline long long realtime_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_WALL_CLOCK_H_
