/*
 * Implements Sha256 on nettle, whose context lives in State, out of the header's sight.
 */
#include <nettle/sha2.h>

#include "digest.h"

namespace flash_migration {

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }

// Defined here, where State is complete, as unique_ptr needs to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  sha256_update(&state_->context, bytes.size(),
                reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

Digest Sha256::finish() {
  Digest digest;
  sha256_digest(&state_->context, digest.size(), digest.data());
  return digest;
}

}  // namespace flash_migration
