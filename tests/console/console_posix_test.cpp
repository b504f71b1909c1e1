// The console program, run end to end as a user would run it: its own copy in a fresh directory,
// the stand-in esptool first on PATH and the stand-in serial-port library in place of the real
// one. Every case checks the exact standard output (our lines interleaved with the tool's, which
// proves their order), the exact standard error, the exit status and every tool call.
//
// In expected texts @APP@ stands for the directory that holds the program's copy. The Windows twin
// is console_win32_test.cpp.
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "built_programs.h"
#include "console_expected.h"
#include "files.h"
#include "run_program.h"
#include "sandbox.h"
#include "tool_log.h"

namespace flash_migration::testing {
namespace {

namespace fs = std::filesystem;

// ---- Expected tool calls, as the tool contract lists them (console_expected.h) ----

const std::string USB0 = "/dev/ttyUSB0";

// The four default images, each written at once at `baud`.
std::vector<ExpectedCall> writes_at(const std::string& baud) {
  return {
      write(USB0, baud, "0x1000", "bootloader.bin"),
      write(USB0, baud, "0x8000", "partitions.bin"),
      write(USB0, baud, "0xE000", "boot_app0.bin"),
      write(USB0, baud, "0x10000", "firmware.bin"),
  };
}
const std::vector<ExpectedCall> kWritesAt921600 = writes_at("921600");
const std::vector<ExpectedCall> kVerifies = {
    verify(USB0, "0x1000", "bootloader.bin"),
    verify(USB0, "0x8000", "partitions.bin"),
    verify(USB0, "0xE000", "boot_app0.bin"),
    verify(USB0, "0x10000", "firmware.bin"),
};
const std::vector<ExpectedCall> kFullRunCalls =
    std::vector<ExpectedCall>{probe(USB0), erase(USB0, "921600")} + kWritesAt921600 + kVerifies;

// ---- Expected texts ----

// A serial console and a CP210x bridge: the bridge is listed second but probed first.
const char* const kTwoPorts =
    "/dev/ttyS0\tttyS0\n/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n";
const std::string kTwoPortsListed = R"(Detected ports:
  - /dev/ttyS0 (ttyS0)
  - /dev/ttyUSB0 (CP2102 USB to UART Bridge Controller)
)";
const std::string kFoundUsb0 = kTwoPortsListed + R"(
Probing /dev/ttyUSB0 ...
Found ESP device on /dev/ttyUSB0

)";

const std::string kDefaultSummary = R"(Target: Velmora Legacy to Dravon Migration Tool
Using port: /dev/ttyUSB0
Images:
  - bootloader @ 0x1000: @APP@/bootloader.bin
  - partitions @ 0x8000: @APP@/partitions.bin
  - boot_app0 @ 0xE000: @APP@/boot_app0.bin
  - firmware @ 0x10000: @APP@/firmware.bin

)";

// What the program and the stand-in print for writes_at(baud).
std::string writes_out(const std::string& baud) {
  std::string out;
  for (const auto& [name, offset] : {std::pair{"bootloader", "0x1000"},
                                     {"partitions", "0x8000"},
                                     {"boot_app0", "0xE000"},
                                     {"firmware", "0x10000"}}) {
    const std::string image = std::string(name) + ".bin";
    out += "Flashing " + std::string(name) + " @ " + offset + " with baud " + baud + " ...\n";
    out += "esptool-standin: --port /dev/ttyUSB0 --baud " + baud + " write_flash -z " + offset +
           " @APP@/" + image + "\n";
  }
  return out;
}
const std::string kWritesAt921600Out = writes_out("921600");

const std::string kVerifiesOut = R"(Verifying bootloader @ 0x1000 ...
esptool-standin: --port /dev/ttyUSB0 --baud 115200 verify_flash 0x1000 @APP@/bootloader.bin
Verifying partitions @ 0x8000 ...
esptool-standin: --port /dev/ttyUSB0 --baud 115200 verify_flash 0x8000 @APP@/partitions.bin
Verifying boot_app0 @ 0xE000 ...
esptool-standin: --port /dev/ttyUSB0 --baud 115200 verify_flash 0xE000 @APP@/boot_app0.bin
Verifying firmware @ 0x10000 ...
esptool-standin: --port /dev/ttyUSB0 --baud 115200 verify_flash 0x10000 @APP@/firmware.bin
)";

