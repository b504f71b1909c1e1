// The console package for Windows, made by the vendors' own packaging rule with a stand-in
// esptool.exe, run whole in the Wine prefix where register_com_port has put a CP210x-like COM3:
// the program finds the port, and every step starts the package's own esptool.exe with the
// package's own images.
#include <windows.h>  // first: the other Windows headers build on it

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_log.h"
#include "win32_handles.h"
#include "win32_text.h"
#include "windows_command_line.h"
#include "windows_test_support.h"

namespace {

using windows_test::lines;
using windows_test::list_tree;
using windows_test::read_file;
using windows_test::TempFolder;
using windows_test::write_file;

std::wstring wide(const std::string& text) { return flash_migration::utf8_to_wide(text).value(); }

TEST(PackagedConsoleWin32, MigratesTheControllerOnCom3WithTheBundledTool) {
  const TempFolder home("fm-technician");
  const TempFolder tmp("fm-tmp");
  const TempFolder streams("fm-streams");
  // Quiet: the package's own esptool.exe is the stand-in, whose lines would only be in the way.
  const std::string package = home.at("flash_migration.exe");
  write_file(package, read_file(PACKAGED_CONSOLE));
  const std::string log = streams.at("esptool.log");
  SetEnvironmentVariableW(L"ESPTOOL_STANDIN_LOG", wide(log).c_str());
  SetEnvironmentVariableW(L"ESPTOOL_STANDIN_QUIET", L"1");
  SetEnvironmentVariableW(L"TMP", wide(tmp.path()).c_str());

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::string& path) {
    return flash_migration::Handle(CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                               &inheritable, CREATE_NEW, 0, nullptr));
  };
  flash_migration::Handle input(flash_migration::open_null_device(GENERIC_READ));
  flash_migration::Handle output = open(streams.at("out"));
  flash_migration::Handle error = open(streams.at("err"));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();
  std::wstring command_line = flash_migration::windows_command_line({wide(package)});
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(wide(package).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &child));
  const flash_migration::Handle process(child.hProcess);
  const flash_migration::Handle thread(child.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 99;
  GetExitCodeProcess(process.get(), &status);
  output.reset();
  error.reset();

  EXPECT_EQ(status, 0u) << read_file(streams.at("err"));
  const std::vector<std::string> out = lines(read_file(streams.at("out")));
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], "Detected ports:");
  EXPECT_EQ(out[1], "  - COM3 (Silicon Labs CP210x USB to UART Bridge (COM3))");
  EXPECT_NE(std::find(out.begin(), out.end(), "Migration flash completed successfully."),
            out.end());

  // Each call of the tool, its own bundled copy, with the images as the package unpacked them.
  const std::vector<test_support::ToolCall> calls = test_support::read_tool_log(log);
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--chip", "auto", "--port", "COM3", "--baud",
                                                     "115200", "flash-id"}));
  EXPECT_EQ(calls[1].args,
            (std::vector<std::string>{"--port", "COM3", "--baud", "921600", "erase_flash"}));
  const std::string unpacked = tmp.path() + "\\flash_migration-";
  for (const test_support::ToolCall& call : calls) {
    SCOPED_TRACE(::testing::PrintToString(call));
    EXPECT_EQ(call.exe_dir.rfind(unpacked, 0), 0u);
    EXPECT_EQ(call.argv0, call.exe_dir + "\\esptool");
    EXPECT_TRUE(call.exe_dir_owned);
    EXPECT_EQ(call.stdin_kind, "null");
  }
  ASSERT_EQ(calls[2].args.size(), 8u);
  EXPECT_EQ(calls[2].args[7], calls[2].exe_dir + "\\bootloader.bin");
  EXPECT_EQ(calls[9].args,
            (std::vector<std::string>{"--port", "COM3", "--baud", "115200", "verify_flash",
                                      "0x10000", calls[9].exe_dir + "\\firmware.bin"}));
  // The unpack directory went with the run.
  EXPECT_EQ(list_tree(tmp.path()), std::vector<std::string>{});
}

}  // namespace
