#include "tool_log.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "utf8_path.h"

namespace flash_migration::testing {

std::vector<ToolCall> read_tool_log(const std::string& path) {
  std::vector<ToolCall> calls;
  std::ifstream in(flash_migration::from_utf8(path));
  if (!in) return calls;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Bad syntax, a missing field and a field of the wrong type all throw types derived from
    // json::exception, so one handler covers them. An empty line counts as bad syntax.
    try {
      const nlohmann::ordered_json rec = nlohmann::ordered_json::parse(line);
      ToolCall call;
      call.args = rec.at("args").get<std::vector<std::string>>();
      call.argv0 = rec.at("argv0").get<std::string>();
      call.exe_dir = rec.at("exe_dir").get<std::string>();
      call.exe_dir_mode = rec.at("exe_dir_mode").get<std::string>();
      call.exe_dir_owned = rec.at("exe_dir_owned").get<bool>();
      call.stdin_kind = rec.at("stdin").get<std::string>();
      call.stdout_kind = rec.at("stdout").get<std::string>();
      call.stderr_kind = rec.at("stderr").get<std::string>();
      call.cwd = rec.at("cwd").get<std::string>();
      call.signals_blocked = rec.at("signals_blocked").get<std::string>();
      call.variable_own = rec.at("variable_own").get<int>();
      call.variable_parent = rec.at("variable_parent").get<int>();
      calls.push_back(std::move(call));
    } catch (const nlohmann::json::exception& e) {
      // Lines count from 1, so a bad third line is reported as the path followed by ":3:".
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a call record (" +
                               e.what() + "): " + line);
    }
  }
  return calls;
}

// The two variable counts are not printed.
std::ostream& operator<<(std::ostream& os, const ToolCall& call) {
  os << "{args:";
  for (const std::string& a : call.args) os << " [" << a << "]";
  return os << ", argv0: " << call.argv0 << ", stdin: " << call.stdin_kind
            << ", stdout: " << call.stdout_kind << ", stderr: " << call.stderr_kind
            << ", cwd: " << call.cwd << ", blocked: " << call.signals_blocked
            << ", exe_dir: " << call.exe_dir << " (" << call.exe_dir_mode
            << (call.exe_dir_owned ? ", ours" : ", not ours") << ")}";
}

pid_t read_tool_pid(const std::string& path) {
  std::ifstream in(flash_migration::from_utf8(path));
  pid_t pid = 0;
  in >> pid;
  // The stream fails on a missing or empty file and on text that is not a number, and each gives
  // 0.
  return in ? pid : 0;
}

std::vector<std::string> read_tool_signals(const std::string& pidfile) {
  std::vector<std::string> signals;
  std::ifstream in(flash_migration::from_utf8(pidfile + ".signals"));
  // Lines stay text: a file with 15 and 2 on two lines gives "15" and "2".
  for (std::string line; std::getline(in, line);) signals.push_back(line);
  return signals;
}

}  // namespace flash_migration::testing
