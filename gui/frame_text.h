// One call of the failure report as a line of text. One source per platform: on Windows
// (frame_text_win32.cpp) the module the return address lies in and the address relative to it,
// since Windows loads a program and its DLLs at an address of its choosing at each start, with the
// address that offset has at the module's own image base in parentheses, the one that
// `x86_64-w64-mingw32-addr2line -f -C -e <the module as built>` turns into a function and a line;
// elsewhere (frame_text_posix.cpp) Boost's own text, the function, file and line that the
// program's debug information gives.
//
// Thread-safety: safe from any thread; reads only what the process has loaded (on Windows, and
// the module's file).
#ifndef FLASH_MIGRATION_GUI_FRAME_TEXT_H_
#define FLASH_MIGRATION_GUI_FRAME_TEXT_H_

#include <boost/stacktrace.hpp>

#include <string>

namespace flash_migration::gui {

// "flash_migration_gui.exe+0x84d7 (0x1400084d7)" on Windows; may throw what building a string
// throws.
std::string frame_text(const boost::stacktrace::frame& frame);

}  // namespace flash_migration::gui

#endif  // FLASH_MIGRATION_GUI_FRAME_TEXT_H_
