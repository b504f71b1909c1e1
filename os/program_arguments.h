// The command line that both programs take: none at all, which starts the program's work;
// --help (or -h) or --version, which only answer; and nothing else. Any other argument is refused
// before anything is done, since the console program would otherwise rewrite a controller on a
// mistyped option, and the desktop program would open its window as if nothing were wrong. Shared
// by the console and the desktop program.
//
// Thread-safety: call from the program's entry, before it starts any thread.
#ifndef FLASH_MIGRATION_OS_PROGRAM_ARGUMENTS_H_
#define FLASH_MIGRATION_OS_PROGRAM_ARGUMENTS_H_

#include <optional>
#include <string_view>

namespace flash_migration {

struct ProgramText {
  std::string_view name;            // as in "<name> <version>"
  std::string_view message_prefix;  // begins the refusal line, such as MESSAGE_PREFIX
  std::string_view version;         // such as "1.0.0"
  std::string_view usage;           // what --help writes, whole
};

// Answers the arguments: the usage or the version line on standard output, or for an argument it
// does not take (the first such) one line on standard error. Gives the exit status to end with
// then, 0 or 2; nullopt when there is no argument and the program is to do its work.
std::optional<int> answer_arguments(int argc, char** argv, const ProgramText& program);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_PROGRAM_ARGUMENTS_H_
