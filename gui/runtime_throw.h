// The C++ runtime's own __cxa_throw, for the one that throw_trace_itanium.cpp puts in front of it:
// found past this program's definition, by whatever lookup the platform's loader offers. One source
// per platform behind this header.
//
// Thread-safety: may be called from any thread.
#ifndef FLASH_MIGRATION_GUI_RUNTIME_THROW_H_
#define FLASH_MIGRATION_GUI_RUNTIME_THROW_H_

namespace flash_migration::gui {

using CxaThrow = void (*)(void*, void*, void (*)(void*));

// The runtime's __cxa_throw, or nullptr when it cannot be found.
CxaThrow runtime_cxa_throw() noexcept;

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_RUNTIME_THROW_H_
