#include "program_arguments.h"

#include <cstdio>
#include <string>

#include "text.h"

namespace flash_migration {

std::optional<int> answer_arguments(int argc, char** argv, const ProgramText& program) {
  if (argc <= 1) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg != "--help" && arg != "-h" && arg != "--version") {
      // Quoted: whatever it holds, the refusal stays one line of ours, so that an argument that
      // holds a line feed cannot add a line that reads as the program's own.
      const std::string line = std::string(program.message_prefix) + "unknown argument " +
                               flash_migration::quoted(arg) + " (try --help)\n";
      std::fputs(line.c_str(), stderr);
      return 2;
    }
  }
  if (std::string_view(argv[1]) == "--version") {
    const std::string line = std::string(program.name) + " " + std::string(program.version) + "\n";
    std::fputs(line.c_str(), stdout);
  } else {
    std::fwrite(program.usage.data(), 1, program.usage.size(), stdout);
  }
  return 0;
}

}  // namespace flash_migration
