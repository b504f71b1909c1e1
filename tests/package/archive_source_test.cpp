#include "archive_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "limited_child.h"
#include "sanitized.h"
#include "test_package.h"
#include "zstd_frames.h"

namespace flash_migration::testing {
namespace {

// The sanitizers' runtime reserves terabytes of address space, no limit on it can be set, and
// what it keeps of every byte written counts as resident too.
constexpr bool kAddressSpaceLimits = !kSanitized;

constexpr std::uint64_t kFrame = std::uint64_t{4} << 20;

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

// The trailer of a zstd payload that holds `tar_length` bytes in frames of at most `frame_length`.
PackageTrailer zstd_trailer(std::uint64_t tar_length, std::uint64_t frame_length = kFrame) {
  PackageTrailer trailer;
  trailer.codec = PayloadCodec::kZstd;
  trailer.tar_length = tar_length;
  trailer.frame_length = frame_length;
  return trailer;
}

// Reads the whole archive and tells what came of it: "read N bytes", or the refusal.
std::string read_whole(const PackageTrailer& trailer, std::shared_ptr<const std::string> payload) {
  try {
    Archive archive = open_archive(trailer, std::move(payload));
    std::string bytes(static_cast<std::size_t>(archive.length), '\0');
    archive.source->read_at(0, bytes.data(), bytes.size());
    return "read " + std::to_string(bytes.size()) + " bytes";
  } catch (const PackageError& e) {
    return std::string(e.cause == RefusalCause::kDamaged ? "damaged: " : "this system: ") +
           e.what();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
}

// Many frames for the workers to take at once, read forward in pieces that cross frames and with
// gaps that are skipped.
TEST(ZstdArchive, ReadsItsFramesInOrderWhateverThePieces) {
  const std::string whole = counting(5'000'000);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 100'000; at < whole.size(); at += 190'000) cuts.push_back(at);
  Archive archive = open_archive(zstd_trailer(whole.size()), frames(whole, cuts));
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
  Archive archive = open_archive(zstd_trailer(whole.size()), payload);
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
    Archive archive = open_archive(zstd_trailer(whole.size()), frames(whole, cuts));
    char byte = 0;
    archive.source->read_at(60'000, &byte, 1);
    EXPECT_EQ(byte, whole[60'000]);
  }
}

// What an archive would cost is read from its frames' headers and its trailer, and an archive that
// would cost more than its trailer allows is refused before any of it is decompressed or any room
// is taken for it. Each row runs in a child under an address-space limit of its own, far below what
// believing the claim would take.
TEST(ZstdArchive, RefusesWhatItWouldHaveToHoldBeforeDecompressingAnyOfIt) {
  const std::string whole = counting(3 * kFrame / 2);
  const std::string first = zstd_compress(whole.substr(0, kFrame));
  const std::string rest = zstd_compress(whole.substr(kFrame));
  const std::string zeros = zstd_compress(std::string(kFrame, '\0'));
  const std::string unsized = zstd_compress_unsized(std::string_view(whole).substr(0, 1000));
  const std::string kCannotRead =
      "damaged: damaged package: its compressed archive cannot be read: ";
  PackageTrailer plain;
  plain.tar_length = 1001;
  static const struct {
    const char* what;
    std::string payload;
    PackageTrailer trailer;
    std::string outcome;
    bool huge;  // believed, the claim would take gigabytes
  } cases[] = {
      {"as the build writes it", first + rest, zstd_trailer(whole.size()),
       "read " + std::to_string(whole.size()) + " bytes", false},
      {"a frame that does not say its length", unsized, zstd_trailer(1000),
       kCannotRead + "its frame does not say its length", false},
      {"one changed byte in a frame's length field", with_length_byte(first, 0xc0) + rest,
       zstd_trailer(whole.size()),
       kCannotRead + "a frame says it holds 3225419776 bytes, more than the 4194304 its trailer "
                     "allows",
       true},
      {"a frame header that claims more than 4 GiB", zstd_frame_claiming(std::uint64_t{5} << 30),
       zstd_trailer(std::uint64_t{5} << 30),
       kCannotRead + "a frame says it holds 5368709120 bytes, more than the 4194304 its trailer "
                     "allows",
       true},
      {"frames that hold more than the trailer says", first + rest + zeros + zeros,
       zstd_trailer(whole.size()),
       kCannotRead + "its frames hold more than the " + std::to_string(whole.size()) +
           " bytes its trailer says",
       false},
      {"frames that hold less than the trailer says", first, zstd_trailer(whole.size()),
       kCannotRead + "its frames hold 4194304 of the " + std::to_string(whole.size()) +
           " bytes its trailer says",
       false},
      {"a trailer without a frame length", first + rest, zstd_trailer(whole.size(), 0),
       "damaged: damaged package: its trailer gives its compressed archive no frame length", false},
      {"a trailer with frames larger than a launcher takes", first + rest,
       zstd_trailer(whole.size(), LARGEST_FRAME + 1),
       "damaged: damaged package: its trailer gives frames of 16777217 bytes, more than the 16 "
       "MiB a launcher decompresses at once",
       false},
      {"a plain archive that is not as long as its trailer says", std::string(1000, 'x'), plain,
       "damaged: damaged package: its archive is not as long as its trailer says", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.huge && !kAddressSpaceLimits) {
      std::cout << "not in a sanitized build, which takes no address-space limit: " << c.what
                << "\n";
      continue;
    }
    const auto payload = std::make_shared<const std::string>(c.payload);
    ChildLimits limits;
    // The archive and its workers' frames, and room to spare; a gigabyte less than believing any
    // huge claim would take.
    if (kAddressSpaceLimits) limits.address_space_beyond_now = rlim_t{256} << 20;
    EXPECT_EQ(in_limited_child(limits, [&] { return read_whole(c.trailer, payload); }), c.outcome);
  }
}

// However long the archive, the workers hold no more than their bound of it at once: 48 frames
// (192 MiB of archive) read in pieces, while the child's peak of resident memory grows by no more
// than the bound (the reader's frame among it) and the few buffers around it.
TEST(ZstdArchive, HoldsNoMoreThanItsBoundOfAnArchiveFarLongerThanThat) {
  if (!kAddressSpaceLimits) GTEST_SKIP() << "a sanitizer's memory counts as resident too";
  std::string payload;
  std::string frame = counting(kFrame);
  for (int i = 0; i < 48; ++i) {
    frame[0] = static_cast<char>(i);
    payload += zstd_compress(frame);
  }
  const auto shared = std::make_shared<const std::string>(payload);
  ChildLimits limits;
  // Only a guard: more than the bound ever needs, far less than the whole archive.
  limits.address_space_beyond_now = rlim_t{160} << 20;
  const std::string outcome = in_limited_child(limits, [&] {
    try {
      const std::uint64_t before = resident_peak_reset();
      Archive archive = open_archive(zstd_trailer(48 * kFrame), shared);
      std::string piece(1 << 20, '\0');
      for (std::uint64_t at = 0; at < archive.length; at += piece.size()) {
        archive.source->read_at(at, piece.data(), piece.size());
        if (at % kFrame == 0 && piece[0] != static_cast<char>(at / kFrame)) {
          return "frame " + std::to_string(at / kFrame) + " is wrong";
        }
      }
      return "grew by " + std::to_string((resident_peak() - before) >> 20) + " MiB";
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  ASSERT_TRUE(outcome.starts_with("grew by ")) << outcome;
  EXPECT_LE(std::stoull(outcome.substr(8)), FRAMES_HELD_BYTES / (1 << 20) + 4) << outcome;
}

// With too few processes allowed for a worker per frame, the archive is read by the workers that
// could start, one if need be; when not even one can, the line names the limit, as this system's
// lack, not damage.
TEST(ZstdArchive, GoesOnWithTheWorkersThatCouldStartAndNamesTheLimitWithoutAny) {
  if (!own_user_possible()) GTEST_SKIP() << "a limit on processes needs a user of its own (root)";
  if (kThreadSanitized) GTEST_SKIP() << "the thread sanitizer's own thread takes a process";
  const std::string whole = counting(5'000'000);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 100'000; at < whole.size(); at += 100'000) cuts.push_back(at);
  const auto payload = frames(whole, cuts);
  static const struct {
    rlim_t processes;  // the child itself counted
    std::string outcome;
  } cases[] = {
      {2, "read 5000000 bytes"},
      {3, "read 5000000 bytes"},
      {1,
       "this system: cannot unpack the package: this user may run only 1 processes and threads at "
       "once (ulimit -u 1); raise the limit, for example with ulimit -u 4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processes);
    ChildLimits limits;
    limits.processes = c.processes;
    EXPECT_EQ(
        in_limited_child(limits, [&] { return read_whole(zstd_trailer(whole.size()), payload); }),
        c.outcome);
  }
}

}  // namespace
}  // namespace flash_migration::testing
