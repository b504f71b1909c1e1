/*
 * Serves an uncompressed archive straight from the payload in memory, refusing other codecs before
 * any source is made.
 */
#include "archive_source.h"

namespace flash_migration {

Archive open_archive(PayloadCodec codec, std::shared_ptr<const std::string> payload) {
  if (codec != PayloadCodec::kTar) {
    throw PackageError(
        "damaged package: its archive is compressed, which this launcher cannot read");
  }
  auto source = std::make_unique<MemorySource>(*payload);
  // Read before the return moves `payload` away and leaves it null.
  const std::uint64_t length = payload->size();
  return {std::move(payload), std::move(source), length};
}

}  // namespace flash_migration
