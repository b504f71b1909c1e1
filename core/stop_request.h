// The record of a stop request, which each platform's stop source (stop_posix.cpp,
// stop_win32.cpp) fills from its signal or console handler and stop.cpp reads for the core.
//
// Thread-safety: a lock-free atomic, safe from any thread and from a signal handler.
#ifndef FLASH_MIGRATION_CORE_STOP_REQUEST_H_
#define FLASH_MIGRATION_CORE_STOP_REQUEST_H_

#include <atomic>

namespace flash_migration {

// The signal of the first stop request, or 0 while there is none.
extern std::atomic<int> stop_request;
static_assert(std::atomic<int>::is_always_lock_free);

// Records `signal` unless a request is recorded already: the first one names the stop.
inline void record_stop_request(int signal) {
  int none = 0;
  stop_request.compare_exchange_strong(none, signal);
}

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_STOP_REQUEST_H_
