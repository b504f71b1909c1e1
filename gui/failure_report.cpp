#include "failure_report.h"

#include <cstddef>
#include <exception>
#include <sstream>

#include "frame_text.h"
#include "throw_trace.h"

namespace flash_migration::gui {
namespace {

// The throw trace runs on past the worker into the thread's start-up code. Whatever it shares,
// frame for frame, with the trace of the handler is outside the failing calls, so it is cut off
// there; the worker's own frame differs (throw call versus handler) and stays.
std::size_t frames_below_handler(const boost::stacktrace::stacktrace& thrown,
                                 const boost::stacktrace::stacktrace& here) {
  std::size_t shared = 0;
  while (shared < thrown.size() && shared < here.size() &&
         thrown[thrown.size() - 1 - shared].address() == here[here.size() - 1 - shared].address())
    ++shared;
  return thrown.size() - shared;
}

std::string message_of_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

std::string describe_current_failure() noexcept {
  try {
    std::ostringstream report;
    report << "The migration stopped on an unexpected failure.\n";
    if (std::optional<boost::stacktrace::stacktrace> thrown = calls_at_throw()) {
      const boost::stacktrace::stacktrace here;
      const std::size_t count = frames_below_handler(*thrown, here);
      report << "Calls, from the worker down to the failure:\n";
      // Outermost first, so that the report reads down to the point of failure.
      for (std::size_t i = count; i-- > 0;) report << "  " << frame_text((*thrown)[i]) << '\n';
    } else {
      report << "(The calls that led to it were not recorded.)\n";
    }
    report << current_exception_type();
    const std::string message = message_of_current_exception();
    if (!message.empty()) report << ": " << message;
    return report.str();
  } catch (...) {
    return "The migration stopped on an unexpected failure.";
  }
}

}  // namespace flash_migration::gui
