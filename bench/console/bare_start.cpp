// The floor for the console program's own start-up: a C++ program linked against the same
// serial-port library that does nothing else. `flash_migration --version` should start as fast.
#include <libserialport.h>

#include <cstdio>
#include <string>

int main() {
  // Used, so that the library stays a dependency whatever the linker's --as-needed says.
  const std::string version = sp_get_package_version_string();
  return version.empty() ? 1 : 0;
}
