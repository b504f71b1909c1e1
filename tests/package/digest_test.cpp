/*
 * Checks SHA-256 in two steps: the one-call sha256 against known digests in hex, then the
 * piecewise Sha256 object against sha256, so the second test relies on the first.
 */
#include "digest.h"

#include <gtest/gtest.h>

#include <string>

namespace flash_migration::testing {
namespace {

// The published SHA-256 test vectors: the wiring to the platform's library is what is under test.
TEST(Sha256, GivesThePublishedDigests) {
  static const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(digest_hex(sha256(c.input)), c.digest);
  }
}

TEST(Sha256, PiecesHashLikeTheWhole) {
  const std::string whole(100'003, 'x');
  Sha256 pieces;
  // The cuts fall at 1 and 65,536, leaving 34,467 bytes for the last piece; the single first byte
  // puts the next piece off the hash's 64-byte blocks, and the empty one must change nothing.
  pieces.update(whole.substr(0, 1));
  pieces.update("");
  pieces.update(whole.substr(1, 65'535));
  pieces.update(whole.substr(65'536));
  EXPECT_EQ(pieces.finish(), sha256(whole));
}

}  // namespace
}  // namespace flash_migration::testing
