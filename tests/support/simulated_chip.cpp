/*
 * Runs the chip simulator as a child process and talks to it through files in the test's directory
 * and its standard output. The constructor writes the flash, starts the child and takes the port
 * name from its ready line. Later calls read or replace the files, so the directory must outlive
 * the object, which keeps only a reference to it.
 */
#include "simulated_chip.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "files.h"

namespace flash_migration::testing {
namespace {

using namespace std::chrono_literals;

const std::string READY = "esp32_sim: ready on ";

// The flash file is written before the child starts. TCP port 0 lets the system choose a free
// port, so the real one is known only from the ready line.
RunningProgram start_simulator(const TempDir& dir, std::string_view flash, SimulatedChip::Link link,
                               const std::string& pty_link) {
  dir.write_file("flash.bin", flash);
  std::vector<std::string> argv = {CHIP_SIM_PYTHON,     "-B",       CHIP_SIM_SCRIPT,  "--flash",
                                   dir.at("flash.bin"), "--faults", dir.at("faults"), "--log",
                                   dir.at("chip.log")};
  if (link == SimulatedChip::Link::kTcp) {
    argv.insert(argv.end(), {"--tcp", "127.0.0.1:0"});
  } else {
    argv.insert(argv.end(), {"--pty", pty_link});
  }
  return start_program({.argv = argv, .cwd = dir.path()});
}

}  // namespace

SimulatedChip::SimulatedChip(const TempDir& dir, std::string_view flash, Link link,
                             const std::string& pty_link)
    : dir_(dir), process_(start_simulator(dir, flash, link, pty_link)) {
  std::string out;
  // Waits for the whole ready line, newline included, so a half-written port name is not taken.
  // While READY is absent the inner find gives npos and the outer one finds nothing. A child that
  // ends early stops the wait at once, and the check below then throws.
  bool ready = wait_until(
      [&] {
        out = process_.out_so_far();
        return out.find('\n', out.find(READY)) != std::string::npos ||
               !process_running(process_.pid());
      },
      30s);
  const std::size_t at = out.find(READY);
  if (!ready || at == std::string::npos) {
    throw std::runtime_error("the simulated chip did not come up: " + process_.err_so_far());
  }
  port_ = out.substr(at + READY.size(), out.find('\n', at) - at - READY.size());
}

void SimulatedChip::set_faults(const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // Written aside and renamed, so the simulator never reads half a file.
  dir_.write_file("faults.new", text);
  if (std::rename(dir_.at("faults.new").c_str(), dir_.at("faults").c_str()) != 0) {
    throw std::runtime_error("cannot replace " + dir_.at("faults"));
  }
}

std::string SimulatedChip::flash() const { return read_file(dir_.at("flash.bin")); }

std::vector<std::string> SimulatedChip::log() const {
  std::string text;
  try {
    text = read_file(dir_.at("chip.log"));
  } catch (const std::runtime_error&) {
    return {};  // nothing connected yet
  }
  return lines(text);
}

std::string SimulatedChip::trouble() const {
  std::string err = process_.err_so_far();
  if (!process_running(process_.pid())) err += "(the simulator has ended)";
  return err;
}

// For "abcd" against "abXY" the result is "2 bytes differ, first at 0x000002: 0x63 instead of
// 0x58". Sizes are compared first, so the loop can index both strings. The casts keep bytes from
// 0x80 up from being sign-extended when printed.
std::string flash_difference(const std::string& actual, const std::string& expected) {
  if (actual.size() != expected.size()) {
    return "the flash holds " + std::to_string(actual.size()) + " bytes, not " +
           std::to_string(expected.size());
  }
  std::size_t first = actual.size(), count = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      if (count++ == 0) first = i;
    }
  }
  if (count == 0) return "";
  char where[96];
  std::snprintf(where, sizeof where, "first at 0x%06zx: 0x%02x instead of 0x%02x", first,
                static_cast<unsigned char>(actual[first]),
                static_cast<unsigned char>(expected[first]));
  return std::to_string(count) + " bytes differ, " + where;
}

}  // namespace flash_migration::testing
