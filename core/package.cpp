#include "package.h"

#include <exception>
#include <utility>

#include "platform.h"
#include "text.h"

namespace flash_migration {

PackageSession::PackageSession() {
  Platform& p = platform();
  std::string executable;
  try {
    executable = p.executable_path();
  } catch (const std::exception&) {
    // Without a path there is no package to open; the run reports the missing path itself.
    return;
  }
  // A Ctrl-C while unpacking waits until the removal is armed, or until a refused package has
  // been cleaned up, so that it cannot leave a half-written directory behind.
  hold_termination_signals();
  try {
    unpacked_ = unpack_package(executable, default_unpack_parent());
  } catch (const std::exception& e) {
    release_termination_signals();
    reason_ = e.what();
    if (reason_.empty()) reason_ = "unusable package";
    // One line on standard error, whatever a system message holds.
    reason_ = one_line(std::move(reason_));
    return;
  }
  if (unpacked_) {
    arm_removal_on_signal(*unpacked_);
    p.frozen = true;
    p.unpack_dir = unpacked_->dir;
  }
  release_termination_signals();
}

PackageSession::~PackageSession() { close(); }

std::string PackageSession::refusal_line() const { return "flash_migration: " + reason_; }

void PackageSession::close() {
  if (!unpacked_) return;
  // Held, so that a signal between the disarming and the removal still finds the directory gone.
  hold_termination_signals();
  disarm_removal_on_signal();
  remove_unpacked(*unpacked_);
  unpacked_.reset();
  release_termination_signals();
}

}  // namespace flash_migration
