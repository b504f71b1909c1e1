// zstd frames made and read by the tests themselves, on every platform: as the packaging step
// writes them (a payload cut where a test wants it, or one frame written again around a changed
// archive), and made by hand as it never writes them (a frame that does not say its length, one
// that claims more than it holds, one that holds much in few bytes).
//
// Thread-safety: plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_ZSTD_FRAMES_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_ZSTD_FRAMES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flash_migration::testing {

// `bytes` as one zstd frame that records its length and the checksum of its contents, as the
// packaging step compresses each piece of a payload.
std::string zstd_compress(std::string_view bytes);

// `bytes` as one zstd frame that does not record its length (nor a checksum).
std::string zstd_compress_unsized(std::string_view bytes);

// A frame that says it holds `claimed` bytes in an eight-byte length field, then holds nothing:
// only a reader that believes the claim allocates anything for it.
std::string zstd_frame_claiming(std::uint64_t claimed);

// A frame of `length` zero bytes that says its length, made of blocks that each repeat one byte:
// a gigabyte of them takes a few kilobytes.
std::string zstd_zero_frame(std::uint32_t length);

// What each zstd frame in `payload` says it holds, decompressed, in order. Throws
// std::runtime_error when the payload is not a row of whole frames that each say it.
std::vector<std::uint64_t> zstd_frame_lengths(std::string_view payload);

// `frame`, one zstd frame whose length field takes four bytes, with the top byte of that field
// set to `top`: one changed byte in a frame's length field, as a damaged download may hold.
// Throws std::invalid_argument for a frame whose field is of another size.
std::string with_length_byte(std::string frame, unsigned char top);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_ZSTD_FRAMES_H_
