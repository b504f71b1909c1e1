/*
 * Passes the arguments unchanged to run_package(), whose result becomes the exit status.
 */
#include "launcher.h"

int main(int argc, char** argv) { return flash_migration::run_package(argc, argv); }
