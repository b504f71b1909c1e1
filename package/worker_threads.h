// Threads that work beside the launcher's own, such as the archive's decompression workers: each
// with a small stack of its own size, so that a few of them add little to the address space the
// launcher needs (a default stack is the session's stack limit, often 8 MiB, and 32 MiB where that
// is unlimited), and taking no signal, whose handlers belong to the launcher's main thread. A
// system that refuses a thread (a limit on processes, or on memory) refuses that one alone: the
// caller goes on with those that started. One source per platform: worker_threads_posix.cpp,
// worker_threads_win32.cpp.
//
// Thread-safety: a WorkerThreads belongs to the thread that made it; the threads it starts share
// nothing through it.
#ifndef FLASH_MIGRATION_PACKAGE_WORKER_THREADS_H_
#define FLASH_MIGRATION_PACKAGE_WORKER_THREADS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace flash_migration {

// The stack each worker gets: ample for decompressing, whose tables live on the heap.
inline constexpr std::size_t WORKER_STACK_SIZE = std::size_t{256} << 10;

class WorkerThreads {
 public:
  WorkerThreads();
  // Waits for every thread started.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts a thread that runs `work`, which must not throw. Returns 0, or the system's error code
  // (an errno value; on Windows a GetLastError() value) when it refuses the thread.
  int start(std::function<void()> work);
  std::size_t size() const { return threads_.size(); }
  // Waits for every thread started; afterwards there are none.
  void join();

  struct Thread;  // each platform's own

 private:
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_WORKER_THREADS_H_
