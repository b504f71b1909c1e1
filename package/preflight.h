// What a launcher checks before it unpacks anything, so that a package that cannot run here says
// why in one line instead of leaving a raw loader error: that this system has the C library, the
// C++ runtime and every library the package's files need of it (the facts the packaging step
// recorded), and that the unpack folder has room for the files. Each failure throws a PackageError
// of RefusalCause::kThisSystem. One source per platform: preflight_posix.cpp (glibc, libstdc++,
// the dynamic linker, statvfs) and preflight_win32.cpp (the room only: a Windows package carries
// everything it needs); preflight.cpp holds the texts both share.
//
// Thread-safety: the checks load libraries into the process; call from the launcher's only thread.
#ifndef FLASH_MIGRATION_PACKAGE_PREFLIGHT_H_
#define FLASH_MIGRATION_PACKAGE_PREFLIGHT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "package_format.h"

namespace flash_migration {

// Refuses a system that lacks what `facts` say the package needs.
void check_system(const PackageFacts& facts);

// Refuses an unpack folder `parent` with less than `needed` bytes free.
void check_room(const std::string& parent, std::uint64_t needed);

// The refusals' lines, for both platforms and the tests.
// "needs glibc 2.35 or newer, as in Ubuntu 22.04 or Debian 12; this system has 2.31"
std::string glibc_refusal(std::string_view needed, std::string_view has);
// "needs the C++ runtime GLIBCXX_3.4.30 or newer, as in ...; this system has GLIBCXX_3.4.28"
std::string glibcxx_refusal(std::string_view needed, std::string_view has);
// "needs the library libOpenGL.so.0 (Debian and Ubuntu package libopengl0)"
std::string library_refusal(const HostLibrary& library);
// "needs 70 MB free in /tmp, which has 12 MB", and the advice after it, which names the
// environment variable that chooses the folder (TMPDIR, or TMP on Windows)
PackageError room_refusal(const std::string& parent, std::uint64_t needed, std::uint64_t free,
                          const std::string& variable);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_PREFLIGHT_H_
