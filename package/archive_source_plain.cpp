#include "archive_source.h"

namespace flash_migration {

Archive open_archive(PayloadCodec codec, std::string_view payload) {
  if (codec != PayloadCodec::kTar) {
    throw PackageError(
        "damaged package: its archive is compressed, which this launcher cannot read");
  }
  return {std::make_unique<MemorySource>(payload), payload.size()};
}

}  // namespace flash_migration