const std::string kFullRunOut = kFoundUsb0 + kBanner + kDefaultSummary +
                                R"(Erasing full flash @ 921600 baud ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 erase_flash
)" + kWritesAt921600Out + kVerifiesOut +
                                kClosing;

// ---- The cases ----

enum class Tool { kStandin, kNotOnPath, kNotExecutable, kNotAProgram, kDirectory };
enum class Start {
  kInAppDir,        // working directory = the program's own directory
  kElsewhere,       // from another directory that holds decoy settings and images
  kThroughSymlink,  // by a link in another directory, which must not count as the app directory
  kByAParentIgnoringChildren,  // by one that ignores SIGCHLD, which the program inherits
};

struct ConsoleCase {
  const char* name;
  const char* app_dir = "app";
  const char* ports = kTwoPorts;  // nullptr: no fixture file at all
  const char* settings = nullptr;
  std::vector<std::string> images = {"bootloader.bin", "partitions.bin", "boot_app0.bin",
                                     "firmware.bin"};
  std::vector<std::string> script = {};
  Tool tool = Tool::kStandin;
  Start start = Start::kInAppDir;
  int status = 0;
  std::string out = {};
  std::string err = {};
  std::vector<ExpectedCall> calls = {};
  int pauses = 0;  // 0.4 s each, so the run takes at least this long
};

const ConsoleCase kCases[] = {
    {
        .name = "FullSuccessfulRun",
        .status = 0,
        .out = kFullRunOut,
        .err = "",
        .calls = kFullRunCalls,
    },
    {
        .name = "LowerBaudAfterFailuresAndEachImageStartsAgain",
        // probe; erase 921600, 460800, 230400; bootloader 921600, 460800; then all succeed
        .script = {"0", "1", "1", "0", "2", "0"},
        .status = 0,
        .out = kFoundUsb0 + kBanner + kDefaultSummary + R"(Erasing full flash @ 921600 baud ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 erase_flash
Erasing full flash @ 460800 baud ...
esptool-standin: --port /dev/ttyUSB0 --baud 460800 erase_flash
Erasing full flash @ 230400 baud ...
esptool-standin: --port /dev/ttyUSB0 --baud 230400 erase_flash
Flashing bootloader @ 0x1000 with baud 921600 ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 write_flash -z 0x1000 @APP@/bootloader.bin
Flashing bootloader @ 0x1000 with baud 460800 ...
esptool-standin: --port /dev/ttyUSB0 --baud 460800 write_flash -z 0x1000 @APP@/bootloader.bin
Flashing partitions @ 0x8000 with baud 921600 ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 write_flash -z 0x8000 @APP@/partitions.bin
Flashing boot_app0 @ 0xE000 with baud 921600 ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 write_flash -z 0xE000 @APP@/boot_app0.bin
Flashing firmware @ 0x10000 with baud 921600 ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 write_flash -z 0x10000 @APP@/firmware.bin
)" + kVerifiesOut +
               kClosing,
        .err = "esptool-standin: exit 1\nesptool-standin: exit 1\nesptool-standin: exit 2\n",
        .calls = std::vector<ExpectedCall>{probe(USB0), erase(USB0, "921600"),
                                           erase(USB0, "460800"), erase(USB0, "230400"),
                                           write(USB0, "921600", "0x1000", "bootloader.bin"),
                                           write(USB0, "460800", "0x1000", "bootloader.bin"),
                                           write(USB0, "921600", "0x8000", "partitions.bin"),
                                           write(USB0, "921600", "0xE000", "boot_app0.bin"),
                                           write(USB0, "921600", "0x10000", "firmware.bin")} +
                 kVerifies,
        .pauses = 3,
    },
    {
        .name = "WriteFailsAtEveryRate",
        // probe, erase, bootloader succeed; partitions fails four ways, one of them a kill
        .script = {"0", "0", "0", "1", "signal 9", "2", "1"},
        .status = 1,
        .out = kFoundUsb0 + kBanner + kDefaultSummary + R"(Erasing full flash @ 921600 baud ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 erase_flash
Flashing bootloader @ 0x1000 with baud 921600 ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 write_flash -z 0x1000 @APP@/bootloader.bin
Flashing partitions @ 0x8000 with baud 921600 ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 write_flash -z 0x8000 @APP@/partitions.bin
Flashing partitions @ 0x8000 with baud 460800 ...
esptool-standin: --port /dev/ttyUSB0 --baud 460800 write_flash -z 0x8000 @APP@/partitions.bin
Flashing partitions @ 0x8000 with baud 230400 ...
esptool-standin: --port /dev/ttyUSB0 --baud 230400 write_flash -z 0x8000 @APP@/partitions.bin
Flashing partitions @ 0x8000 with baud 115200 ...
esptool-standin: --port /dev/ttyUSB0 --baud 115200 write_flash -z 0x8000 @APP@/partitions.bin
)",
        .err = "esptool-standin: exit 1\nesptool-standin: exit 2\nesptool-standin: exit 1\n"
               "\nERROR: Flashing failed for partitions at 0x8000.\n\n",
        .calls = {probe(USB0), erase(USB0, "921600"),
                  write(USB0, "921600", "0x1000", "bootloader.bin"),
                  write(USB0, "921600", "0x8000", "partitions.bin"),
                  write(USB0, "460800", "0x8000", "partitions.bin"),
                  write(USB0, "230400", "0x8000", "partitions.bin"),
                  write(USB0, "115200", "0x8000", "partitions.bin")},
        .pauses = 4,
    },
    {
        .name = "FailedVerificationStopsAtOnce",
        .script = {"0", "0", "0", "0", "0", "0", "0", "1"},
        .status = 1,
        .out = kFoundUsb0 + kBanner + kDefaultSummary + R"(Erasing full flash @ 921600 baud ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 erase_flash
)" + kWritesAt921600Out +
               R"(Verifying bootloader @ 0x1000 ...
