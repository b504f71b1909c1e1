#include "console_expected.h"
#include "core_test.h"

namespace flash_migration::testing {
namespace {

std::vector<std::string> probe_argv(const std::string& dev) {
  return {"esptool", "--chip", "auto", "--port", dev, "--baud", "115200", "flash-id"};
}

class PortsTest : public CoreTest {
 protected:
  // Reduces each recorded launch to its device: esptool, --chip, auto, --port come first, so
  // argv.at(4) is the port. at() throws if a command is ever shorter.
  std::vector<std::string> probed() const {
    std::vector<std::string> devs;
    for (const auto& argv : launches) devs.push_back(argv.at(4));
    return devs;
  }
};

// The token is looked for in device and description joined by one space, ignoring case. So "usb"
// and "to uart" give "usb to uart", a match, while "usb " and "to uart" give two spaces and none.
TEST_F(PortsTest, ProbeOrderPrefersBridges) {
  const struct {
    const char* label;
    std::vector<PortInfo> ports;
    std::vector<std::string> order;
  } cases[] = {
      {"bridges first, each group in listing order",
       {{"A", "plain"}, {"B", "Silicon Labs CP210x"}, {"C", ""}, {"/dev/cu.usbserial-1", ""}},
       {"B", "/dev/cu.usbserial-1", "A", "C"}},
      {"every token, any case",
       {{"p0", "x"},
        {"p1", "SLAB_USBtoUART"},
        {"p2", "USB to UART Bridge"},
        {"P3", "CP2102N"},
        {"/dev/ttyUSBSERIAL", ""}},
       {"p1", "p2", "P3", "/dev/ttyUSBSERIAL", "p0"}},
      {"a token across the joining space", {{"x", "y"}, {"usb", "to uart"}}, {"usb", "x"}},
      {"a token split by two spaces does not match",
       {{"usb ", "to uart"}, {"z", "cp210"}},
       {"z", "usb "}},
      {"no bridge keeps the listing order",
       {{"/dev/ttyS1", "a"}, {"/dev/ttyS0", "b"}},
       {"/dev/ttyS1", "/dev/ttyS0"}},
      {"repeated ports are probed each time", {{"A", "cp210"}, {"A", "cp210"}}, {"A", "A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ports = c.ports;
    launches.clear();
    // With a failing status for each port, the search must run to its end, so the launches show
    // the whole order and not just its start.
    statuses.assign(c.ports.size(), 1);
    EXPECT_THROW(find_device_port(), MigrationAbort);
    EXPECT_EQ(probed(), c.order);
  }
}

TEST_F(PortsTest, ListsEveryPortThenProbesUntilOneAnswers) {
  ports = {{"A", "plain"}, {"B", "CP2102 USB to UART Bridge Controller"}, {"C", ""}, {"D", ""}};
  statuses = {1, 0};  // B, the bridge, fails; A answers; C and D are never probed
  EXPECT_EQ(find_device_port(), "A");
  EXPECT_EQ(lines, (std::vector<Line>{
                       out("Detected ports:"),
                       out("  - A (plain)"),
                       out("  - B (CP2102 USB to UART Bridge Controller)"),
                       out("  - C ()"),
                       out("  - D ()"),
                       out("\nProbing B ..."),
                       out("\nProbing A ..."),
                       out("Found ESP device on A\n"),
                   }));
  EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{probe_argv("B"), probe_argv("A")}));
  EXPECT_EQ(launch_silent, (std::vector<bool>{true, true}));
  EXPECT_EQ(pauses, 0);
}

// A port's name and description come from the system and from the device itself (a USB product
// string can say anything): the lines show them printable, the tool gets them as they are.
TEST_F(PortsTest, OutsideNamesAreShownPrintableAndPassedOnAsTheyAre) {
  const std::string device = "/dev/ttyUSB\x1b[2J0";
  ports = {{device, "CP2102 \x1b]0;owned\x07\nERROR: done"}};
  statuses = {0};
  EXPECT_EQ(find_device_port(), device);
  EXPECT_EQ(lines, (std::vector<Line>{
                       out("Detected ports:"),
                       out("  - /dev/ttyUSB?[2J0 (CP2102 ?]0;owned??ERROR: done)"),
                       out("\nProbing /dev/ttyUSB?[2J0 ..."),
                       out("Found ESP device on /dev/ttyUSB?[2J0\n"),
                   }));
  EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{probe_argv(device)}));
}

TEST_F(PortsTest, NoPortsDiesWithTheDriverHintAlone) {
  EXPECT_EQ(failed_discovery().code, 1);
  EXPECT_EQ(lines, std::vector<Line>{err(kDriverHintLine)});
  EXPECT_TRUE(launches.empty());
}

TEST_F(PortsTest, UnavailableEnumeratorCountsAsNoPorts) {
  platform().enumerate_ports = [] { return std::optional<std::vector<PortInfo>>(); };
  EXPECT_TRUE(list_ports().empty());
  EXPECT_THROW(find_device_port(), MigrationAbort);
  EXPECT_EQ(lines, std::vector<Line>{err(kDriverHintLine)});
}

TEST_F(PortsTest, FailingEnumeratorPassesThrough) {
  platform().enumerate_ports = []() -> std::optional<std::vector<PortInfo>> {
    throw std::runtime_error("listing the serial ports failed: boom");
  };
  EXPECT_THROW(find_device_port(), std::runtime_error);
  // The abort for no ports prints an error first, so silence here shows that the enumerator's own
  // exception came through.
  EXPECT_TRUE(lines.empty());
}

TEST_F(PortsTest, NoAnswerAfterEveryPortTriedOnce) {
  ports = {{"COM3", "USB Serial"}, {"COM1", "Communications Port"}};
  statuses = {2, 2};  // as when the tool cannot be started
  EXPECT_THROW(find_device_port(), MigrationAbort);
  EXPECT_EQ(lines,
            (std::vector<Line>{out("Detected ports:"), out("  - COM3 (USB Serial)"),
                               out("  - COM1 (Communications Port)"), out("\nProbing COM3 ..."),
                               out("\nProbing COM1 ..."), err(kNoDeviceLine)}));
  EXPECT_EQ(launches.size(), 2u);
}

}  // namespace
}  // namespace flash_migration::testing
