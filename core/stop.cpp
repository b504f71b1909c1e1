/*
 * Holds the pending signal number, 0 for none, and throws it when polled.
 */
#include "stop.h"

#include "stop_request.h"

namespace flash_migration {

std::atomic<int> stop_request{0};

int requested_stop() { return stop_request.load(); }

void stop_if_requested() {
  if (const int sig = stop_request.load()) throw MigrationStopped{sig};
}

}  // namespace flash_migration
