/*
 * Holds the parts of running a child that do not depend on the platform: ownership, collecting the
 * result, and polling. When a wait sees the child end it calls reaped, which gathers status, time
 * and captured text into result_; from then on a set result_ marks the child as reaped.
 */
#include "run_program.h"

#include <thread>
#include <utility>

#include "files.h"

namespace flash_migration::testing {

RunningProgram::RunningProgram(pid_t pid, std::intptr_t wait_handle, std::string out_path,
                               std::string err_path)
    : pid_(pid),
      wait_handle_(wait_handle),
      out_path_(std::move(out_path)),
      err_path_(std::move(err_path)),
      started_(std::chrono::steady_clock::now()) {}

// The object moved from must own nothing, or its destructor would kill the child and delete the
// files. Its ids become -1, and the paths are cleared by hand because a moved-from string need not
// be empty.
RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      wait_handle_(std::exchange(other.wait_handle_, -1)),
      group_(std::exchange(other.group_, -1)),
      result_(std::move(other.result_)),
      kill_group_on_exit_(other.kill_group_on_exit_),
      out_path_(std::move(other.out_path_)),
      err_path_(std::move(other.err_path_)),
      started_(other.started_) {
  other.out_path_.clear();
  other.err_path_.clear();
}

const std::optional<RunResult>& RunningProgram::reaped(int status) {
  RunResult r;
  r.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  r.status = status;
  r.out = read_file(out_path_);
  r.err = read_file(err_path_);
  result_ = std::move(r);
  return result_;
}

std::string RunningProgram::out_so_far() const { return read_file(out_path_); }
std::string RunningProgram::err_so_far() const { return read_file(err_path_); }

RunResult run_program(const RunOptions& options) {
  RunningProgram child = start_program(options);
  // Should wait throw before the child is reaped, the destructor still kills the group, because
  // result_ is unset.
  child.kill_group_on_exit_ = false;
  return child.wait();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Asks once more, so that a condition that came true between the check above and the reading
    // of the clock still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace flash_migration::testing
