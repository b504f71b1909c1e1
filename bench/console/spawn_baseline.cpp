// The floor that the console benchmark compares against: a minimal program that starts the same
// ten tool calls as one successful console run (one probe, one erase, four writes, four verifies),
// one after another, the same way (by bare name through PATH, standard input on the null device,
// the probe's output discarded), and does nothing else.
//
// Usage: spawn_baseline PORT IMAGE_DIR
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

int spawn(std::vector<std::string> args, bool silent) {
  args.insert(args.begin(), "esptool");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (silent) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return 2;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string port = argv[1];
  const std::string dir = argv[2];
  const char* images[][2] = {{"0x1000", "/bootloader.bin"},
                             {"0x8000", "/partitions.bin"},
                             {"0xE000", "/boot_app0.bin"},
                             {"0x10000", "/firmware.bin"}};
  int failed = 0;
  failed |= spawn({"--chip", "auto", "--port", port, "--baud", "115200", "flash-id"}, true);
  failed |= spawn({"--port", port, "--baud", "921600", "erase_flash"}, false);
  for (const auto& image : images) {
    failed |= spawn(
        {"--port", port, "--baud", "921600", "write_flash", "-z", image[0], dir + image[1]}, false);
  }
  for (const auto& image : images) {
    failed |= spawn({"--port", port, "--baud", "115200", "verify_flash", image[0], dir + image[1]},
                    false);
  }
  return failed != 0 ? 1 : 0;
}