esptool-standin: --port /dev/ttyUSB0 --baud 115200 verify_flash 0x1000 @APP@/bootloader.bin
Verifying partitions @ 0x8000 ...
esptool-standin: --port /dev/ttyUSB0 --baud 115200 verify_flash 0x8000 @APP@/partitions.bin
)",
        .err = "esptool-standin: exit 1\n\nERROR: Verification failed for partitions.\n\n",
        .calls = std::vector<ExpectedCall>{probe(USB0), erase(USB0, "921600")} + kWritesAt921600 +
                 std::vector<ExpectedCall>{verify(USB0, "0x1000", "bootloader.bin"),
                                           verify(USB0, "0x8000", "partitions.bin")},
    },
    // An empty listing: nothing on USB shows a serial port. (An enumerator that is not there
    // tells nothing of the ports.)
    {.name = "NoPorts",
     .ports = "",
     .status = 1,
     .out = "",
     .err = kNoPortsErr + kNoUsbSerialPortErr,
     .calls = {}},
    {.name = "NoPortFixture",
     .ports = nullptr,
     .status = 1,
     .out = "",
     .err = kNoPortsErr + kNoUsbSerialPortErr},
    {.name = "EnumeratorUnsupported",
     .ports = "!unsupported\n",
     .status = 1,
     .out = "",
     .err = kNoPortsErr},
    {
        .name = "NoPortAnswersAndTheMissingImagesGoUnmentioned",
        // Listed A B C D E; B, D and E carry a bridge token (E's spans the joining space).
        .ports = "/dev/ttyS4\tttyS4\n"
                 "/dev/ttyACM0\tSilicon Labs CP2102N USB to UART Bridge\n"
                 "/dev/ttyS5\n"
                 "/dev/cu.SLAB_USBtoUART\t\n"
                 "/dev/my-usb\tto UART\n",
        .images = {},
        .script = {"1", "2", "signal 9", "1", "1"},
        .status = 1,
        .out = R"(Detected ports:
  - /dev/ttyS4 (ttyS4)
  - /dev/ttyACM0 (Silicon Labs CP2102N USB to UART Bridge)
  - /dev/ttyS5 ()
  - /dev/cu.SLAB_USBtoUART ()
  - /dev/my-usb (to UART)

Probing /dev/ttyACM0 ...

Probing /dev/cu.SLAB_USBtoUART ...

Probing /dev/my-usb ...

Probing /dev/ttyS4 ...

Probing /dev/ttyS5 ...
)",
        .err = kNoDeviceErr,
        .calls = {probe("/dev/ttyACM0"), probe("/dev/cu.SLAB_USBtoUART"), probe("/dev/my-usb"),
                  probe("/dev/ttyS4"), probe("/dev/ttyS5")},
    },
    // However the tool fails to start, every probe gets status 2 and the run names no device;
    // the reason is said once, before that.
    {.name = "ToolMissingFromPath",
     .tool = Tool::kNotOnPath,
     .status = 1,
     .out = kTwoPortsListed + "\nProbing /dev/ttyUSB0 ...\n\nProbing /dev/ttyS0 ...\n",
     .err = cannot_start("not found on PATH") + kNoDeviceErr},
    {.name = "ToolNotExecutable",
     .tool = Tool::kNotExecutable,
     .status = 1,
     .out = kTwoPortsListed + "\nProbing /dev/ttyUSB0 ...\n\nProbing /dev/ttyS0 ...\n",
     .err = cannot_start("Permission denied") + kNoDeviceErr},
    {.name = "ToolNotAProgram",
     .tool = Tool::kNotAProgram,
     .status = 1,
     .out = kTwoPortsListed + "\nProbing /dev/ttyUSB0 ...\n\nProbing /dev/ttyS0 ...\n",
     .err = cannot_start("Exec format error") + kNoDeviceErr},
    {.name = "ToolIsADirectory",
     .tool = Tool::kDirectory,
     .status = 1,
     .out = kTwoPortsListed + "\nProbing /dev/ttyUSB0 ...\n\nProbing /dev/ttyS0 ...\n",
     .err = cannot_start("Permission denied") + kNoDeviceErr},
    {
        .name = "MissingImage",
        .images = {"bootloader.bin", "partitions.bin", "boot_app0.bin"},
        .status = 1,
        .out = kFoundUsb0,
        .err = "\nERROR: Missing required migration image: firmware.bin\n\n",
        .calls = {probe(USB0)},
    },
    {
        .name = "SettingsChangeNamesRatesAndFlags",
        .settings = R"({"name": "Field Unit", "version": 7, "baud_try": [460800, "115200"],
                        "erase_first": "", "verify_after_flash": 0,
                        "images": {"firmware": "fw/dravon app.bin", "extra": "notes.txt",
                                   "bootloader": "boot-v2.bin"}})",
        .images = {"boot-v2.bin", "partitions.bin", "boot_app0.bin", "fw/dravon app.bin",
                   "notes.txt"},
        // the bridge does not answer, the serial console does; bootloader fails once
        .script = {"1", "0", "1", "0"},
        .status = 0,
        .out = kTwoPortsListed + R"(
