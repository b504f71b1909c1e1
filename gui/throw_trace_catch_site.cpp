// For toolchains without the Itanium C++ ABI, where there is no single throw function to stand
// in front of: the calls to the throw point are not recorded, and the type is known only for
// exceptions derived from std::exception.
#include <exception>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "throw_trace.h"

namespace flash_migration::gui {

std::optional<boost::stacktrace::stacktrace> calls_at_throw() noexcept { return std::nullopt; }

std::string current_exception_type() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return boost::core::demangle(typeid(e).name());
  } catch (...) {
    return "unknown";
  }
}

}  // namespace flash_migration::gui
