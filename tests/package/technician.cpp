/*
 * Prepares a box where an installed package starts from an unrelated folder with a chosen TMPDIR,
 * and works out from the logged calls where its tool ran. wait_for_tool gives 0 on a timeout,
 * which end_tool ignores.
 */
#include "technician.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include <filesystem>

#include "test_package.h"

namespace fs = std::filesystem;

namespace package_test {

Technician::Technician(const std::string& package, const std::string& tmpdir) {
  box_.set_ports(kBridgePort);
  tmp_ = tmpdir.empty() ? box_.dir().make_dir("tmp") : tmpdir;
  package_ = box_.install_program(package);
  elsewhere_ = box_.dir().make_dir("elsewhere");
  fs::remove(box_.bin_dir() + "/esptool");
  // This esptool logs nothing and exits 1, so a run that takes it instead of the packaged one
  // shows up as a failure.
  write_file(box_.bin_dir() + "/esptool", "#!/bin/sh\nexit 1\n", 0755);
}

test_support::RunOptions Technician::options() const {
  test_support::RunOptions o;
  o.argv = {package_};
  o.cwd = elsewhere_;
  o.env = box_.environment();
  o.env.push_back({"TMPDIR", tmp_});
  return o;
}

std::string unpack_dir_of(const std::vector<test_support::ToolCall>& calls) {
  if (calls.empty()) return "";
  for (const test_support::ToolCall& call : calls) {
    EXPECT_EQ(call.exe_dir, calls[0].exe_dir) << call;
    EXPECT_EQ(call.argv0, call.exe_dir + "/esptool") << call;
  }
  return calls[0].exe_dir;
}

pid_t wait_for_tool(const std::string& pidfile) {
  using namespace std::chrono_literals;
  bool written = test_support::wait_until([&] { return fs::exists(pidfile); }, 30s);
  EXPECT_TRUE(written) << pidfile;
  return written ? test_support::read_tool_pid(pidfile) : 0;
}

void end_tool(pid_t pid) {
  // kill() with pid 0 would hit the test's own process group. SIGKILL also ends a tool that holds
  // the stop signals blocked.
  if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace package_test
