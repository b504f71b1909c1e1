// An index from names to the positions of the entries that carry them, for the settings reader's
// member lookups: each lookup takes constant time on average, so that a file of many members loads
// in time linear in its size. The hash is keyed with a secret drawn once per process, so names
// chosen to collide cannot turn the lookups quadratic. Up to eight entries it only compares names.
//
// The index keeps no names itself: it asks the owner of the entries for the name at a position.
//
// Thread-safety: one object per thread; the process-wide key is made once, safely.
#ifndef FLASH_MIGRATION_CORE_SETTINGS_NAME_INDEX_H_
#define FLASH_MIGRATION_CORE_SETTINGS_NAME_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace flash_migration {

class NameIndex {
 public:
  // `name_of(position)` gives the name of an entry that was added; it must stay the same.
  using NameOf = std::function<std::string_view(std::size_t position)>;

  explicit NameIndex(NameOf name_of) : name_of_(std::move(name_of)) {}

  // The position already indexed under `name`; when there is none, indexes `position` under it
  // and gives nullopt. Throws std::length_error past 2^32 - 2 entries.
  std::optional<std::size_t> find_or_add(std::string_view name, std::size_t position);

 private:
  struct Slot {
    std::uint32_t position_plus_one = 0;  // 0: empty
    std::uint32_t hash = 0;
  };
  static constexpr std::size_t kLinear = 8;

  void grow();

  NameOf name_of_;
  std::size_t count_ = 0;
  std::array<std::uint32_t, kLinear> linear_{};  // the positions, while count_ <= kLinear
  std::vector<Slot> table_;                      // open addressing, a power of two in size
};

// The keyed hash the index uses (SipHash-1-3 under the process's secret key).
std::uint64_t name_hash(std::string_view name);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETTINGS_NAME_INDEX_H_
