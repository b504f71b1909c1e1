/*
 * Takes the launcher from its own executable's path to an unpacked folder, and turns a failure
 * into a line on standard error and an exit status. unpack_own_package() runs the steps in order
 * and reports through OwnPackage: a stop sets `stopped`, another std::exception becomes `refusal`,
 * and `unpacked` stays set only when there is a program to start. The caller looks at the first
 * two before it uses the third, and gives a refusal to Refusal.
 */
#include "launcher_internal.h"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "executable_path.h"
#include "launcher.h"
#include "preflight.h"
#include "program_name.h"
#include "stale_folders.h"
#include "system_limits.h"
#include "text.h"

namespace flash_migration {

namespace {

const char* const kDamagedAdvice =
    "The package file is damaged or incomplete: download it or copy it again, then start the new "
    "copy.";
const char* const kThisSystemAdvice =
    "Ask whoever looks after this computer for help, or run the migration on another computer.";

}  // namespace

PackageError refusal_for(const std::exception& e) {
  // The copy is made from the derived type, so the cause and advice that Refusal reads later are
  // kept.
  if (const auto* refused = dynamic_cast<const PackageError*>(&e)) return *refused;
  // Its own text ("std::bad_alloc") would tell a technician nothing.
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
      dynamic_cast<const std::length_error*>(&e) != nullptr) {
    return out_of_memory_refusal();
  }
  return PackageError("cannot unpack the package: the launcher failed in a way it does not know",
                      RefusalCause::kThisSystem);
}

OwnPackage unpack_own_package(const std::function<bool()>& stopped,
                              const std::function<void()>& unpacking) {
  OwnPackage own;
  try {
    own.package = running_executable_path();
  } catch (const std::exception& e) {
    own.refusal = PackageError(e.what());
    return own;
  }
  try {
    std::optional<PackageContents> contents = read_package(own.package);
    if (!contents) {
      own.refusal = PackageError(own.package + " carries no package: its archive is missing");
      return own;
    }
    check_system(contents->facts);
    const std::string parent = checked_unpack_parent(default_unpack_parent());
    // What killed launchers left there goes first, and its room with it.
    sweep_stale_folders(parent);
    check_room(parent, contents->trailer.unpacked_size);
    // Must come before unpack_contents(): on POSIX it ends the time when a signal kills the
    // launcher at once, which would now leave a folder behind.
    if (unpacking) unpacking();
    own.unpacked = unpack_contents(*contents, parent, stopped);
  } catch (const UnpackCancelled&) {
    own.stopped = true;
    return own;
  } catch (const std::exception& e) {
    // A stop may show as the failure it caused (an interrupted read, say).
    own.stopped = stopped();
    // A read that fails after SIGTERM thus gives `stopped` and no refusal, and the launcher ends
    // by the signal without an error line.
    if (!own.stopped) own.refusal = refusal_for(e);
    return own;
  }
  // Unpacking has succeeded by now, so the folder must be removed here.
  if (own.unpacked->program.empty()) {
    remove_unpacked(*own.unpacked);
    own.unpacked.reset();
    own.refusal = PackageError("damaged package: it holds no program to start, or more than one");
  }
  return own;
}

int Refusal::operator()(const PackageError& refusal) const {
  const std::string line = one_line(MESSAGE_PREFIX + std::string(refusal.what()));
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  const bool damaged = refusal.cause == RefusalCause::kDamaged;
  if (also_tell_) {
    // Advice carried by the refusal wins over the general text for its cause.
    also_tell_({line, one_line(refusal.reason),
                !refusal.desktop_advice.empty() ? refusal.desktop_advice
                : damaged                       ? kDamagedAdvice
                                                : kThisSystemAdvice});
  }
  return damaged ? PACKAGE_DAMAGED_STATUS : PACKAGE_CANNOT_START_STATUS;
}

}  // namespace flash_migration