Probing /dev/ttyUSB0 ...

Probing /dev/ttyS0 ...
Found ESP device on /dev/ttyS0

)" + kBanner + R"(Target: Field Unit 7
Using port: /dev/ttyS0
Images:
  - bootloader @ 0x1000: @APP@/boot-v2.bin
  - partitions @ 0x8000: @APP@/partitions.bin
  - boot_app0 @ 0xE000: @APP@/boot_app0.bin
  - firmware @ 0x10000: @APP@/fw/dravon app.bin

Flashing bootloader @ 0x1000 with baud 460800 ...
esptool-standin: --port /dev/ttyS0 --baud 460800 write_flash -z 0x1000 @APP@/boot-v2.bin
Flashing bootloader @ 0x1000 with baud 115200 ...
esptool-standin: --port /dev/ttyS0 --baud 115200 write_flash -z 0x1000 @APP@/boot-v2.bin
Flashing partitions @ 0x8000 with baud 460800 ...
esptool-standin: --port /dev/ttyS0 --baud 460800 write_flash -z 0x8000 @APP@/partitions.bin
Flashing boot_app0 @ 0xE000 with baud 460800 ...
esptool-standin: --port /dev/ttyS0 --baud 460800 write_flash -z 0xE000 @APP@/boot_app0.bin
Flashing firmware @ 0x10000 with baud 460800 ...
esptool-standin: --port /dev/ttyS0 --baud 460800 write_flash -z 0x10000 @APP@/fw/dravon app.bin
)" + kClosing,
        .err = "esptool-standin: exit 1\n",
        .calls = {probe(USB0), probe("/dev/ttyS0"),
                  write("/dev/ttyS0", "460800", "0x1000", "boot-v2.bin"),
                  write("/dev/ttyS0", "115200", "0x1000", "boot-v2.bin"),
                  write("/dev/ttyS0", "460800", "0x8000", "partitions.bin"),
                  write("/dev/ttyS0", "460800", "0xE000", "boot_app0.bin"),
                  write("/dev/ttyS0", "460800", "0x10000", "fw/dravon app.bin")},
        .pauses = 1,
    },
    {
        .name = "SettingsAddImageWhoseFileIsMissing",
        .settings = R"({"images": {"extra": "notes.txt"}})",
        .status = 1,
        .out = kFoundUsb0,
        .err = "\nERROR: Missing required migration image: notes.txt\n\n",
        .calls = {probe(USB0)},
    },
    {
        // A trailing no-break space goes with the rest of the white space.
        .name = "SettingsWithNoRatesFailTheErase",
        .settings = "{\"name\": \"Bench Unit \xC2\xA0\", \"version\": \"\", \"baud_try\": []}",
        .status = 1,
        .out = kFoundUsb0 + kBanner + "Target: Bench Unit\n" +
               kDefaultSummary.substr(kDefaultSummary.find('\n') + 1),
        .err = "\nERROR: Full erase failed on all baud rates.\n\n",
        .calls = {probe(USB0)},
    },
    // A value that cannot serve stops the run where the run comes to it, with its own line.
    {
        .name = "SettingsRatesThatAreNoListStopTheRunAtTheErase",
        .settings = R"({"baud_try": 5})",
        .status = 1,
        .out = kFoundUsb0 + kBanner + kDefaultSummary,
        .err = "flash_migration: migration_version.json: baud_try must be a list of baud rates, "
               "not a number.\n",
        .calls = {probe(USB0)},
    },
    {
        .name = "SettingsImageNameThatIsNoTextStopsTheRunBeforeTheBanner",
        .settings = R"({"images": {"partitions": 7}})",
        .status = 1,
        .out = kFoundUsb0,
        .err = "flash_migration: migration_version.json: the file name of image partitions must "
               "be a text, not a number.\n",
        .calls = {probe(USB0)},
    },
    {
        .name = "FalseAsAStringStillErasesAndVerifyStaysAt115200",
        .settings = R"({"baud_try": ["230400"], "erase_first": "false"})",
        .status = 0,
        .out = kFoundUsb0 + kBanner + kDefaultSummary + R"(Erasing full flash @ 230400 baud ...
esptool-standin: --port /dev/ttyUSB0 --baud 230400 erase_flash
)" + writes_out("230400") +
               kVerifiesOut + kClosing,
        .err = "",
        .calls = std::vector<ExpectedCall>{probe(USB0), erase(USB0, "230400")} +
                 writes_at("230400") + kVerifies,
    },
    {
        .name = "ImagePathWithASpace",
        .app_dir = "flash tool dir",
        .status = 0,
        .out = kFullRunOut,
        .err = "",
        .calls = kFullRunCalls,
    },
    {
        .name = "StartedFromAnotherWorkingDirectory",
        .start = Start::kElsewhere,
        .status = 0,
        .out = kFullRunOut,
        .err = "",
        .calls = kFullRunCalls,
    },
    {
        .name = "ImagesAreNotTakenFromTheWorkingDirectory",
        .images = {"bootloader.bin", "partitions.bin", "boot_app0.bin"},
        .start = Start::kElsewhere,
        .status = 1,
        .out = kFoundUsb0,
        .err = "\nERROR: Missing required migration image: firmware.bin\n\n",
        .calls = {probe(USB0)},
    },
    {
        // Each tool's status still comes back: the system does not reap it away.
        .name = "StartedByAParentThatIgnoresItsChildren",
        .start = Start::kByAParentIgnoringChildren,
        .status = 0,
        .out = kFullRunOut,
        .err = "",
        .calls = kFullRunCalls,
    },
    {
        .name = "StartedThroughASymlinkElsewhere",
        .start = Start::kThroughSymlink,
        .status = 0,
        .out = kFullRunOut,
        .err = "",
        .calls = kFullRunCalls,
    },
};

