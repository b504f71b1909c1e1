// The tar archive inside a package's payload, read as it was stored there: plainly, or through
// zstd, as a row of frames that worker threads decompress at once. One source per build:
// archive_source_zstd.cpp where the launcher carries zstd (Linux, where libzstd is linked
// statically into it), archive_source_plain.cpp where it does not (Windows, where no zstd for
// mingw comes with the system), which refuses a compressed payload as unreadable.
//
// Thread-safety: an archive and its source belong to one thread; the workers of a compressed one
// are its own, block every signal, and are joined when it goes.
#ifndef FLASH_MIGRATION_PACKAGE_ARCHIVE_SOURCE_H_
#define FLASH_MIGRATION_PACKAGE_ARCHIVE_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "package_format.h"
#include "tar_reader.h"

namespace flash_migration {

struct Archive {
  std::shared_ptr<const std::string> payload;  // what `source` reads, kept while it does
  // Reads the archive; a compressed one only forward, as TarReader does.
  std::unique_ptr<ByteSource> source;
  std::uint64_t length = 0;  // the archive's length, unpacked
};

// The archive in `payload`; a compressed one starts decompressing at once. Throws PackageError when
// the payload is not a row of whole frames of its codec (a frame's own damage shows when it is
// read).
Archive open_archive(PayloadCodec codec, std::shared_ptr<const std::string> payload);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_ARCHIVE_SOURCE_H_
