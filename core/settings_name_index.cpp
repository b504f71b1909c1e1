/*
 * Looks a name up or records its position, both in one call. The first eight positions sit in a
 * small array that is scanned; the next call makes grow move them into a hash table, which is then
 * probed from the low bits of name_hash. After a nullopt the caller must store the new entry at
 * its position before calling again, since later calls may ask name_of_ for it.
 */
#include "settings_name_index.h"

#include <chrono>
#include <limits>
#include <random>
#include <stdexcept>

namespace flash_migration {
namespace {

struct Key {
  std::uint64_t k0;
  std::uint64_t k1;
};

Key make_key() {
  try {
    std::random_device device;
    auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
    return {word(), word()};
  } catch (const std::exception&) {
    // No entropy source: the clock still keeps the key from being known in advance.
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return {now * 0x9E3779B97F4A7C15ull, ~now};
  }
}

const Key& process_key() {
  static const Key key = make_key();
  return key;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t little_endian(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

}  // namespace

std::uint64_t name_hash(std::string_view name) {
  const Key& key = process_key();
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t blocks = name.size() / 8;
  for (std::size_t i = 0; i < blocks; ++i) s.absorb(little_endian(p + 8 * i, 8));
  // The last block holds the 0 to 7 leftover bytes with the low byte of the length on top: an
  // 11-byte name gives one full block, then three bytes under 11 << 56.
  s.absorb((std::uint64_t{name.size()} << 56) | little_endian(p + 8 * blocks, name.size() % 8));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::optional<std::size_t> NameIndex::find_or_add(std::string_view name, std::size_t position) {
  // Position + 1 must fit a slot's 32 bits without wrapping to 0, which marks an empty slot.
  if (position >= std::numeric_limits<std::uint32_t>::max() - 1)
    throw std::length_error("too many names for the index");
  if (count_ < kLinear && table_.empty()) {
    for (std::size_t i = 0; i < count_; ++i)
      if (name_of_(linear_[i]) == name) return linear_[i];
    linear_[count_++] = static_cast<std::uint32_t>(position);
    return std::nullopt;
  }
  // At most half the slots are filled, so the probe below always meets an empty one and ends: with
  // 32 slots and 16 names, the table first grows to 64.
  if (table_.empty() || 2 * (count_ + 1) > table_.size()) grow();
  const auto hash = static_cast<std::uint32_t>(name_hash(name));
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = table_[i];
    if (slot.position_plus_one == 0) {
      slot = {static_cast<std::uint32_t>(position + 1), hash};
      ++count_;
      return std::nullopt;
    }
    // Different names can share a hash, so the name decides; the stored hash only spares
    // comparisons.
    if (slot.hash == hash && name_of_(slot.position_plus_one - 1) == name)
      return slot.position_plus_one - 1;
  }
}

void NameIndex::grow() {
  std::vector<Slot> old;
  old.swap(table_);
  table_.assign(old.empty() ? 4 * kLinear : 2 * old.size(), Slot{});
  const std::size_t mask = table_.size() - 1;
  auto place = [&](Slot slot) {
    std::size_t i = slot.hash & mask;
    while (table_[i].position_plus_one != 0) i = (i + 1) & mask;
    table_[i] = slot;
  };
  if (old.empty()) {
    for (std::size_t i = 0; i < count_; ++i)
      place({linear_[i] + 1, static_cast<std::uint32_t>(name_hash(name_of_(linear_[i])))});
  } else {
    // The stored hashes place the slots again without asking for any name.
    for (const Slot& slot : old)
      if (slot.position_plus_one != 0) place(slot);
  }
}

}  // namespace flash_migration