// Settings and images that must be ignored because they are not next to the program.
void plant_decoys(const TempDir& dir, const std::string& where) {
  dir.write_file(where + "/migration_version.json",
                 R"({"name": "Decoy", "erase_first": false, "baud_try": [9600]})");
  for (std::string_view file : DEFAULT_IMAGE_FILES)
    dir.write_file(where + "/" + std::string(file), "decoy");
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleRun : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleRun, OutputStatusAndToolCalls) {
  const ConsoleCase& c = GetParam();
  ASSERT_FALSE(console_program().empty()) << "this build has no console program";
  Sandbox box(c.app_dir);
  const std::string program = box.install_program(console_program());
  if (c.ports != nullptr) box.set_ports(c.ports);
  if (c.settings != nullptr)
    box.dir().write_file(std::string(c.app_dir) + "/migration_version.json", c.settings);
  for (const std::string& image : c.images) {
    box.dir().write_file(std::string(c.app_dir) + "/" + image, "image " + image + "\n");
  }
  box.set_script(c.script);

  RunOptions options;
  options.argv = {program};
  options.cwd = box.app_dir();
  options.env = box.environment();
  // Something to read on our standard input, as a technician's keystrokes would be: the tool
  // must still get the null device.
  options.stdin_text = "y\n";
  switch (c.start) {
    case Start::kInAppDir:
      break;
    case Start::kElsewhere:
      plant_decoys(box.dir(), "elsewhere");
      options.cwd = box.dir().at("elsewhere");
      break;
    case Start::kThroughSymlink:
      plant_decoys(box.dir(), "links");
      fs::create_symlink(program, box.dir().at("links/flash_migration"));
      options.argv = {box.dir().at("links/flash_migration")};
      options.cwd = box.dir().at("links");
      break;
    case Start::kByAParentIgnoringChildren:
      options.argv.insert(options.argv.begin(), {"/usr/bin/env", "--ignore-signal=CHLD"});
      break;
  }
  switch (c.tool) {
    case Tool::kStandin:
      break;
    case Tool::kNotOnPath:
      options.env.push_back({"PATH", box.dir().make_dir("empty")});
      break;
    case Tool::kNotExecutable:
      box.dir().write_file("plain/esptool", "");
      options.env.push_back({"PATH", box.dir().at("plain")});
      break;
    case Tool::kNotAProgram:
      box.dir().write_file("text/esptool", "this is no program\n");
      fs::permissions(box.dir().at("text/esptool"), fs::perms::owner_all);
      options.env.push_back({"PATH", box.dir().at("text")});
      break;
    case Tool::kDirectory:
      box.dir().make_dir("folder/esptool");
      options.env.push_back({"PATH", box.dir().at("folder")});
      break;
  }

  RunResult r = run_program(options);

  EXPECT_EQ(r.out, replace_all(c.out, "@APP@", box.app_dir()));
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_GE(r.elapsed, 0.4 * c.pauses);

  expect_tool_calls(box.tool_calls(), c.calls, box.app_dir(), options.cwd);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Asked to stop: the running tool is stopped too, and waited for ----

struct StopCase {
  const char* name;
  std::vector<std::string> script;  // the calls before the one that is running when asked
  int signal;
  const char* said;       // its name in our line
  int times = 1;          // how often the program is sent the signal
  bool to_group = false;  // as Ctrl-C in a terminal, which reaches the tool directly as well
  int tool_status = 0;    // what the running tool exits with once it has stopped
  // Started with core dumps allowed, to show that a signal whose default action dumps a core
  // leaves none after a stop.
  bool cores_allowed = false;
  std::string out;
  std::string tool_err = {};  // the tool's own complaint, before our line
  std::vector<ExpectedCall> calls;
};

std::string stopped_line(const std::string& signal) {
  return "flash_migration: stopped by " + signal +
         " before the migration was complete; the controller must be migrated again from the "
         "start.\n";
}

const std::string kErasing921600Out = R"(Erasing full flash @ 921600 baud ...
esptool-standin: --port /dev/ttyUSB0 --baud 921600 erase_flash
)";

