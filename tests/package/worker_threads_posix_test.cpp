#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "worker_threads.h"

namespace flash_migration::testing {
namespace {

// A worker's stack is the small one it was given, not the session's stack limit (8 MiB and more
// of address space each), and it takes no signal: the launcher's handlers run on its own thread.
TEST(WorkerThreadsPosix, AWorkerHasItsSmallStackAndTakesNoSignal) {
  std::size_t stack = 0;
  int blocked = 0;
  WorkerThreads threads;
  ASSERT_EQ(threads.start([&] {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &stack);
      ::pthread_attr_destroy(&attributes);
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGCHLD, SIGPIPE}) {
      blocked += sigismember(&mask, sig);
    }
  }),
            0);
  threads.join();
  EXPECT_EQ(stack, WORKER_STACK_SIZE);
  EXPECT_EQ(blocked, 7);
  // The thread that started it keeps its own mask.
  sigset_t mine;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGINT));
}

}  // namespace
}  // namespace flash_migration::testing
