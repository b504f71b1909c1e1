#include "zstd_frames.h"

#include <zstd.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace flash_migration::testing {

std::string zstd_compress(std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  // With the checksum of its contents, as the zstd command writes a frame.
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                     &ZSTD_freeCCtx);
  if (!context) throw std::bad_alloc();
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  const std::size_t n =
      ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::vector<std::uint64_t> zstd_frame_lengths(std::string_view payload) {
  std::vector<std::uint64_t> lengths;
  while (!payload.empty()) {
    const unsigned long long content = ZSTD_getFrameContentSize(payload.data(), payload.size());
    const std::size_t size = ZSTD_findFrameCompressedSize(payload.data(), payload.size());
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN ||
        ZSTD_isError(size)) {
      throw std::runtime_error("not a row of zstd frames that say their length");
    }
    lengths.push_back(content);
    payload.remove_prefix(size);
  }
  return lengths;
}

std::string with_length_byte(std::string frame, unsigned char top) {
  if (frame.size() < 5) throw std::invalid_argument("not a zstd frame");
  const unsigned char descriptor = static_cast<unsigned char>(frame[4]);
  if (descriptor >> 6 != 2) throw std::invalid_argument("not a four-byte length field");
  const bool single_segment = (descriptor & 0x20) != 0;
  const std::size_t dictionary[] = {0, 1, 2, 4};
  const std::size_t field = 4 + 1 + (single_segment ? 0 : 1) + dictionary[descriptor & 3];
  if (frame.size() < field + 4) throw std::invalid_argument("a frame cut inside its header");
  frame[field + 3] = static_cast<char>(top);
  return frame;
}

}  // namespace flash_migration::testing
