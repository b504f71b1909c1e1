/*
 * Opens only uncompressed archives: the payload must be a plain tar of exactly the trailer's
 * length, and is then served from memory.
 */
#include "archive_source.h"

namespace flash_migration {

Archive open_archive(const PackageTrailer& trailer, std::shared_ptr<const std::string> payload) {
  if (trailer.codec != PayloadCodec::kTar) {
    throw PackageError(
        "damaged package: its archive is compressed, which this launcher cannot read");
  }
  if (trailer.tar_length != payload->size()) {
    throw PackageError("damaged package: its archive is not as long as its trailer says");
  }
  auto source = std::make_unique<MemorySource>(*payload);
  // Taken before the return moves `payload` away, which leaves it null.
  const std::uint64_t length = payload->size();
  return {std::move(payload), std::move(source), length};
}

}  // namespace flash_migration
