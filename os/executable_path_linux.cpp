/*
 * Asks the kernel through the /proc/self/exe link, with a buffer that grows until the path fits.
 */
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "executable_path.h"

namespace flash_migration {

std::string running_executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) throw std::runtime_error("cannot tell where the running program lives");
    // readlink cuts silently: 4096 bytes in 4096 may be incomplete, so it retries with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace flash_migration
