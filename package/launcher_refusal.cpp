/*
 * Flattens a reason to one line, flushes it to standard error, then passes it to the callback if
 * set.
 */
#include "launcher_refusal.h"

#include <cstdio>

namespace flash_migration {

int Refusal::operator()(const std::string& why) const {
  std::string line = "flash_migration: " + why;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (also_tell_) also_tell_(line);
  return 1;
}

}  // namespace flash_migration
