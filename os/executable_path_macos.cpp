// Not built here: no macOS toolchain is part of this project's builds.
#include <mach-o/dyld.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "executable_path.h"

namespace flash_migration {

std::string running_executable_path() {
  const std::runtime_error cannot_tell("cannot tell where the running program lives");
  // Asked with no room, dyld reports the size the path needs.
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size);
  if (size == 0 || _NSGetExecutablePath(buf.data(), &size) != 0) throw cannot_tell;
  // dyld gives the path the program was started by, which may be relative or go through symbolic
  // links; the other platforms name the file itself.
  const std::unique_ptr<char, decltype(&free)> resolved(realpath(buf.data(), nullptr), &free);
  if (!resolved) throw cannot_tell;
  return resolved.get();
}

}  // namespace flash_migration
