#include "settings_name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flash_migration::testing {
namespace {

// Adds every name in turn, as the settings reader does, and gives what each lookup found.
std::vector<std::optional<std::size_t>> add_all(const std::vector<std::string>& names) {
  std::vector<std::string> held;
  NameIndex index;
  std::vector<std::optional<std::size_t>> found;
  for (const std::string& name : names) {
    found.push_back(index.find_or_add(name, held.size()));
    if (!found.back()) held.push_back(name);
  }
  return found;
}

TEST(NameIndex, FindsTheFirstEntryOfEachName) {
  using namespace std::string_literals;
  const auto found = add_all({"a", "b", "", "a", "ab", "", "b", "a\0"s});
  const std::vector<std::optional<std::size_t>> expected = {
      std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, 2, 1, std::nullopt};
  EXPECT_EQ(found, expected);
}

TEST(NameIndex, StaysExactForManyNamesThatShareLongPrefixes) {
  // Many names, each given twice, the second time after all the others; names of every length
  // share long prefixes, which only their last bytes tell apart.
  std::vector<std::string> names;
  const std::size_t n = 20000;
  for (std::size_t i = 0; i < n; ++i) names.push_back(std::string(i % 37, 'x') + std::to_string(i));
  for (std::size_t i = 0; i < n; ++i) names.push_back(names[i]);
  const auto found = add_all(names);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(found[i], std::nullopt) << names[i];
    ASSERT_EQ(found[n + i], i) << names[i];
  }
}

}  // namespace
}  // namespace flash_migration::testing
