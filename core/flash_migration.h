// The flashing core: finds the serial port where an ESP32 answers, then has the external esptool
// erase the chip, write the four images and verify them, reporting every line through one
// process-wide output hook.
//
// Thread-safety: the core runs entirely on the thread that calls main() and starts no threads.
// It keeps no state between runs. Its process-wide state is the output hook, which may be read and
// replaced from any thread, the package directories, set once at start-up, and the platform
// record that tests stand in for (platform.h).
#ifndef FLASH_MIGRATION_CORE_FLASH_MIGRATION_H_
#define FLASH_MIGRATION_CORE_FLASH_MIGRATION_H_

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flash_migration {

// ---- Images -----------------------------------------------------------------------------------

struct ImageSlot {
  std::string_view name;
  std::string_view offset;  // kept as text: printed and passed to the tool exactly as it stands
};

// Flashing order: the summary, the writes and the verification all follow it.
inline constexpr std::array<ImageSlot, 4> IMAGE_ORDER = {{
    {"bootloader", "0x1000"},
    {"partitions", "0x8000"},
    {"boot_app0", "0xE000"},
    {"firmware", "0x10000"},
}};

// ---- Output -----------------------------------------------------------------------------------

enum class Channel { kStdout, kStderr };

// Receives one line as the core forms it; the text may begin, end or hold line feeds.
using OutputSink = std::function<void(const std::string& text, Channel channel)>;

// The hook in force. Safe to call from any thread, also while another thread replaces it.
OutputSink current_sink();
// Replaces the hook as a whole and returns the one it replaces.
OutputSink set_sink(OutputSink sink);
// Writes the text and one line feed to the channel's stream and flushes it, so that the tool's
// own output, which shares those streams, stays in order with ours.
void default_sink(const std::string& text, Channel channel);
// Emits through the current hook.
void emit(const std::string& text, Channel channel = Channel::kStdout);

// Ends a run early. It carries no message: die() has written it already.
struct MigrationAbort {
  int code = 1;
  // What the run could tell about the failure's cause, one paragraph each, written after the
  // error line; empty when nothing is known. The desktop program's error box repeats them.
  std::vector<std::string> causes = {};
};

// Ends a run on a settings value that cannot serve (a baud_try that is no list, an image file name
// that is no text), at the point where the run comes to use that value. Like an abort it is an
// expected failure, with exit status `code`, which is 1; unlike one, nothing has been written about
// it yet. Each program shows `message` as its own line: the console program on standard error, the
// desktop program in its log.
struct SettingsFault {
  std::string message;  // one line, naming the settings file and the value
  int code = 1;
};

// Writes "\nERROR: {msg}\n" on the error channel and throws MigrationAbort{code}.
[[noreturn]] void die(const std::string& msg, int code = 1);
// die(msg), with each of `causes` written after the error line as one text followed by an empty
// line, and carried by the abort.
[[noreturn]] void die_with_causes(const std::string& msg, std::vector<std::string> causes);

// ---- Texts the desktop program shows too -------------------------------------------------------

// The product's name: the default `name` of the settings, and the desktop program's window title
// and the first line of its introduction.
inline constexpr std::string_view PRODUCT_NAME = "Velmora Legacy to Dravon Migration Tool";
// What a whole run says at its end, and the desktop program's success box.
inline constexpr std::string_view SUCCESS_TEXT = "Migration flash completed successfully.";

// ---- Settings and file locations ---------------------------------------------------------------

struct ImageEntry {
  std::string name;
  std::string file;
  // Set when the settings file gave this image something other than a file name; the run stops
  // with this text when it comes to resolve the image.
  std::optional<std::string> fault;
};

// A further top-level member of the settings file; nothing in the run reads it.
struct ExtraSetting {
  std::string name;
  std::string json;  // its value as compact JSON
};

struct MigrationConfig {
  std::string name = std::string(PRODUCT_NAME);
  std::string version;
  std::vector<std::string> baud_try = {"921600", "460800", "230400", "115200"};
  bool erase_first = true;
  bool verify_after_flash = true;
  std::vector<ImageEntry> images = {
      {"bootloader", "bootloader.bin", {}},
      {"partitions", "partitions.bin", {}},
      {"boot_app0", "boot_app0.bin", {}},
      {"firmware", "firmware.bin", {}},
  };
  // Set when the settings file gave baud_try something other than a list; the run stops with
  // this text when it first needs the rates.
  std::optional<std::string> baud_try_fault;
  // Every further top-level member of the settings file, in file order.
  std::vector<ExtraSetting> extra;
};

inline constexpr std::string_view SETTINGS_FILE = "migration_version.json";

// Makes this process a packaged build: the package file the technician started lies in `app_dir`,
// and its files were unpacked into `bundle_dir`. The program's entry calls it once, before the
// first run, when the package's launcher said so at start-up; a process never told is a plain
// build.
void set_package_dirs(std::string app_dir, std::string bundle_dir);

// Makes this process an installed build: the system's package manager put the program beside the
// vendor's files (esptool, the images, the settings) into `dir`, which is then both the
// application and the bundle directory. Like a packaged build, it runs only that esptool. The
// program's entry calls it once, before the first run.
void set_installed_dir(std::string dir);

// True once set_package_dirs() or set_installed_dir() has made this a packaged build.
bool is_frozen();
// Directory of the running executable, absolute; of the package file in a packaged build.
std::string app_dir();
// Where a packaged build unpacked its files; app_dir() otherwise.
std::string bundled_dir();
// Defaults, overlaid with the first usable settings file. Never fails and writes nothing.
MigrationConfig load_cfg();
// Path of the first of app_dir()/filename and bundled_dir()/filename that exists; dies otherwise.
std::string resolve_resource(const std::string& filename);

// ---- Flash tool and device discovery -----------------------------------------------------------

struct PortInfo {
  std::string device;
  std::string description;
};

inline constexpr std::string_view DRIVER_HINT =
    "No serial ports detected. Plug the controller in with a USB data cable.\n"
    "If this is Windows, install the Silicon Labs CP210x USB-to-UART driver first.";

inline constexpr std::array<std::string_view, 4> BRIDGE_TOKENS = {"cp210", "slab", "usb to uart",
                                                                  "usbserial"};

// Every serial port in the enumerator's order; empty when no enumerator is available. Throws when
// the enumerator fails while listing.
std::vector<PortInfo> list_ports();
// Starts esptool with these arguments and waits for it; its exit status, or 2 when it cannot be
// started (the first such failure of a run says why, on the error channel). With `silent` its
// output goes to the null device, otherwise to ours. Throws MigrationStopped (stop.h) once the
// console program has been asked to stop.
int run_esptool(const std::vector<std::string>& args, bool silent = false);
// The device of the first port on which the chip answers; dies when there is none.
std::string find_device_port();

// ---- The run ------------------------------------------------------------------------------------

// "Target: {name} {version}" without trailing white space.
std::string target_line(const MigrationConfig& cfg);
// One whole migration; throws MigrationAbort after an expected failure, SettingsFault when it comes
// to a settings value that cannot serve.
void flash_images(const MigrationConfig& cfg);
// Loads the settings afresh and runs flash_images() with them; throws what flash_images() throws.
void main();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_FLASH_MIGRATION_H_