const StopCase kStopCases[] = {
    {
        .name = "CtrlCDuringTheProbe",
        .script = {},
        .signal = SIGINT,
        .said = "SIGINT",
        .to_group = true,
        .out = kTwoPortsListed + "\nProbing /dev/ttyUSB0 ...\n",
        .calls = {probe(USB0)},
    },
    {
        .name = "TerminatedDuringTheErase",
        .script = {"0"},
        .signal = SIGTERM,
        .said = "SIGTERM",
        .out = kFoundUsb0 + kBanner + kDefaultSummary + kErasing921600Out,
        .calls = {probe(USB0), erase(USB0, "921600")},
    },
    {
        // Ctrl-\ in a terminal, or a package passing SIGQUIT on: a stop like the others.
        .name = "QuitDuringTheErase",
        .script = {"0"},
        .signal = SIGQUIT,
        .said = "SIGQUIT",
        .cores_allowed = true,
        .out = kFoundUsb0 + kBanner + kDefaultSummary + kErasing921600Out,
        .calls = {probe(USB0), erase(USB0, "921600")},
    },
    {
        // Had the stop gone unnoticed, the failed write would be tried at the next rate.
        .name = "TerminatedTwiceDuringAWriteThatFails",
        .script = {"0", "0", "0"},
        .signal = SIGTERM,
        .said = "SIGTERM",
        .times = 2,
        .tool_status = 1,
        .out = kFoundUsb0 + kBanner + kDefaultSummary + kErasing921600Out +
               kWritesAt921600Out.substr(0, kWritesAt921600Out.find("Flashing boot_app0")),
        .tool_err = "esptool-standin: exit 1\n",
        .calls = {probe(USB0), erase(USB0, "921600"),
                  write(USB0, "921600", "0x1000", "bootloader.bin"),
                  write(USB0, "921600", "0x8000", "partitions.bin")},
    },
    {
        // Not "Verification failed": the tool failed because it was stopped.
        .name = "HungUpDuringAVerificationThatFails",
        .script = {"0", "0", "0", "0", "0", "0", "0"},
        .signal = SIGHUP,
        .said = "SIGHUP",
        .tool_status = 1,
        .out = kFoundUsb0 + kBanner + kDefaultSummary + kErasing921600Out + kWritesAt921600Out +
               kVerifiesOut.substr(0, kVerifiesOut.find("Verifying boot_app0")),
        .tool_err = "esptool-standin: exit 1\n",
        .calls = std::vector<ExpectedCall>{probe(USB0), erase(USB0, "921600")} + kWritesAt921600 +
                 std::vector<ExpectedCall>{verify(USB0, "0x1000", "bootloader.bin"),
                                           verify(USB0, "0x8000", "partitions.bin")},
    },
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ConsoleStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ConsoleStop, TheToolIsStoppedAndWaitedForAndNothingFollows) {
  const StopCase& c = GetParam();
  ASSERT_FALSE(console_program().empty()) << "this build has no console program";
  Sandbox box;
  const std::string program = box.install_program(console_program());
  box.set_ports(kTwoPorts);
  box.write_images();
  // The tool that is running when the signal comes takes a while to stop after it.
  const std::string pidfile = box.dir().at("tool.pid");
  std::vector<std::string> script = c.script;
  script.push_back("pidfile " + pidfile + " linger 600 " + std::to_string(c.tool_status));
  box.set_script(script);

  std::vector<std::string> argv = {program};
  if (c.cores_allowed) argv.insert(argv.begin(), {"/usr/bin/prlimit", "--core=unlimited", "--"});
  RunningProgram run = start_program(
      {.argv = argv, .cwd = box.app_dir(), .env = box.environment(), .stdin_text = "y\n"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(pidfile); }, std::chrono::seconds(60)));
  const pid_t tool = read_tool_pid(pidfile);
  for (int i = 0; i < c.times; ++i) {
    // Each one once the tool has taken the one before, so that two cannot merge into one.
    ASSERT_TRUE(
        wait_until([&] { return read_tool_signals(pidfile).size() >= static_cast<size_t>(i); },
                   std::chrono::seconds(30)));
    c.to_group ? run.signal_group(c.signal) : run.signal(c.signal);
  }
  const std::optional<RunResult> r = run.wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(r.has_value()) << "the program did not end";

  EXPECT_TRUE(fs::exists(pidfile + ".ended")) << "the program ended before the tool";
  EXPECT_FALSE(process_running(tool));
  EXPECT_EQ(r->status, 128 + c.signal);
  EXPECT_FALSE(r->dumped_core);
  EXPECT_EQ(r->out, replace_all(c.out, "@APP@", box.app_dir()));
  EXPECT_EQ(r->err, c.tool_err + stopped_line(c.said));
  // Every signal the program got reached the tool; straight from the terminal too, when sent to
  // the whole group, and a signal pending twice counts once.
  const std::vector<std::string> signals = read_tool_signals(pidfile);
  if (c.to_group) {
    EXPECT_GE(signals.size(), 1u);
  } else {
    EXPECT_EQ(signals.size(), static_cast<size_t>(c.times));
  }
  for (const std::string& s : signals) EXPECT_EQ(s, std::to_string(c.signal));

  std::vector<ToolCall> calls = box.tool_calls();
  ASSERT_EQ(calls.size(), c.calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("tool call " + std::to_string(i));
    std::vector<std::string> args = c.calls[i].args;
    for (std::string& a : args) a = replace_all(a, "@APP@", box.app_dir());
    EXPECT_EQ(calls[i].args, args);
    EXPECT_EQ(calls[i].stdin_kind, "null");
    // Nothing held back: the stop signals that the program holds while it starts a tool must
    // not stay held in the tool.
    EXPECT_EQ(calls[i].signals_blocked, "0000000000000000");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleStop, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Arguments: only no argument at all may start a run ----

// Everything in place for a run that would succeed, so that any run shows.
class ConsoleArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(console_program().empty()) << "this build has no console program";
    program_ = box_.install_program(console_program());
    box_.set_ports(kTwoPorts);
    box_.write_images();
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), program_);
    return run_program({.argv = args, .cwd = box_.app_dir(), .env = box_.environment()});
  }

  Sandbox box_;
  std::string program_;
};

