// The tar archive inside a package's payload, read as it was stored there: plainly, or through
// zstd, as a row of frames that worker threads decompress at once (archive_source_zstd.cpp, with
// libzstd linked statically into the launcher: Debian's on Linux, and on Windows the one that
// scripts/zstd_windows.sh builds from Debian's source).
//
// What a compressed archive may cost is bounded before any of it is decompressed: every frame must
// say how much it holds, no frame may hold more than the frame length the trailer records (itself
// at most LARGEST_FRAME), and the frames together must hold exactly the archive's length the
// trailer records. The workers then hold at most FRAMES_HELD_BYTES of decompressed frames at once
// (one frame where frames are larger), whatever the archive's length.
//
// Thread-safety: an archive and its source belong to one thread; the workers of a compressed one
// are its own (worker_threads.h), and are joined when it goes.
#ifndef FLASH_MIGRATION_PACKAGE_ARCHIVE_SOURCE_H_
#define FLASH_MIGRATION_PACKAGE_ARCHIVE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "package_format.h"
#include "tar_reader.h"

namespace flash_migration {

// How much decompressed archive the workers hold at once, beside the frame the reader is in: four
// of the build's frames (package_format.h), and so as many cores at work.
inline constexpr std::uint64_t FRAMES_HELD_BYTES = 4 * PACKAGE_FRAME_LENGTH;
// The most a frame may hold decompressed, as much as the workers hold at once; a trailer that
// records more is refused.
inline constexpr std::uint64_t LARGEST_FRAME = FRAMES_HELD_BYTES;

struct Archive {
  std::shared_ptr<const std::string> payload;  // what `source` reads, kept while it does
  // Reads the archive; a compressed one only forward, as TarReader does.
  std::unique_ptr<ByteSource> source;
  std::uint64_t length = 0;  // the archive's length, unpacked
};

// The archive in `payload`, as `trailer` describes it (its codec, tar_length and frame_length); a
// compressed one starts its workers and decompresses when it is first read. Throws PackageError
// when the payload is not a row of whole frames of its codec or is not what the trailer says. A
// frame's own damage shows when it is read, and so does a system that lets not even one worker
// start (system_limits.h).
Archive open_archive(const PackageTrailer& trailer, std::shared_ptr<const std::string> payload);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_ARCHIVE_SOURCE_H_
