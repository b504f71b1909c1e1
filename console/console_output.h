// The console program's own console. On Windows a console shows the bytes a program writes in its
// output code page, an OEM one unless someone changed it, so the UTF-8 texts of this system (a
// path with "ü" or a Greek or CJK letter in it) would show as other letters: while the program
// runs, that code page is UTF-8. A POSIX terminal takes the bytes as they are, and the POSIX
// source does nothing. One source per platform; only the console program uses it.
//
// Thread-safety: hold one, on the main thread, for the length of the program.
#ifndef FLASH_MIGRATION_CONSOLE_CONSOLE_OUTPUT_H_
#define FLASH_MIGRATION_CONSOLE_CONSOLE_OUTPUT_H_

namespace flash_migration {

class Utf8ConsoleOutput {
 public:
  // When standard output or standard error is a console, makes its output code page UTF-8.
  Utf8ConsoleOutput();
  // Puts the earlier code page back: the console outlives the program, and its other programs
  // expect their own.
  ~Utf8ConsoleOutput();
  Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
  Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

 private:
  unsigned previous_ = 0;  // the code page to put back; 0 when nothing was changed
};

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CONSOLE_CONSOLE_OUTPUT_H_
