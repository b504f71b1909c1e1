// The package start's cases that hold on every platform (package_start.h): what a program makes of
// a handoff it cannot trust, and of none. They are built into each platform's twin
// (package_start_posix_test.cpp, on POSIX, which takes the start in its own process, and
// package_launcher_win32_test.cpp, which starts the package probe), which defines how each kind of
// handoff is handed down there and reads back what the program made of it; the cases that need
// the platform (the folder's modes, INSTALLED_DIR, esptool.exe beside the program) stay there.
//
// Thread-safety: one test at a time, as GoogleTest runs them (the start changes the environment).
#ifndef FLASH_MIGRATION_TESTS_PACKAGE_PACKAGE_START_CASES_H_
#define FLASH_MIGRATION_TESTS_PACKAGE_PACKAGE_START_CASES_H_

#include <string>
#include <string_view>

namespace flash_migration::testing {

// What is handed to a program in the handoff variable.
enum class Handed {
  kNoVariable,         // the variable is not set
  kNotANumber,         // a word
  kEmpty,              // set, and empty
  kNumberAndMore,      // the number of something the program holds, with a letter after it
  kFile,               // an open file's number, which the program holds
  kNothingHeld,        // a number that names nothing the program holds
  kUnreadableMessage,  // a pipe the program holds, with bytes that are no handoff message
  kAnotherDirectory,   // a pipe with a message that names an unpack directory the program does
                       // not lie in
  kOwnStandardStream,  // the number of one of the program's own standard streams
};

// What the program's start made of it.
struct SeenStart {
  bool packaged = true;
  std::string refusal;
  bool variable_removed = false;  // nothing of the variable is left for the program's children
  bool streams_kept = false;      // its standard streams are open, as they came
};

// ---- Defined by each platform's twin ----

// Starts a program with `handed`, as no launcher would, and reads what its start made of it.
SeenStart start_handed(Handed handed);
// What the variable must name on this platform: "descriptor" or "handle".
extern const std::string_view kHandoffKind;

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_PACKAGE_PACKAGE_START_CASES_H_
