// A stand-in for `dbus-launch --autolaunch`, which the D-Bus library runs (first as
// /usr/bin/dbus-launch, then as dbus-launch on PATH) when a program wants the session bus and
// none runs, as under sudo, su or ssh -X: it leaves a daemon running and answers with the bus's
// address. Its daemon, as dbus-daemon does, leaves its parent in two forks, starts a session of
// its own, works in /, has only the null device for its standard streams and no other descriptor,
// and runs a system program (/bin/sleep, for an hour) instead of a bus. Nothing it does lies in
// the folder of the program that started it.
//
// With DBUS_LAUNCH_STANDIN_PIDFILE set, the daemon's pid is written there once it runs. The
// answer, in the binary syntax the library asks for, names a bus that is not there: the program
// goes on without one, as it would with a bus it cannot use.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main() {
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t first = ::fork();
  if (first < 0) return 1;
  if (first == 0) {
    ::setsid();
    const pid_t daemon = ::fork();
    if (daemon != 0) ::_exit(daemon > 0 ? 0 : 1);
    if (::chdir("/") != 0) ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (const char* pidfile = std::getenv("DBUS_LAUNCH_STANDIN_PIDFILE")) {
      const std::string partial = std::string(pidfile) + ".partial";
      const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0 && ::write(out, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size())) {
        ::close(out);
        ::rename(partial.c_str(), pidfile);
      }
    }
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  ::waitpid(first, nullptr, 0);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) return 1;
  // The address, its end, the daemon's pid and the X window of the bus, as --binary-syntax asks.
  const char address[] = "unix:path=/nonexistent/flash_migration-standin-bus";
  std::fwrite(address, 1, sizeof address, stdout);
  const pid_t pid = 0;
  const long window = 0;
  std::fwrite(&pid, sizeof pid, 1, stdout);
  std::fwrite(&window, sizeof window, 1, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
