// The front of a package file: the small program the technician starts. It unpacks the package
// into a private directory, starts the real program from there with the arguments it was given,
// passes on every signal that would end it, waits for the program and for whatever the program
// left running from the directory (on Linux it is their reaper; what runs only the system's files
// is left to run), removes the directory and ends as the program ended.
// It carries no library of its own beyond the C library, so it starts on any machine; the program
// it starts finds the libraries that came in the package. On Windows the console's own events
// (Ctrl-C, Ctrl-Break, closing the window) reach the program directly; the launcher waits for it
// and removes the directory before it ends. One source per platform, launcher_posix.cpp and
// launcher_win32.cpp, over the steps both share in launcher.cpp.
//
// Thread-safety: the whole process; call once from main.
#ifndef FLASH_MIGRATION_PACKAGE_LAUNCHER_H_
#define FLASH_MIGRATION_PACKAGE_LAUNCHER_H_

#include <functional>
#include <string>

namespace flash_migration {

// The launcher's own exit statuses, apart from the program's: 1 is a failed migration, and 128 + n
// a program ended by signal n.
inline constexpr int PACKAGE_CANNOT_START_STATUS = 3;  // not on this system, or not unpacked here
inline constexpr int PACKAGE_DAMAGED_STATUS = 4;       // the package file is damaged or unreadable

// Why a package does not start, as the launcher tells it.
struct StartRefusal {
  std::string line;    // "flash_migration: <why>", with what to do at a terminal, one line
  std::string reason;  // <why> alone
  std::string advice;  // what to do for someone who started the package without a terminal
};

// Runs the package that this executable is. Returns the exit status to end with: the program's, or
// one of the two above when the package does not start it; a program
// ended by a signal ends the launcher by the same signal instead. On Windows the arguments are
// taken from the wide command line, not from argv, which Windows gives in the ANSI code page. Why a
// package cannot start goes to standard error in one line, and to `also_tell` where given (the
// desktop package shows it in a box, for a technician without a terminal).
int run_package(int argc, char** argv,
                const std::function<void(const StartRefusal& refusal)>& also_tell = {});

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_LAUNCHER_H_
