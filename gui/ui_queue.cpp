// A deque under a mutex: neither the standard library nor Qt has a thread-safe queue.
#include <utility>

#include "flash_migration_gui.h"

namespace flash_migration::gui {

void UiQueue::put(UiMessage message) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(message));
}

std::optional<UiMessage> UiQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (records_.empty()) return std::nullopt;
  UiMessage next = std::move(records_.front());
  records_.pop_front();
  return next;
}

}  // namespace flash_migration::gui
