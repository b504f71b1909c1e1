/*
 * Runs each piece of work on its own Windows thread, which reads it through a raw pointer to a
 * heap record kept until join() has waited.
 */
#include <windows.h>

#include <utility>

#include "worker_threads.h"

namespace flash_migration {

struct WorkerThreads::Thread {
  HANDLE handle = nullptr;
  std::function<void()> work;
};

namespace {

DWORD WINAPI run(void* thread) {
  static_cast<WorkerThreads::Thread*>(thread)->work();
  return 0;
}

}  // namespace

WorkerThreads::WorkerThreads() = default;

WorkerThreads::~WorkerThreads() { join(); }

int WorkerThreads::start(std::function<void()> work) {
  auto thread = std::make_unique<Thread>();
  thread->work = std::move(work);
  // Room first: once the thread runs, nothing may fail before it is kept.
  threads_.reserve(threads_.size() + 1);
  // Without the flag the size would set only the initial commit, not the reserved address space.
  thread->handle = ::CreateThread(nullptr, WORKER_STACK_SIZE, run, thread.get(),
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread->handle == nullptr) return static_cast<int>(::GetLastError());
  threads_.push_back(std::move(thread));
  return 0;
}

void WorkerThreads::join() {
  for (const std::unique_ptr<Thread>& thread : threads_) {
    ::WaitForSingleObject(thread->handle, INFINITE);
    ::CloseHandle(thread->handle);
  }
  // Emptied so that the destructor's join() after an explicit one finds no closed handles.
  threads_.clear();
}

}  // namespace flash_migration
