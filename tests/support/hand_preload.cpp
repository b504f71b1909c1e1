/*
 * Builds the child's environment by adding to the one passed in, so changes already there stay. An
 * existing LD_PRELOAD entry is extended instead of doubled.
 */
#include "hand_preload.h"

#include <filesystem>
#include <optional>
#include <utility>

namespace flash_migration::testing {
namespace {

std::optional<std::string> unless_empty(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional(value);
}

}  // namespace

std::vector<EnvChange> with_preloaded_hand(std::vector<EnvChange> env, const TempDir& dir,
                                           const HandOrders& orders) {
  bool preloaded = false;
  for (EnvChange& change : env) {
    if (change.name != "LD_PRELOAD") continue;
    // An entry "a.so" becomes "a.so:" plus the loader; an entry without a value becomes the loader
    // alone.
    change.value = change.value ? *change.value + ":" + GUI_HAND_LOADER : GUI_HAND_LOADER;
    preloaded = true;
  }
  if (!preloaded) env.push_back({"LD_PRELOAD", GUI_HAND_LOADER});
  env.push_back({"GUI_HAND_LIBRARY", GUI_HAND});
  env.push_back({"GUI_HAND_LOG", unless_empty(orders.log)});
  env.push_back({"GUI_HAND_CLOSE_WHEN", unless_empty(orders.close_when)});
  // Left without a value because a file named here would make the hand note the first paint only
  // and ignore its other orders.
  env.push_back({"GUI_HAND_SHOWN_FILE", std::nullopt});
  env.push_back({"QT_QPA_PLATFORM", "offscreen"});
  const std::string runtime = dir.make_dir("runtime");
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  env.push_back({"XDG_RUNTIME_DIR", runtime});
  return env;
}

}  // namespace flash_migration::testing
