#include <zstd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "archive_source.h"

namespace flash_migration {
namespace {

[[noreturn]] void unreadable(const std::string& why) {
  throw PackageError("damaged package: its compressed archive cannot be read: " + why);
}

// One zstd frame decompressed as it is read, so that an archive tens of megabytes long never
// stands in memory whole. Reads go forward only; a gap is decompressed and dropped.
class ZstdSource : public ByteSource {
 public:
  explicit ZstdSource(std::string_view frame)
      : in_{frame.data(), frame.size(), 0}, stream_(ZSTD_createDStream()) {
    if (stream_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdSource() override { ZSTD_freeDStream(stream_); }
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;

  void read_at(std::uint64_t offset, char* out, std::size_t size) override {
    if (offset < position_) throw std::logic_error("a compressed archive is read forward only");
    std::vector<char> dropped;
    while (position_ < offset) {
      dropped.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(offset - position_, 1 << 16)));
      produce(dropped.data(), dropped.size());
    }
    produce(out, size);
  }

 private:
  void produce(char* out, std::size_t size) {
    ZSTD_outBuffer buffer{out, size, 0};
    while (buffer.pos < buffer.size) {
      const std::size_t had_in = in_.pos;
      const std::size_t had_out = buffer.pos;
      const std::size_t result = ZSTD_decompressStream(stream_, &buffer, &in_);
      if (ZSTD_isError(result)) unreadable(ZSTD_getErrorName(result));
      if (in_.pos == had_in && buffer.pos == had_out) unreadable("it ends early");
    }
    position_ += size;
  }

  ZSTD_inBuffer in_;
  ZSTD_DStream* stream_;
  std::uint64_t position_ = 0;
};

}  // namespace

Archive open_archive(PayloadCodec codec, std::string_view payload) {
  if (codec == PayloadCodec::kTar) {
    return {std::make_unique<MemorySource>(payload), payload.size()};
  }
  // One frame that fills the payload and says how long its contents are, as `zstd` writes a file.
  const unsigned long long length = ZSTD_getFrameContentSize(payload.data(), payload.size());
  if (length == ZSTD_CONTENTSIZE_ERROR) unreadable("it is not a zstd frame");
  if (length == ZSTD_CONTENTSIZE_UNKNOWN) unreadable("its frame does not say its length");
  if (ZSTD_findFrameCompressedSize(payload.data(), payload.size()) != payload.size()) {
    unreadable("it is not one whole zstd frame");
  }
  return {std::make_unique<ZstdSource>(payload), length};
}

}  // namespace flash_migration
