// The console program on Windows, run end to end under Wine as a technician would run it: its own
// copy in a fresh folder, the stand-in esptool.exe first on PATH, and the one port of the Wine
// prefix, the CP210x-like COM3 that tests/windows/register_com_port registers. The Linux tables
// (console_posix_test.cpp) stand in for the serial-port library; this one cannot. Each case checks
// standard output and error line by line (the C runtime ends lines with "\r\n" there), that every
// line ends as the console expects, the exit status and every tool call.
//
// In expected texts @APP@ stands for the folder that holds the program's copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "built_programs.h"
#include "console_expected.h"
#include "files.h"
#include "run_program.h"
#include "sandbox.h"

namespace flash_migration::testing {
namespace {

const std::string COM3 = "COM3";
const std::string kCom3Found = R"(Detected ports:
  - COM3 (Silicon Labs CP210x USB to UART Bridge (COM3))

Probing COM3 ...
Found ESP device on COM3

)";
const std::string kCom3ProbedInVain = R"(Detected ports:
  - COM3 (Silicon Labs CP210x USB to UART Bridge (COM3))

Probing COM3 ...
)";

const char* const kImages[] = {"bootloader", "partitions", "boot_app0", "firmware"};
const char* const kOffsets[] = {"0x1000", "0x8000", "0xE000", "0x10000"};
using Files = std::vector<std::string>;
const Files kDefaultFiles = {"bootloader.bin", "partitions.bin", "boot_app0.bin", "firmware.bin"};

std::string summary(const Files& files) {
  std::string out = "Target: Velmora Legacy to Dravon Migration Tool\nUsing port: COM3\nImages:\n";
  for (int i = 0; i < 4; ++i)
    out += "  - " + std::string(kImages[i]) + " @ " + kOffsets[i] + ": @APP@\\" + files[i] + "\n";
  return out + "\n";
}

// What the program and the stand-in print for one write or verification.
std::string write_out(int image, const std::string& baud, const Files& files) {
  return "Flashing " + std::string(kImages[image]) + " @ " + kOffsets[image] + " with baud " +
         baud + " ...\nesptool-standin: --port COM3 --baud " + baud + " write_flash -z " +
         kOffsets[image] + " @APP@\\" + files[image] + "\n";
}
std::string verify_out(int image, const Files& files) {
  return "Verifying " + std::string(kImages[image]) + " @ " + kOffsets[image] +
         " ...\nesptool-standin: --port COM3 --baud 115200 verify_flash " + kOffsets[image] +
         " @APP@\\" + files[image] + "\n";
}
const std::string kErase921600Out =
    "Erasing full flash @ 921600 baud ...\nesptool-standin: --port COM3 --baud 921600 "
    "erase_flash\n";

std::string full_run_out(const Files& files) {
  std::string out = kCom3Found + kBanner + summary(files) + kErase921600Out;
  for (int i = 0; i < 4; ++i) out += write_out(i, "921600", files);
  for (int i = 0; i < 4; ++i) out += verify_out(i, files);
  return out + kClosing;
}
std::vector<ExpectedCall> full_run_calls(const Files& files) {
  std::vector<ExpectedCall> calls = {probe(COM3), erase(COM3, "921600")};
  for (int i = 0; i < 4; ++i) calls.push_back(write(COM3, "921600", kOffsets[i], files[i]));
  for (int i = 0; i < 4; ++i) calls.push_back(verify(COM3, kOffsets[i], files[i]));
  return calls;
}

const std::string kUmlautFirmware = "firmware f\xC3\xBCr Dravon.bin";
const Files kUmlautFiles = {"bootloader.bin", "partitions.bin", "boot_app0.bin", kUmlautFirmware};
// Greek and CJK letters: no ANSI code page holds both.
const std::string kGreekCjkBootloader = "\xCE\xA9mega \xE5\xBC\x95\xE5\xAF\xBC.bin";
const Files kGreekCjkFiles = {kGreekCjkBootloader, "partitions.bin", "boot_app0.bin",
                              "firmware.bin"};

struct ConsoleCase {
  const char* name;
  std::string app_dir = "app";
  std::string settings = {};  // empty: no settings file
  Files files = kDefaultFiles;
  std::vector<std::string> script = {};
  bool tool_on_path = true;
  int status = 0;
  std::string out = {};
  std::string err = {};
  std::vector<ExpectedCall> calls = {};
  int pauses = 0;  // 0.4 s each, so the run takes at least this long
};

