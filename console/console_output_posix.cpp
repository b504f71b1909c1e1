/*
 * Both members are defaulted, so previous_ stays 0 and no console call is made.
 */
#include "console_output.h"

namespace flash_migration {

Utf8ConsoleOutput::Utf8ConsoleOutput() = default;
Utf8ConsoleOutput::~Utf8ConsoleOutput() = default;

}  // namespace flash_migration
