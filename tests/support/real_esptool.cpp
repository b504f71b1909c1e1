/*
 * Runs the finder script on the first request and keeps its answer, the path it printed or the
 * reason there is none, for later callers.
 */
#include "real_esptool.h"

#include <cstdlib>
#include <string_view>

#include "run_program.h"

namespace flash_migration::testing {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

FoundTool find_tool() {
  RunResult r = run_program({.argv = {FIND_ESPTOOL_SCRIPT}});
  // Status 0 with nothing printed counts as not found too. The reason is then the script's error
  // text or, if that is empty, its status.
  if (r.status == 0 && !trimmed(r.out).empty()) return {trimmed(r.out), ""};
  std::string why = trimmed(r.err);
  return {"", why.empty() ? "scripts/find_esptool.sh ended with status " + std::to_string(r.status)
                          : why};
}

}  // namespace

const FoundTool& real_esptool() {
  static const FoundTool found = find_tool();
  return found;
}

bool real_esptool_required() {
  const char* value = std::getenv("FLASH_MIGRATION_REQUIRE_REAL_ESPTOOL");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace flash_migration::testing
