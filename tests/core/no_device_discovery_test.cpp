// What a failed search tells by itself: how long each probe ran (the two thresholds and the gap
// between them), the listing taken again after the probes, and what the platform says each port
// is; and that the run times its probes by the platform's clock and takes the second listing only
// after a failed search.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_test.h"
#include "no_device.h"
#include "no_device_discovery.h"
#include "usb_bridges.h"

namespace flash_migration::testing {
namespace {

using namespace std::chrono_literals;
using Kind = PortIdentity::Kind;

// Both pairs must be in the bridge table, as the result is dereferenced unchecked. The constants
// stand above the table of cases because that table copies them, and objects in one file are
// initialized in the order they are written.
const UsbBridge kCp210x = *known_bridge(0x10C4, 0xEA60);
const UsbBridge kCh340 = *known_bridge(0x1A86, 0x7523);

// The last argument says whether the platform searched for programs holding the port. It is
// carried into PortNotOpened, which can then say that no holder was seen or that nobody could
// look, as in the Windows case.
PortIdentity usb(const std::string& device, std::uint16_t vendor, std::uint16_t product,
                 const std::string& usb_product = "", bool holders_looked_for = true) {
  PortIdentity id;
  id.device = device;
  id.kind = Kind::kUsb;
  id.vendor = vendor;
  id.product = product;
  id.usb_product = usb_product;
  id.holders_looked_for = holders_looked_for;
  return id;
}

// For ports without USB ids. Vendor and product keep their defaults, so a case built with this
// rests on the kind alone.
PortIdentity of_kind(const std::string& device, Kind kind, bool exists = true) {
  PortIdentity id;
  id.device = device;
  id.kind = kind;
  id.exists = exists;
  id.holders_looked_for = true;
  return id;
}

// The cases sit on both sides of each threshold: 2499 ms still means a port not opened, 2500 to
// 4499 ms is unclear, and 4500 ms is the first length that means a silent chip. Moving a threshold
// by one millisecond fails a row.
TEST(DiscoveryFactsTest, AProbesLengthTellsOnlyOutsideTheGap) {
  const struct {
    std::chrono::milliseconds took;
    ProbeLength length;
  } cases[] = {
      {0ms, ProbeLength::kPortNotOpened},    {190ms, ProbeLength::kPortNotOpened},
      {2499ms, ProbeLength::kPortNotOpened}, {2500ms, ProbeLength::kUnclear},
      {3500ms, ProbeLength::kUnclear},       {4499ms, ProbeLength::kUnclear},
      {4500ms, ProbeLength::kChipSilent},    {5500ms, ProbeLength::kChipSilent},
      {600000ms, ProbeLength::kChipSilent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.took.count());
    EXPECT_EQ(probe_length(c.took), c.length);
  }
}

// Works on its own copy, so the shared kBridge stays present for the other rows.
PortIdentity gone(PortIdentity id) {
  id.exists = false;
  return id;
}

const std::vector<PortInfo> kBridgeOnly = {{"/dev/ttyUSB0", "CP2102N USB to UART Bridge"}};
// The product text differs from the description in the listing on purpose of the comparison:
// ChipSilent carries this text, while PortVanished carries the listing's, so a mix-up of the two
// shows.
const PortIdentity kBridge = usb("/dev/ttyUSB0", 0x10C4, 0xEA60, "Velmora Controller");

// One row of the table: what the search recorded, what the inspection had already found, and what
// must be added to it. Both lists are empty unless given, so a row that ends after its discovery
// expects no cause at all.
struct DiscoveryCase {
  const char* label;
  FailedDiscovery discovery;
  std::vector<NoDeviceCause> found = {};  // the inspection's
  std::vector<NoDeviceCause> causes = {};
};

// A discovery over `listed`, every port still there afterwards, with these probes and identities.
FailedDiscovery probed(std::vector<PortInfo> listed, std::vector<ProbeRecord> probes,
                       std::vector<PortIdentity> identities) {
  // The fields not set here keep their defaults: the listing counts as known and esptool's
  // settings as not in force. A row that needs another state changes it through with().
  FailedDiscovery d;
  d.listed = listed;
  d.listed_after = listed;
  d.probes = std::move(probes);
  d.identities = std::move(identities);
  return d;
}

// Takes a plain function pointer, which a lambda without captures converts to. The discovery is
// passed and returned by value, so each row changes only its own copy.
FailedDiscovery with(FailedDiscovery d, void (*change)(FailedDiscovery&)) {
  change(d);
  return d;
}

// Many rows keep the same bridge and change one fact, so that a wrong result points at the rule
// for that fact. With nothing else known, 5500 ms gives ChipSilent, 3000 ms gives nothing and 200
// ms gives PortNotOpened. Settings in force, a tool that never started, or a missing second
// listing silence the time; a port the inspection already explains gets no second cause.
const DiscoveryCase kCases[] = {
    {"a known bridge whose probe ran its whole course: the chip is silent",
     probed(kBridgeOnly, {{"/dev/ttyUSB0", 5500ms}}, {kBridge}),
     {},
     {ChipSilent{"/dev/ttyUSB0", kCp210x, "Velmora Controller"}}},
    {"the same probe in the gap between the thresholds: nothing",
     probed(kBridgeOnly, {{"/dev/ttyUSB0", 3000ms}}, {kBridge})},
    {"a probe that ended at once: not opened, and nobody this user sees holds it",
     probed(kBridgeOnly, {{"/dev/ttyUSB0", 200ms}}, {kBridge}),
     {},
     {PortNotOpened{"/dev/ttyUSB0", true}}},
    {"Windows: not opened, and nothing tells who holds it",
     probed({{"COM3", "Silicon Labs CP210x USB to UART Bridge (COM3)"}}, {{"COM3", 200ms}},
            {usb("COM3", 0x10C4, 0xEA60, "", false)}),
     {},
     {PortNotOpened{"COM3", false}}},
    {"esptool's own settings in force: the times tell nothing",
     with(probed(kBridgeOnly, {{"/dev/ttyUSB0", 5500ms}}, {kBridge}),
          [](FailedDiscovery& d) { d.esptool_settings_in_force = true; })},
    {"esptool's own settings in force, a short probe: nothing either",
     with(probed(kBridgeOnly, {{"/dev/ttyUSB0", 200ms}}, {kBridge}),
          [](FailedDiscovery& d) { d.esptool_settings_in_force = true; })},
    {"esptool could not be started: its time tells nothing of the port",
     probed(kBridgeOnly, {{"/dev/ttyUSB0", 10ms, false}}, {kBridge})},
    {"a port the inspection explains gets nothing more",
     probed(kBridgeOnly, {{"/dev/ttyUSB0", 200ms}}, {kBridge}),
     {PortHeld{"/dev/ttyUSB0", {{4242, "picocom"}}}}},
    {"a port the inspection denies gets nothing more",
     probed(kBridgeOnly, {{"/dev/ttyUSB0", 5500ms}}, {kBridge}),
     {PortNotPermitted{"/dev/ttyUSB0", "dialout", "ana", false}}},
    {"gone from the second listing: vanished, whatever its time",
     with(probed(kBridgeOnly, {{"/dev/ttyUSB0", 5500ms}}, {kBridge}),
          [](FailedDiscovery& d) { d.listed_after = std::vector<PortInfo>{}; }),
     {},
     {PortVanished{"/dev/ttyUSB0", "CP2102N USB to UART Bridge"}}},
    {"no second listing: nothing says the port was still there",
     with(probed(kBridgeOnly, {{"/dev/ttyUSB0", 5500ms}}, {kBridge}),
          [](FailedDiscovery& d) { d.listed_after.reset(); })},
    {"a bridge the table does not know: opened, but nothing to name",
     probed({{"/dev/ttyUSB0", "USB-Serial Controller"}}, {{"/dev/ttyUSB0", 5500ms}},
            {usb("/dev/ttyUSB0", 0x067B, 0x2303, "USB-Serial Controller")})},
    {"a node gone since the listing: nothing opened it, nothing to say",
     probed(kBridgeOnly, {{"/dev/ttyUSB0", 200ms}}, {gone(kBridge)})},
    {"a pseudo-terminal that could not be opened: nothing says what it is, but it was not opened",
     probed({{"/dev/pts/3", ""}}, {{"/dev/pts/3", 200ms}}, {of_kind("/dev/pts/3", Kind::kUnknown)}),
     {},
     {PortNotOpened{"/dev/pts/3", true}}},
    {"a pseudo-terminal nobody answers: no bridge to name",
     probed({{"/dev/pts/3", ""}}, {{"/dev/pts/3", 5500ms}},
            {of_kind("/dev/pts/3", Kind::kUnknown)})},
    {"a platform that tells nothing of its ports: nothing from the times",
     with(probed(kBridgeOnly, {{"/dev/ttyUSB0", 5500ms}}, {}),
          [](FailedDiscovery& d) { d.identities.reset(); })},
    {"only the computer's own ports: no serial port on USB, and nothing of their own times",
     probed({{"/dev/ttyS0", "ttyS0"}, {"/dev/rfcomm0", ""}},
            {{"/dev/ttyS0", 200ms}, {"/dev/rfcomm0", 5500ms}},
            {of_kind("/dev/ttyS0", Kind::kBuiltIn), of_kind("/dev/rfcomm0", Kind::kBluetooth)}),
     {},
     {NoUsbSerialPort{{"/dev/ttyS0", "/dev/rfcomm0"}}}},
    {"the computer's own port beside one nothing is known of: no claim about USB",
     probed({{"/dev/ttyS0", "ttyS0"}, {"/dev/pts/3", ""}},
            {{"/dev/ttyS0", 5500ms}, {"/dev/pts/3", 5500ms}},
            {of_kind("/dev/ttyS0", Kind::kBuiltIn), of_kind("/dev/pts/3", Kind::kUnknown)})},
    {"only the computer's own ports, and a bridge the inspection found without a port",
     probed({{"/dev/ttyS0", "ttyS0"}}, {{"/dev/ttyS0", 5500ms}},
            {of_kind("/dev/ttyS0", Kind::kBuiltIn)}),
     {BridgeTaken{kCp210x, {}, {}}}},
    {"Windows: the computer's own port, and a USB device that failed to start",
     probed({{"COM1", "Communications Port (COM1)"}}, {{"COM1", 5500ms}},
            {of_kind("COM1", Kind::kBuiltIn)}),
     {UsbDeviceFailed{43, ""}}},
    {"no port listed: no serial port on USB",
     with(FailedDiscovery{},
          [](FailedDiscovery& d) { d.identities = std::vector<PortIdentity>{}; }),
     {},
     {NoUsbSerialPort{{}}}},
    {"no enumerator at all: an empty listing tells nothing", with(FailedDiscovery{},
                                                                  [](FailedDiscovery& d) {
                                                                    d.identities =
                                                                        std::vector<PortIdentity>{};
                                                                    // The identities are as empty as in the row before,
                                                                    // so this flag alone takes NoUsbSerialPort away:
                                                                    // without an enumerator, an empty listing does not
                                                                    // show that there are no ports.
                                                                    d.listing_known = false;
                                                                  })},
    {"another bridge and an ESP32's own USB, no CP210x: neither is the controller's",
     probed({{"/dev/ttyUSB0", "USB Serial"}, {"/dev/ttyACM0", "USB JTAG/serial debug unit"}},
            {{"/dev/ttyUSB0", 5500ms}, {"/dev/ttyACM0", 200ms}},
            {usb("/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial"),
             usb("/dev/ttyACM0", 0x303A, 0x1001, "USB JTAG/serial debug unit")}),
     {},
     {NotControllersDevice{"/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial"},
      NotControllersDevice{"/dev/ttyACM0", 0x303A, 0x1001, "USB JTAG/serial debug unit"}}},
    {"another bridge beside a CP210x: each for its own time",
     probed({{"/dev/ttyUSB0", "USB Serial"}, {"/dev/ttyUSB1", "CP2102N USB to UART Bridge"}},
            {{"/dev/ttyUSB1", 5500ms}, {"/dev/ttyUSB0", 5500ms}},
            {usb("/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial"),
             usb("/dev/ttyUSB1", 0x10C4, 0xEA60, "")}),
     {},
     {ChipSilent{"/dev/ttyUSB1", kCp210x, ""}, ChipSilent{"/dev/ttyUSB0", kCh340, "USB Serial"}}},
    {"a CP210x of a product id the table lacks still counts as the controller's maker",
     probed({{"/dev/ttyUSB0", "USB Serial"}, {"/dev/ttyUSB1", "CP2102N"}},
            {{"/dev/ttyUSB1", 3000ms}, {"/dev/ttyUSB0", 3000ms}},
            {usb("/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial"),
             usb("/dev/ttyUSB1", 0x10C4, 0xEA61, "")})},
    {"an unknown USB device alone: nothing to name, but USB is there",
     probed({{"/dev/ttyUSB0", ""}}, {{"/dev/ttyUSB0", 3000ms}},
            {usb("/dev/ttyUSB0", 0x067B, 0x2303)})},
    {"in probe order, each port its own",
     probed({{"/dev/ttyS0", "ttyS0"},
             {"/dev/ttyUSB0", "CP2102N USB to UART Bridge"},
             {"/dev/ttyUSB1", "CP2102N USB to UART Bridge"}},
            {{"/dev/ttyUSB1", 200ms}, {"/dev/ttyUSB0", 5500ms}, {"/dev/ttyS0", 200ms}},
            {of_kind("/dev/ttyS0", Kind::kBuiltIn), usb("/dev/ttyUSB0", 0x10C4, 0xEA60, "A"),
             usb("/dev/ttyUSB1", 0x10C4, 0xEA60, "B")}),
     {},
     {PortNotOpened{"/dev/ttyUSB1", true}, ChipSilent{"/dev/ttyUSB0", kCp210x, "A"}}},
};

TEST(DiscoveryFactsTest, EachCauseOnlyWhenItsFactsHold) {
  for (const DiscoveryCase& c : kCases) {
    SCOPED_TRACE(c.label);
    // The result holds only the added causes. Those passed in as found suppress further ones but
    // are not repeated, which is why rows with a found cause can expect an empty list.
    EXPECT_EQ(discovery_causes(c.discovery, c.found), c.causes);
  }
}

class DiscoveryRunTest : public CoreTest {};

TEST_F(DiscoveryRunTest, EachProbeIsTimedByThePlatformsClock) {
  // The built-in port is listed first but probed last. Were the durations handed out in listing
  // order, ttyUSB0 would get 200 ms and be reported as not opened.
  ports = {{"/dev/ttyS0", "ttyS0"},
           {"/dev/ttyUSB0", "CP2102N USB to UART Bridge"},
           {"/dev/ttyUSB1", "CP2102N USB to UART Bridge"}};
  identities = std::vector<PortIdentity>{of_kind("/dev/ttyS0", Kind::kUnknown),
                                         usb("/dev/ttyUSB0", 0x10C4, 0xEA60, "A"),
                                         usb("/dev/ttyUSB1", 0x10C4, 0xEA60, "B")};
  // Probed bridges first: ttyUSB0 runs 5.5 s, ttyUSB1 0.2 s, ttyS0 3 s.
  statuses = {2, 2, 2};
  durations = {5500ms, 200ms, 3000ms};
  // This cause names a port that is not listed, so it suppresses nothing. It must come first in
  // the result: the inspection's causes precede those drawn from the probes, which follow in probe
  // order.
  causes = {PortHeld{"/dev/ttyS9", {{1, "x"}}}};
  EXPECT_EQ(failed_discovery().causes, cause_paragraphs({PortHeld{"/dev/ttyS9", {{1, "x"}}},
                                                         ChipSilent{"/dev/ttyUSB0", kCp210x, "A"},
                                                         PortNotOpened{"/dev/ttyUSB1", true}}));
  // The listing again after the probes, and nothing else was started.
  EXPECT_EQ(listings, 2);
  // One launch for each port. The 3 s probe of ttyS0 falls between the thresholds and so adds no
  // paragraph.
  EXPECT_EQ(launches.size(), 3u);
}

TEST_F(DiscoveryRunTest, APortGoneFromTheSecondListingVanished) {
  ports = {{"/dev/ttyUSB0", "CP2102N USB to UART Bridge"}, {"/dev/ttyS0", "ttyS0"}};
  // The listing after the probes lacks the bridge. The cause comes from comparing the two
  // listings, and its text is the description from the first, since the second no longer has the
  // port.
  ports_after = std::vector<PortInfo>{{"/dev/ttyS0", "ttyS0"}};
  statuses = {1, 1};
  EXPECT_EQ(failed_discovery().causes,
            cause_paragraphs({PortVanished{"/dev/ttyUSB0", "CP2102N USB to UART Bridge"}}));
}

// Three searches share one fixture, and each breaks another source of facts by an exception. None
// may escape: the search goes on and leaves out what that source would have supported.
TEST_F(DiscoveryRunTest, ASecondListingThatFailsOrAnIdentificationThatFailsTakesOnlyItsCauses) {
  ports = {{"/dev/ttyUSB0", "CP2102N USB to UART Bridge"}};
  identities = std::vector<PortIdentity>{kBridge};
  // Three searches, each of one probe that runs its whole course.
  statuses = {1, 1, 1};
  // One entry for each search. The length would mean a silent chip each time, so a missing
  // ChipSilent below is due to the broken source and not to the time.
  durations = {5500ms, 5500ms, 5500ms};
  // No second listing: nothing said of the time; the inspection's own causes still stand.
  causes = {BridgeTaken{kCp210x, {}, {}}};
  // The counter is compared before it goes up, so the first listing succeeds and the one after the
  // probes throws. The failure is taken like a listing that was never made.
  platform().enumerate_ports = [this]() -> std::optional<std::vector<PortInfo>> {
    if (listings++ > 0) throw std::runtime_error("the enumerator broke down");
    return ports;
  };
  EXPECT_EQ(failed_discovery().causes, cause_paragraphs({BridgeTaken{kCp210x, {}, {}}}));

  // An identification that fails: nothing of the ports, the rest as found.
  listings = 0;
  // The second search starts from a fresh count and empty output; this enumerator answers both
  // times, which leaves the identification as the only thing that fails.
  lines.clear();
  platform().enumerate_ports = [this]() -> std::optional<std::vector<PortInfo>> {
    ++listings;
    return ports;
  };
  // Without identities the long probe cannot be tied to a known bridge, so only the inspection's
  // cause is left.
  platform().identify_ports =
      [](const std::vector<PortInfo>&) -> std::optional<std::vector<PortIdentity>> {
    throw std::runtime_error("cannot read /sys");
  };
  EXPECT_EQ(failed_discovery().causes, cause_paragraphs({BridgeTaken{kCp210x, {}, {}}}));

  // esptool's settings that cannot be told count as in force.
  causes.clear();
  // The bridge can be identified again and its probe is long, so ChipSilent would follow if the
  // settings were taken as absent. The exception must count as settings in force, because the
  // probe's length then proves nothing.
  identities = std::vector<PortIdentity>{kBridge};
  platform().identify_ports = [this](const std::vector<PortInfo>&) { return identities; };
  platform().esptool_settings_in_force = []() -> bool { throw std::runtime_error("no HOME"); };
  EXPECT_EQ(failed_discovery().causes, std::vector<std::string>{});
}

TEST_F(DiscoveryRunTest, AFoundDeviceTakesNoSecondListing) {
  ports = {{"/dev/ttyS0", "ttyS0"}, {"/dev/ttyUSB0", "CP2102N USB to UART Bridge"}};
  // Statuses go out in probe order, bridges first: ttyUSB0 fails with 1 and ttyS0 answers with 0,
  // so the port listed first is the one returned.
  statuses = {1, 0};
  durations = {5500ms, 100ms};
  EXPECT_EQ(find_device_port(), "/dev/ttyS0");
  EXPECT_EQ(listings, 1);
  // The inspection is left out as well, since a found device leaves nothing to explain.
  EXPECT_TRUE(inspected.empty());
}

TEST_F(DiscoveryRunTest, AnEmptyListingIsToldFromNoEnumerator) {
  identities = std::vector<PortIdentity>{};
  EXPECT_EQ(failed_discovery().causes, cause_paragraphs({NoUsbSerialPort{{}}}));
  // The search failed, yet there is no second listing: with no port in the first, none can have
  // vanished.
  EXPECT_EQ(listings, 1);
  // An absent result means that there is no enumerator, while the empty list before meant that one
  // looked and found nothing. The identities stay empty in both searches, so only this difference
  // removes the cause.
  platform().enumerate_ports = []() -> std::optional<std::vector<PortInfo>> {
    return std::nullopt;
  };
  EXPECT_EQ(failed_discovery().causes, std::vector<std::string>{});
}

}  // namespace
}  // namespace flash_migration::testing
