#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "flash_migration.h"

namespace flash_migration {
namespace {

// The hook is shared so that a replacement never frees one that another thread is still calling.
// The mutex guards only the pointer swap, never a call of the hook. (libstdc++'s
// atomic<shared_ptr> would do the same with a lock bit that ThreadSanitizer cannot see.)
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<const OutputSink> sink = std::make_shared<const OutputSink>(default_sink);

  std::shared_ptr<const OutputSink> load() {
    std::lock_guard<std::mutex> lock(mu);
    return sink;
  }
  std::shared_ptr<const OutputSink> exchange(std::shared_ptr<const OutputSink> next) {
    std::lock_guard<std::mutex> lock(mu);
    sink.swap(next);
    return next;
  }
};

// Never destroyed: a desktop worker may still write through the hook while the process exits.
SinkSlot& slot() {
  static SinkSlot* s = new SinkSlot;
  return *s;
}

}  // namespace

void default_sink(const std::string& text, Channel channel) {
  std::FILE* stream = channel == Channel::kStderr ? stderr : stdout;
  // fwrite, not fputs: a name from the settings file may hold a NUL.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

OutputSink current_sink() { return *slot().load(); }

OutputSink set_sink(OutputSink sink) {
  if (!sink) sink = default_sink;
  auto previous = slot().exchange(std::make_shared<const OutputSink>(std::move(sink)));
  return *previous;
}

void emit(const std::string& text, Channel channel) {
  const std::shared_ptr<const OutputSink> sink = slot().load();
  (*sink)(text, channel);
}

void die(const std::string& msg, int code) {
  emit("\nERROR: " + msg + "\n", Channel::kStderr);
  throw MigrationAbort{code};
}

void die_with_causes(const std::string& msg, std::vector<std::string> causes) {
  emit("\nERROR: " + msg + "\n", Channel::kStderr);
  for (const std::string& cause : causes) emit(cause + "\n", Channel::kStderr);
  throw MigrationAbort{1, std::move(causes)};
}

}  // namespace flash_migration