const ConsoleCase kCases[] = {
    {
        .name = "FullSuccessfulRunOnCom3",
        .out = full_run_out(kDefaultFiles),
        .calls = full_run_calls(kDefaultFiles),
    },
    {
        .name = "WriteFailsAtEveryRate",
        // probe, erase, bootloader succeed; partitions fails at all four rates
        .script = {"0", "0", "0", "1", "3", "2", "1"},
        .status = 1,
        .out = kCom3Found + kBanner + summary(kDefaultFiles) + kErase921600Out +
               write_out(0, "921600", kDefaultFiles) + write_out(1, "921600", kDefaultFiles) +
               write_out(1, "460800", kDefaultFiles) + write_out(1, "230400", kDefaultFiles) +
               write_out(1, "115200", kDefaultFiles),
        .err = "esptool-standin: exit 1\nesptool-standin: exit 3\nesptool-standin: exit 2\n"
               "esptool-standin: exit 1\n\nERROR: Flashing failed for partitions at 0x8000.\n\n",
        .calls = {probe(COM3), erase(COM3, "921600"),
                  write(COM3, "921600", "0x1000", "bootloader.bin"),
                  write(COM3, "921600", "0x8000", "partitions.bin"),
                  write(COM3, "460800", "0x8000", "partitions.bin"),
                  write(COM3, "230400", "0x8000", "partitions.bin"),
                  write(COM3, "115200", "0x8000", "partitions.bin")},
        .pauses = 4,
    },
    {
        .name = "FailedVerificationStopsAtOnce",
        .script = {"0", "0", "0", "0", "0", "0", "0", "1"},
        .status = 1,
        .out = kCom3Found + kBanner + summary(kDefaultFiles) + kErase921600Out +
               write_out(0, "921600", kDefaultFiles) + write_out(1, "921600", kDefaultFiles) +
               write_out(2, "921600", kDefaultFiles) + write_out(3, "921600", kDefaultFiles) +
               verify_out(0, kDefaultFiles) + verify_out(1, kDefaultFiles),
        .err = "esptool-standin: exit 1\n\nERROR: Verification failed for partitions.\n\n",
        .calls = std::vector<ExpectedCall>{probe(COM3), erase(COM3, "921600"),
                                           write(COM3, "921600", "0x1000", "bootloader.bin"),
                                           write(COM3, "921600", "0x8000", "partitions.bin"),
                                           write(COM3, "921600", "0xE000", "boot_app0.bin"),
                                           write(COM3, "921600", "0x10000", "firmware.bin"),
                                           verify(COM3, "0x1000", "bootloader.bin"),
                                           verify(COM3, "0x8000", "partitions.bin")},
    },
    {
        .name = "NoEsptoolOnPath",
        .tool_on_path = false,
        .status = 1,
        .out = kCom3ProbedInVain,
        .err = cannot_start("not found on PATH") + kNoDeviceErr,
    },
    {
        // A folder and an image name that the ANSI code page holds, but not as UTF-8 bytes.
        .name = "FolderWithSpacesAndUmlautAndARenamedImage",
        .app_dir = "dir with spaces \xC3\xBC",
        .settings = "{\"images\": {\"firmware\": \"" + kUmlautFirmware + "\"}}",
        .files = kUmlautFiles,
        .out = full_run_out(kUmlautFiles),
        .calls = full_run_calls(kUmlautFiles),
    },
    {
        .name = "NamesNoAnsiCodePageHolds",
        .app_dir = "\xCE\xB1\xCE\xB2\xCE\xB3 \xE6\x97\xA5\xE6\x9C\xAC",
        .settings = "{\"images\": {\"bootloader\": \"" + kGreekCjkBootloader + "\"}}",
        .files = kGreekCjkFiles,
        .out = full_run_out(kGreekCjkFiles),
        .calls = full_run_calls(kGreekCjkFiles),
    },
};

// Every line ends as a Windows console expects, "\r\n", and none with a carriage return more.
bool lines_end_in_crlf(const std::string& text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r' || (at >= 2 && text[at - 2] == '\r')) return false;
  }
  return std::count(text.begin(), text.end(), '\r') == std::count(text.begin(), text.end(), '\n');
}

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleRunWin32 : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleRunWin32, OutputStatusAndToolCalls) {
  const ConsoleCase& c = GetParam();
  Sandbox box(c.app_dir);
  const std::string program = box.install_program(console_program());
  if (!c.settings.empty()) box.dir().write_file(c.app_dir + "\\migration_version.json", c.settings);
  for (const std::string& file : c.files)
    box.dir().write_file(c.app_dir + "\\" + file, "image " + file + "\n");
  box.set_script(c.script);

  RunOptions options;
  options.argv = {program};
  options.cwd = box.app_dir();
  options.env = box.environment();
  // Something to read on our standard input: the tool must still get the null device.
  options.stdin_text = "y\n";
  if (!c.tool_on_path) options.env.push_back({"PATH", box.dir().make_dir("empty")});

  const RunResult r = run_program(options);

  EXPECT_EQ(lines(r.out), lines(replace_all(c.out, "@APP@", box.app_dir())));
  EXPECT_EQ(lines(r.err), lines(c.err));
  EXPECT_TRUE(lines_end_in_crlf(r.out)) << ::testing::PrintToString(r.out);
  EXPECT_TRUE(lines_end_in_crlf(r.err)) << ::testing::PrintToString(r.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_GE(r.elapsed, 0.4 * c.pauses);
  expect_tool_calls(box.tool_calls(), c.calls, box.app_dir(), options.cwd);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleRunWin32, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace flash_migration::testing
