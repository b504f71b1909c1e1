// Must not build: the desktop program sees the core only through flash_migration.h, so a stray
// include of one of the core's own headers fails (the test gui.core_headers_stay_internal).
#include "platform.h"
