#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "flash_migration.h"

namespace flash_migration {
namespace {

using SinkSlot = std::atomic<std::shared_ptr<const OutputSink>>;

// Never destroyed: a desktop worker may still write through the hook while the process exits.
SinkSlot& slot() {
  static SinkSlot* s = new SinkSlot(std::make_shared<const OutputSink>(default_sink));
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
  // Hold the hook for the length of the call, so that a concurrent replacement cannot free it.
  std::shared_ptr<const OutputSink> sink = slot().load();
  (*sink)(text, channel);
}

void die(const std::string& msg, int code) {
  emit("\nERROR: " + msg + "\n", Channel::kStderr);
  throw MigrationAbort{code};
}

}  // namespace flash_migration
