// The Itanium C++ ABI (GCC and Clang on Linux and macOS, mingw-w64's GCC on Windows) raises every
// C++ exception through __cxa_throw. Defining it here puts us in front of the runtime's own: we
// note the calls that led to the throw and hand over to the real one (runtime_throw.h).
#include <cxxabi.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "runtime_throw.h"
#include "throw_trace.h"

namespace flash_migration::gui {
namespace {

constexpr std::size_t kMaxFrames = 128;

// The latest throw on this thread. Fixed size and filled without allocating: a throw of
// std::bad_alloc must not need memory to be noted.
struct ThrowRecord {
  const void* object = nullptr;
  const std::type_info* type = nullptr;
  std::size_t frames = 0;
  boost::stacktrace::frame::native_frame_ptr_t addresses[kMaxFrames];
};

thread_local ThrowRecord last_throw;

// The exception in hand, if it is the one last thrown on this thread. A rethrow goes through
// __cxa_rethrow and keeps the record of the original throw.
const ThrowRecord* record_of_current_exception() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr || last_throw.type == nullptr || *type != *last_throw.type) return nullptr;
  const void* object = nullptr;
  try {
    throw;
  } catch (const std::exception& e) {
    object = dynamic_cast<const void*>(&e);
  } catch (...) {
    return &last_throw;  // no way to tell two objects of one such type apart
  }
  return object == last_throw.object ? &last_throw : nullptr;
}

}  // namespace

std::optional<boost::stacktrace::stacktrace> calls_at_throw() noexcept {
  try {
    const ThrowRecord* record = record_of_current_exception();
    if (record == nullptr || record->frames == 0) return std::nullopt;
    return boost::stacktrace::stacktrace::from_dump(record->addresses,
                                                    record->frames * sizeof record->addresses[0]);
  } catch (...) {
    return std::nullopt;
  }
}

std::string current_exception_type() noexcept {
  try {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type == nullptr ? std::string("unknown") : boost::core::demangle(type->name());
  } catch (...) {
    return "unknown";
  }
}

namespace {

// The record starts at the throw expression, `throw_site` being where __cxa_throw returns to in
// it. How many frames come before it (the capture's own, this one and __cxa_throw) depends on how
// the capture was inlined, which differs between Boost's back ends, so it is looked up; kept out of
// line so that, failing that, they are the two of note_throw and __cxa_throw.
[[gnu::noinline]] void note_throw(void* object, void* type, const void* throw_site) {
  last_throw.object = object;
  last_throw.type = static_cast<const std::type_info*>(type);
  const std::size_t frames =
      boost::stacktrace::safe_dump_to(0, last_throw.addresses, sizeof last_throw.addresses);
  std::size_t first = 0;
  while (first < frames && last_throw.addresses[first] != throw_site) ++first;
  if (first == frames) {
    last_throw.frames =
        boost::stacktrace::safe_dump_to(2, last_throw.addresses, sizeof last_throw.addresses);
    return;
  }
  std::copy(last_throw.addresses + first, last_throw.addresses + frames, last_throw.addresses);
  last_throw.frames = frames - first;
}

}  // namespace
}  // namespace flash_migration::gui

// GCC declares this builtin with void* for the type; the ABI's std::type_info* is the same
// pointer.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  const auto next = flash_migration::gui::runtime_cxa_throw();
  if (next == nullptr) std::abort();
  flash_migration::gui::note_throw(object, type, __builtin_return_address(0));
  next(object, type, destroy);
  std::abort();  // the runtime's __cxa_throw does not return
}