TEST_F(ConsoleArgs, HelpPrintsUsage) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    RunResult r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("migration_version.json"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Detected ports:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(box_.tool_calls().empty());
}

TEST_F(ConsoleArgs, VersionPrintsTheVersion) {
  RunResult r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "flash_migration " FLASH_MIGRATION_VERSION "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(box_.tool_calls().empty());
}

TEST_F(ConsoleArgs, AnythingElseIsRefused) {
  const struct {
    std::vector<std::string> args;
    const char* shown;  // the first argument, as the refusal quotes it
  } refused[] = {
      {{"--force"}, "\"--force\""},
      {{"-v"}, "\"-v\""},
      {{"run"}, "\"run\""},
      {{""}, "\"\""},
      {{"--helpme"}, "\"--helpme\""},
      {{"--version=2"}, "\"--version=2\""},
      {{"--port", "/dev/ttyUSB0"}, "\"--port\""},
      // Shown raw, the argument would add a line that reads as the program's own success.
      {{"-x\nERROR: Migration flash completed successfully."},
       "\"-x?ERROR: Migration flash completed successfully.\""},
      {{"\x1b]0;owned\x07\x1b[2J\r"}, "\"?]0;owned??[2J?\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE("first argument " + ::testing::PrintToString(c.args[0]));
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "flash_migration: unknown argument " + std::string(c.shown) + " (try --help)\n");
  }
  EXPECT_TRUE(box_.tool_calls().empty());
}

// ---- A failure the core does not expect ----

TEST(ConsoleFailure, FailingPortEnumeratorGivesOneLineAndStatus1) {
  ASSERT_FALSE(console_program().empty()) << "this build has no console program";
  Sandbox box;
  const std::string program = box.install_program(console_program());
  box.set_ports("!fail\n/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n");
  box.write_images();
  RunResult r = run_program({.argv = {program}, .cwd = box.app_dir(), .env = box.environment()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("flash_migration: ")) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not exactly one line: " << r.err;
  EXPECT_TRUE(box.tool_calls().empty());
}

}  // namespace
}  // namespace flash_migration::testing
