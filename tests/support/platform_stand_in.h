// Standing in for the operating system in a test: the core's platform record (platform.h) and its
// package directories are saved when a PlatformStandIn is made and put back when it goes away,
// whatever was changed in between, through it or directly. Every test and benchmark that changes
// the record does so inside one.
//
// Thread-safety: like the record itself, change it only while no run is in progress.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_PLATFORM_STAND_IN_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_PLATFORM_STAND_IN_H_

#include <string>

#include "platform.h"

namespace flash_migration::testing {

class PlatformStandIn {
 public:
  PlatformStandIn();
  ~PlatformStandIn();
  PlatformStandIn(const PlatformStandIn&) = delete;
  PlatformStandIn& operator=(const PlatformStandIn&) = delete;

  // The record in force, to change.
  flash_migration::Platform& operator*() const { return flash_migration::platform(); }
  flash_migration::Platform* operator->() const { return &flash_migration::platform(); }

  // Makes the core take `dir` for the folder of its own executable, named `name`: where a plain
  // build looks for its images and settings.
  void place_program(const std::string& dir, const std::string& name = "flash_migration") const;

 private:
  flash_migration::Platform saved_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_PLATFORM_STAND_IN_H_
