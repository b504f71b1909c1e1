/*
 * Runs each piece of work on its own pthread. The thread gets a raw pointer to a heap record that
 * the vector owns until join() has waited for the thread, so growth of the vector never moves what
 * the thread reads.
 */
#include <pthread.h>
#include <signal.h>

#include <utility>

#include "worker_threads.h"

namespace flash_migration {

struct WorkerThreads::Thread {
  pthread_t id{};
  std::function<void()> work;
};

namespace {

void* run(void* thread) {
  static_cast<WorkerThreads::Thread*>(thread)->work();
  return nullptr;
}

}  // namespace

WorkerThreads::WorkerThreads() = default;

WorkerThreads::~WorkerThreads() { join(); }

int WorkerThreads::start(std::function<void()> work) {
  auto thread = std::make_unique<Thread>();
  thread->work = std::move(work);
  // Room first: once the thread runs, nothing may fail before it is kept.
  threads_.reserve(threads_.size() + 1);
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0) return error;
  int error = ::pthread_attr_setstacksize(&attributes, WORKER_STACK_SIZE);
  // Started with every signal blocked, which the thread keeps.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  // If the stack size was refused, no thread is made, but the mask is still restored.
  if (error == 0) error = ::pthread_create(&thread->id, &attributes, run, thread.get());
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::pthread_attr_destroy(&attributes);
  // A refused thread's record is freed on return, its work never run.
  if (error == 0) threads_.push_back(std::move(thread));
  return error;
}

void WorkerThreads::join() {
  for (const std::unique_ptr<Thread>& thread : threads_) ::pthread_join(thread->id, nullptr);
  threads_.clear();
}

}  // namespace flash_migration
