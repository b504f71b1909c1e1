#include <string>
#include <vector>

#include "flash_migration.h"
#include "locations.h"
#include "platform.h"

namespace flash_migration {

int run_esptool(const std::vector<std::string>& args, bool silent) {
  // A packaged build runs only its own copy; an unpackaged one leaves the search to PATH and never
  // guesses a path of its own.
  std::vector<std::string> argv{is_frozen() ? join_path(bundled_dir(), "esptool") : "esptool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform().launch(argv, silent);
}

}  // namespace flash_migration
