// Starting esptool, beside run_esptool() (flash_migration.h): when the tool cannot be started, the
// run says so once, on the error channel, with the launcher's reason and what to do about it.
// Otherwise every probe of a run would fail without a word, and the run would end by blaming the
// USB driver.
//
// Thread-safety: one run at a time, like the core; begin_tool_run() on the run's own thread.
#ifndef FLASH_MIGRATION_CORE_ESPTOOL_H_
#define FLASH_MIGRATION_CORE_ESPTOOL_H_

namespace flash_migration {

// Starts a run's account: its first failed start of the tool will be explained again.
void begin_tool_run();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_ESPTOOL_H_
