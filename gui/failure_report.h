// The text the desktop program shows for a run that ended on a failure other than the core's
// abort: the calls from the worker down to where the failure was thrown, one per line, and last a
// line naming the failure's type and its message.
//
// Thread-safety: call from the handler that caught the failure, on the thread that caught it.
#ifndef FLASH_MIGRATION_GUI_FAILURE_REPORT_H_
#define FLASH_MIGRATION_GUI_FAILURE_REPORT_H_

#include <string>

namespace flash_migration::gui {

// The report of the exception in hand. Call only inside a catch block; never throws.
std::string describe_current_failure() noexcept;

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_FAILURE_REPORT_H_
