#include "worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace flash_migration::testing {
namespace {

// Every thread started runs its work once, and join() returns only once all of them have.
TEST(WorkerThreads, EachRunsItsWorkOnceAndJoinWaitsForAll) {
  constexpr int kThreads = 6;
  std::vector<std::atomic<int>> runs(kThreads);
  WorkerThreads threads;
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(threads.start([&runs, i] { runs[i] += 1; }), 0);
  }
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kThreads));
  threads.join();
  EXPECT_EQ(threads.size(), 0u);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(runs[i].load(), 1) << "thread " << i;
}

// Going away, they wait for their threads: work that outlives them would touch what is gone.
TEST(WorkerThreads, GoingAwayTheyWaitForTheirThreads) {
  std::atomic<int> done = 0;
  {
    WorkerThreads threads;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(threads.start([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done += 1;
      }),
                0);
    }
  }
  EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace flash_migration::testing
