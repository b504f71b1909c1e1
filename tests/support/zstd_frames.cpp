#include "zstd_frames.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace flash_migration::testing {

namespace {

// `bytes` as one frame, compressed with `parameter` set to `value` and the rest as zstd's defaults.
std::string compress_with(std::string_view bytes, ZSTD_cParameter parameter, int value) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                     &ZSTD_freeCCtx);
  if (!context) throw std::bad_alloc();
  const std::size_t set = ZSTD_CCtx_setParameter(context.get(), parameter, value);
  if (ZSTD_isError(set)) throw std::runtime_error(ZSTD_getErrorName(set));
  const std::size_t n =
      ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace

std::string zstd_compress(std::string_view bytes) {
  // With the checksum of its contents, as the zstd command writes a frame.
  return compress_with(bytes, ZSTD_c_checksumFlag, 1);
}

std::string zstd_compress_unsized(std::string_view bytes) {
  return compress_with(bytes, ZSTD_c_contentSizeFlag, 0);
}

std::string zstd_frame_claiming(std::uint64_t claimed) {
  std::string frame = "\x28\xb5\x2f\xfd";  // the magic
  frame += '\xc0';  // an eight-byte length field; not a single segment, no checksum, no dictionary
  frame += '\x58';  // a window of 2 MiB
  for (int i = 0; i < 8; ++i) frame += static_cast<char>((claimed >> (8 * i)) & 0xff);
  frame += std::string("\x01\x00\x00", 3);  // the last block: raw, empty
  return frame;
}

std::string zstd_zero_frame(std::uint32_t length) {
  std::string frame = "\x28\xb5\x2f\xfd";
  frame += '\xa0';  // a single segment with a four-byte length field, no checksum
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((length >> (8 * i)) & 0xff);
  constexpr std::uint32_t kBlock = 128 << 10;
  for (std::uint32_t left = length; left > 0;) {
    const std::uint32_t size = std::min(left, kBlock);
    left -= size;
    const std::uint32_t header = (size << 3) | (1 << 1) | (left == 0 ? 1 : 0);  // a repeated byte
    for (int i = 0; i < 3; ++i) frame += static_cast<char>((header >> (8 * i)) & 0xff);
    frame += '\0';
  }
  return frame;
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
