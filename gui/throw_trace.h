// Where the exception in hand was thrown. The chain of calls to a throw point is gone once the
// stack has unwound to a handler, so it is recorded at the throw itself, by whatever means the
// platform's exception machinery offers. One source per platform behind this header.
//
// Thread-safety: each thread keeps its own record; ask on the thread that caught the exception.
#ifndef FLASH_MIGRATION_GUI_THROW_TRACE_H_
#define FLASH_MIGRATION_GUI_THROW_TRACE_H_

#include <boost/stacktrace.hpp>

#include <optional>
#include <string>

namespace flash_migration::gui {

// Call only inside a catch block. The calls from the throw point outwards (innermost first), or
// nullopt when this platform or this exception left no record of them.
std::optional<boost::stacktrace::stacktrace> calls_at_throw() noexcept;
// Call only inside a catch block. The exception's type as the source code names it.
std::string current_exception_type() noexcept;

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_THROW_TRACE_H_
