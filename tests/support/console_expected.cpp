#include "console_expected.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace flash_migration::testing {
namespace {

// preferred_separator is a wchar_t on Windows, hence the cast to char.
std::string image(const std::string& file) {
  return "@APP@" + std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) +
         file;
}

}  // namespace

ExpectedCall probe(const std::string& port) {
  return {{"--chip", "auto", "--port", port, "--baud", "115200", "flash-id"}, true};
}
ExpectedCall erase(const std::string& port, const std::string& baud) {
  return {{"--port", port, "--baud", baud, "erase_flash"}, false};
}
ExpectedCall write(const std::string& port, const std::string& baud, const std::string& offset,
                   const std::string& file) {
  return {{"--port", port, "--baud", baud, "write_flash", "-z", offset, image(file)}, false};
}
// Takes no baud rate, unlike erase and write: verifying is expected at 115200 whatever rate the
// flashing used.
ExpectedCall verify(const std::string& port, const std::string& offset, const std::string& file) {
  return {{"--port", port, "--baud", "115200", "verify_flash", offset, image(file)}, false};
}

std::vector<ExpectedCall> operator+(std::vector<ExpectedCall> a,
                                    const std::vector<ExpectedCall>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string cannot_start(const std::string& reason) {
  return "esptool could not be started: " + reason +
         ".\nInstall esptool 5.0 or later so that the command esptool is on PATH, for example "
         "with: pipx install \"esptool>=5\"\n";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` cannot loop: "a"
  // to "aa" turns "a" into "aa" and stops.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void expect_tool_calls(const std::vector<ToolCall>& calls,
                       const std::vector<ExpectedCall>& expected, const std::string& app_dir,
                       const std::string& cwd) {
  // Fatal, because the loop indexes both vectors by the same i; it leaves only this function, and
  // the calling test goes on.
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("tool call " + std::to_string(i) + ": " + ::testing::PrintToString(calls[i]));
    std::vector<std::string> args = expected[i].args;
    for (std::string& a : args) a = replace_all(a, "@APP@", app_dir);
    EXPECT_EQ(calls[i].args, args);
    // Found through PATH by its bare name, not by a path of our own making.
    EXPECT_EQ(calls[i].argv0, "esptool");
    EXPECT_EQ(calls[i].stdin_kind, "null");
    const char* out_kind = expected[i].silent ? "null" : "file";
    EXPECT_EQ(calls[i].stdout_kind, out_kind);
    EXPECT_EQ(calls[i].stderr_kind, out_kind);
    EXPECT_EQ(calls[i].cwd, cwd);
  }
}

}  // namespace flash_migration::testing
