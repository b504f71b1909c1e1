/*
 * Computes SHA-256 through the Windows CNG calls. The constructor opens the algorithm and then a
 * hash on it, update feeds the hash and finish takes the digest; a failure in any of these throws.
 */
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "digest.h"

namespace flash_migration {
namespace {

void check(NTSTATUS status, const char* what) {
  // Only a broken system fails these: the algorithm is built into every Windows since Vista.
  if (status < 0) throw std::runtime_error(std::string("SHA-256 is not available: ") + what);
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it was made from. This also runs when the Sha256 constructor
  // throws half-way, so either handle may still be null.
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  check(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
        "BCryptOpenAlgorithmProvider");
  check(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0),
        "BCryptCreateHash");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  while (!bytes.empty()) {
    // The length parameter is a 32-bit ULONG, so 2.5 GiB goes in as three pieces.
    const ULONG piece = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(bytes.size());
    check(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         piece, 0),
          "BCryptHashData");
    bytes.remove_prefix(piece);
  }
}

Digest Sha256::finish() {
  Digest digest;
  check(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
        "BCryptFinishHash");
  return digest;
}

}  // namespace flash_migration
