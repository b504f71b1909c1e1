#include "archive_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_package.h"

namespace flash_migration::testing {
namespace {

// Bytes that differ from place to place, so that a piece read from the wrong frame shows.
std::string counting(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 253);
  return bytes;
}

// `whole` cut at `cuts`, each piece one zstd frame.
std::shared_ptr<const std::string> frames(const std::string& whole,
                                          const std::vector<std::size_t>& cuts) {
  auto payload = std::make_shared<std::string>();
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    *payload += zstd_compress(whole.substr(from, cut - from));
    from = cut;
  }
  *payload += zstd_compress(whole.substr(from));
  return payload;
}

// Many frames for the workers to take at once, read forward in pieces that cross frames and with
// gaps that are skipped.
TEST(ZstdArchive, ReadsItsFramesInOrderWhateverThePieces) {
  const std::string whole = counting(5'000'000);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 100'000; at < whole.size(); at += 190'000) cuts.push_back(at);
  Archive archive = open_archive(PayloadCodec::kZstd, frames(whole, cuts));
  ASSERT_EQ(archive.length, whole.size());
  std::uint64_t at = 0;
  for (std::size_t piece = 1; at < whole.size(); piece = piece * 3 + 7) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece, whole.size() - at));
    std::string got(n, '\0');
    archive.source->read_at(at, got.data(), n);
    ASSERT_EQ(got, whole.substr(at, n)) << "at " << at;
    at += n + (piece % 2 == 0 ? 0 : piece / 2);  // every other piece leaves a gap
  }
}

TEST(ZstdArchive, AFramesDamageShowsWhenItIsReadAndNotBefore) {
  const std::string whole = counting(600'000);
  auto payload = std::make_shared<std::string>(*frames(whole, {200'000, 400'000}));
  const std::size_t second = zstd_compress(whole.substr(0, 200'000)).size();
  (*payload)[second + 40] = static_cast<char>((*payload)[second + 40] ^ 0x5a);
  Archive archive = open_archive(PayloadCodec::kZstd, payload);
  std::string first(200'000, '\0');
  archive.source->read_at(0, first.data(), first.size());
  EXPECT_EQ(first, whole.substr(0, 200'000));
  std::string next(10, '\0');
  try {
    archive.source->read_at(200'000, next.data(), next.size());
    ADD_FAILURE() << "read a damaged frame";
  } catch (const PackageError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "damaged package: its compressed archive cannot be read: "))
        << e.what();
    EXPECT_EQ(e.cause, RefusalCause::kDamaged);
  }
}

// Dropped after a first read, with its workers still at work: it must end them, not wait for a
// reader that never comes.
TEST(ZstdArchive, DroppedHalfWayItEndsItsWorkers) {
  const std::string whole = counting(3'000'000);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 50'000; at < whole.size(); at += 50'000) cuts.push_back(at);
  for (int i = 0; i < 20; ++i) {
    Archive archive = open_archive(PayloadCodec::kZstd, frames(whole, cuts));
    char byte = 0;
    archive.source->read_at(60'000, &byte, 1);
    EXPECT_EQ(byte, whole[60'000]);
  }
}

}  // namespace
}  // namespace flash_migration::testing
