// An index from names to the positions of the entries that carry them, for the settings reader's
// member lookups. A std::map: each lookup takes logarithmic time whatever names a file holds, so
// that names chosen to collide, which could make a hash table's lookups linear, cannot make a file
// of many members load in quadratic time.
//
// Thread-safety: one object per thread.
#ifndef FLASH_MIGRATION_CORE_SETTINGS_NAME_INDEX_H_
#define FLASH_MIGRATION_CORE_SETTINGS_NAME_INDEX_H_

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace flash_migration {

class NameIndex {
 public:
  // The position already indexed under `name`; when there is none, indexes `position` under it
  // and gives nullopt.
  std::optional<std::size_t> find_or_add(std::string_view name, std::size_t position) {
    const auto at = positions_.lower_bound(name);
    if (at != positions_.end() && at->first == name) return at->second;
    positions_.emplace_hint(at, name, position);
    return std::nullopt;
  }

 private:
  std::map<std::string, std::size_t, std::less<>> positions_;
};

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETTINGS_NAME_INDEX_H_
