#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "executable_path.h"
#include "handoff.h"
#include "package_format.h"
#include "package_start.h"
#include "package_start_internal.h"
#include "private_folder_posix.h"
#include "stale_folders.h"

namespace flash_migration {
namespace {

// Reads the pipe to its end, or gives up past the longest message.
bool read_all(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > MAX_HANDOFF_SIZE) return false;
  }
}

// The unpack folder's lock, a descriptor of the folder itself that the launcher named in
// LOCK_VARIABLE (stale_folders.h): kept open for as long as the program runs, so that no other
// start sweeps its folder, but out of reach of the tools it starts. A descriptor that is not of
// `bundle_dir` is left alone.
void keep_folder_lock(const std::string& lock_value, const std::string& bundle_dir) {
  int fd = -1;
  const auto [end, ec] =
      std::from_chars(lock_value.data(), lock_value.data() + lock_value.size(), fd);
  struct stat held;
  struct stat folder;
  if (ec != std::errc() || end != lock_value.data() + lock_value.size() || fd < 3 ||
      ::fstat(fd, &held) != 0 || ::lstat(bundle_dir.c_str(), &folder) != 0 ||
      !S_ISDIR(held.st_mode) || held.st_dev != folder.st_dev || held.st_ino != folder.st_ino) {
    return;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

PackageStart take_package_start() {
  // Taken away at once, so that it never reaches a tool, whatever becomes of the handoff.
  const char* lock_variable = std::getenv(LOCK_VARIABLE);
  const std::string lock_value = lock_variable != nullptr ? lock_variable : "";
  ::unsetenv(LOCK_VARIABLE);
  const char* value = std::getenv(HANDOFF_VARIABLE);
  if (value == nullptr) {
    try {
      return unlaunched_start(running_executable_path());
    } catch (const std::exception&) {
      return {};  // nowhere to be found: a plain program, which looks for esptool on PATH
    }
  }
  const std::string text = value;
  ::unsetenv(HANDOFF_VARIABLE);

  int fd = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // 0 to 2 are the standard streams, never the launcher's pipe.
  if (ec != std::errc() || end != text.data() + text.size() || fd < 3) {
    return refused_start(std::string(HANDOFF_VARIABLE) + " does not name a descriptor");
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return refused_start(std::string(HANDOFF_VARIABLE) + " does not name the launcher's pipe");
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::string message;
  const bool whole = read_all(fd, message);
  ::close(fd);
  const std::optional<Handoff> handoff = whole ? decode_handoff(message) : std::nullopt;
  if (!handoff) return refused_start("its launcher's message cannot be read");

  // The launcher puts the program into the runtime folder of the unpack directory; a message
  // naming any other directory is not from this program's launcher.
  namespace fs = std::filesystem;
  std::string executable;
  try {
    executable = running_executable_path();
  } catch (const std::exception&) {
    return refused_start("it cannot tell where it lies");
  }
  std::error_code error;
  const fs::path program = fs::canonical(executable, error);
  const fs::path bundle = error ? fs::path() : fs::canonical(handoff->bundle_dir, error);
  if (error || program.parent_path() != bundle / RUNTIME_FOLDER) {
    return refused_start("it does not lie in the package's unpack directory");
  }
  struct stat dir;
  if (::lstat(handoff->bundle_dir.c_str(), &dir) != 0 || !is_private_folder(dir)) {
    return refused_start("the package's unpack directory is not private to this user");
  }

  keep_folder_lock(lock_value, handoff->bundle_dir);
  return packaged_start(*handoff);
}

}  // namespace flash_migration
