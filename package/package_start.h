// The program's side of a package: learning at start-up whether its package's launcher started it,
// or whether the .deb installed it. Both programs call take_package_start() first thing in their
// entry and, when it says so, hand the two directories to the core (set_package_dirs), or the
// folder the .deb installed them in (set_installed_dir). This file reads no archive; a plain
// program pays for nothing but one environment lookup and, without a launcher, one look at where
// it lies. One source per platform, package_start_posix.cpp and package_start_win32.cpp, over what
// both share in package_start.cpp.
//
// Thread-safety: call once, from the program's entry, before any other thread starts (it changes
// the environment).
#ifndef FLASH_MIGRATION_PACKAGE_PACKAGE_START_H_
#define FLASH_MIGRATION_PACKAGE_PACKAGE_START_H_

#include <string>

namespace flash_migration {

struct PackageStart {
  bool packaged = false;
  std::string app_dir;     // set when packaged: the folder that holds the package file
  std::string bundle_dir;  // set when packaged: where the package was unpacked
  // Set when no launcher started the program and it lies in INSTALLED_DIR, where the .deb installs
  // both programs beside the vendor's esptool, images and settings: that folder. On Windows, where
  // the MSI or the zip puts the programs wherever the technician chose, the program's own folder
  // when it holds the vendor's esptool.exe.
  std::string installed_dir;
  // Set when the program must not run: it was handed a package it cannot trust. One line, without
  // the program's name.
  std::string refusal;
};

// The folder of the .deb's programs and the vendor's files; /usr/bin holds links to the programs.
// Only the administrator can change what lies there.
inline constexpr const char* INSTALLED_DIR = FLASH_MIGRATION_INSTALLED_DIR;

// Takes the launcher's message, if one was handed over, and removes its variable from the
// environment so that no child (esptool above all) sees it. The message is trusted only when it
// arrived through an inherited pipe, names this very program's unpack directory as the bundle
// directory, and that directory is private to this user. Without a message, a program whose own
// file lies in INSTALLED_DIR (the operating system's account of it: a link's target) is installed;
// on Windows, one with esptool.exe beside it.
PackageStart take_package_start();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_PACKAGE_START_H_
