// The front of the desktop package (see package/launcher.h). It differs from the console
// package's only in showing why a package cannot start in a box as well: a technician who
// double-clicked it has no terminal to read the line in, so the box names the program and says
// what to do without one.
#include <string>

#include "box_title.h"
#include "launcher.h"
#include "refusal_box.h"

int main(int argc, char** argv) {
  return flash_migration::run_package(argc, argv, [](const flash_migration::StartRefusal& why) {
    flash_migration::show_refusal_box(flash_migration::gui::RESULT_BOX_TITLE,
                                      std::string(flash_migration::gui::PACKAGE_REFUSAL_OPENING) +
                                          why.reason + ".\n\n" + why.advice);
  });
}
