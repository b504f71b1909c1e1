#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_statuses_posix.h"
#include "executable_path.h"
#include "folder_users.h"
#include "handoff.h"
#include "launcher.h"
#include "launcher_internal.h"
#include "posix_error.h"
#include "spawn_attributes_posix.h"
#include "system_limits.h"
#include "unpack.h"

extern char** environ;

namespace flash_migration {
namespace {

volatile sig_atomic_t g_signal = 0;  // the last termination signal received
volatile sig_atomic_t g_child = 0;   // the program's pid until it has ended
// Set while the launcher has nothing to remove and no program to pass a signal on to (while it
// reads and checks the package, and once the folder is gone, the refusal box included): a
// termination signal then ends it at once, in the handler.
volatile sig_atomic_t g_end_at_once = 1;
// Set once the program has ended while processes it started still run: they are then this
// launcher's children, and a signal goes on to them.
volatile sig_atomic_t g_orphans = 0;
char g_children_file[64];  // this process's list of children in /proc, made before any signal

// Every signal that ends a process by default and that a handler can take, except the ones that
// report a fault of the launcher itself: each goes on to the program, so that it ends as it would
// have without a launcher in front of it. SIGPIPE does not: the launcher writes nothing the
// program depends on. Nor does SIGXFSZ, which the launcher ignores, so that the file-size limit
// shows as a failed write with its line instead of killing it half-way through unpacking.
std::vector<int> forwarded_signals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGXCPU};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

// Sends `sig` to every child listed in the children file, from a signal handler: only calls that
// are safe there, and no memory taken.
void signal_children(int sig) {
  const int fd = ::open(g_children_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[512];
  pid_t pid = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
      } else {
        if (pid > 0) ::kill(pid, sig);
        pid = 0;
      }
    }
  }
  if (pid > 0) ::kill(pid, sig);
  ::close(fd);
}

bool dumps_core(int sig) {
  switch (sig) {
    case SIGQUIT:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
    case SIGXCPU:
    case SIGXFSZ:
      return true;
    default:
      return false;
  }
}

// Ends the launcher at once as `sig` would, with only calls that are safe in a signal handler: the
// signal again at its default action, or 128 + n for one that would dump a core.
[[noreturn]] void end_now(int sig) {
  if (!dumps_core(sig)) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(sig, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
  }
  ::_exit(128 + sig);
}

void on_signal(int sig) {
  const int saved_errno = errno;
  g_signal = sig;
  if (g_end_at_once) end_now(sig);
  const pid_t child = g_child;
  if (child > 0) {
    ::kill(child, sig);
  } else if (g_orphans) {
    signal_children(sig);
  }
  errno = saved_errno;
}

// Opens a standard stream that whoever started us closed (`pkg <&-`, `2>&-`) on the null device:
// otherwise the next descriptor made, the handoff pipe's, would take its number, the program
// would take it for that stream, and our lines would go into whatever landed there.
void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, as every lower one is open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

// The launcher's signal handling, and what the program must get back as it was when the
// technician started the package.
struct Signals {
  sigset_t original_mask;
  sigset_t forwarded;   // the ones with a handler here
  sigset_t to_default;  // the ones the program gets with their default action again
};

// Ignores `sig` here unless whoever started us ignores it already; the program gets it back with
// its default action then.
void ignore_here(int sig, Signals& s) {
  struct sigaction current {};
  ::sigaction(sig, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  ::signal(sig, SIG_IGN);
  sigaddset(&s.to_default, sig);
}

Signals take_signals() {
  Signals s;
  std::snprintf(g_children_file, sizeof g_children_file, "/proc/%ld/task/%ld/children",
                static_cast<long>(::getpid()), static_cast<long>(::getpid()));
  ::pthread_sigmask(SIG_SETMASK, nullptr, &s.original_mask);
  sigemptyset(&s.forwarded);
  sigemptyset(&s.to_default);
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : forwarded_signals()) {
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    // A signal ignored by whoever started us (nohup, a background job) stays ignored, here and
    // in the program.
    if (current.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
    sigaddset(&s.forwarded, sig);
  }
  // The launcher ends with its program's status, and waits for what the program leaves: neither
  // may be reaped away by the system because whoever started the package ignored SIGCHLD.
  keep_child_statuses();
  // A closed error stream must not end the launcher before it has removed the directory.
  ignore_here(SIGPIPE, s);
  // A file above the file-size limit is then a failed write, refused with its line.
  ignore_here(SIGXFSZ, s);
  return s;
}

// Ends the launcher as a program ended by `sig` ends: its parent sees the same signal. A signal
// that would dump a core is turned into its exit status instead; the program has dumped its own.
[[noreturn]] void end_as_ended_by(int sig) {
  std::fflush(nullptr);
  end_now(sig);
}

// The environment of the program: ours, with the handoff variable naming `fd`.
std::vector<std::string> program_environment(int fd) {
  const std::string prefix = std::string(HANDOFF_VARIABLE) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
  }
  env.push_back(prefix + std::to_string(fd));
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Started {
  int wait_status = 0;
  bool stopped_first = false;           // a termination signal came before the program could start
  std::optional<PackageError> failure;  // set when the program could not be started
};

// Reaps every child that has ended; false once no child is left.
bool reap_ended_children() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    if (pid == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Waits for the program, and then for what it left running from the unpack folder `dir`. The
// kernel makes every process the program leaves behind this launcher's child (it is their reaper):
// the folder must stay while any of them may still run from it, a tool that outlived a killed
// program included, but a process that runs only the system's files (the session bus that
// dbus-launch starts where none runs, say) is no reason to keep it, and is left to run when the
// launcher ends. The program is seen ended first and reaped after, so that no signal can go on to
// a pid that another process has been given since.
void wait_for_tree(pid_t program, const std::string& dir, const Signals& signals, Started& result) {
  for (bool running = true; running;) {
    siginfo_t ended{};
    if (::waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      if (errno != ECHILD) {
        result.failure = PackageError("lost the package's program: " + posix_error_text(errno),
                                      RefusalCause::kThisSystem);
      }
      g_child = 0;
      return;
    }
    if (ended.si_pid == program) {
      ::pthread_sigmask(SIG_BLOCK, &signals.forwarded, nullptr);
      g_child = 0;
      g_orphans = 1;
      ::pthread_sigmask(SIG_SETMASK, &signals.original_mask, nullptr);
      running = false;
    }
    int status = 0;
    while (::waitpid(ended.si_pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended.si_pid == program) result.wait_status = status;
  }
  // A process may stop using the folder without ending (it closes a file, or starts a system
  // program in its place): those left are looked at again every tenth of a second, and at once
  // when one of them ends.
  sigset_t child_ended, before;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &child_ended, &before);
  while (reap_ended_children() && descendant_uses_folder(::getpid(), dir)) {
    const struct timespec a_while = {0, 100'000'000};
    ::sigtimedwait(&child_ended, nullptr, &a_while);  // or a signal that goes on to them
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  g_orphans = 0;
}

// Starts the unpacked program, hands it the message, and waits for it to end.
Started start_and_wait(const UnpackedPackage& unpacked, const std::string& package, int argc,
                       char** argv, const Signals& signals) {
  Started result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.failure =
        PackageError("cannot make a pipe: " + posix_error_text(errno), RefusalCause::kThisSystem);
    return result;
  }
  // Only the reading end reaches the program. The message is short enough for the pipe's buffer,
  // so it is written whole and the writing end closed before the program starts.
  ::fcntl(pipe_fds[0], F_SETFD, 0);
  const std::string message =
      encode_handoff({std::filesystem::path(package).parent_path().string(), unpacked.dir});
  const bool written =
      ::write(pipe_fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
  ::close(pipe_fds[1]);
  if (!written) {
    ::close(pipe_fds[0]);
    result.failure = PackageError("cannot hand the package over: " + posix_error_text(errno),
                                  RefusalCause::kThisSystem);
    return result;
  }

  const std::string program = unpacked.dir + "/" + unpacked.program;
  std::vector<std::string> args{argc > 0 ? argv[0] : package};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<std::string> env = program_environment(pipe_fds[0]);
  name_lock_for_program(unpacked.lock.get(), env);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);

  SpawnAttributes attr(signals.original_mask, signals.to_default);
  // Held from the last look at g_signal until the pid is known, so that a signal in between is
  // passed on once the handler can name the program.
  ::pthread_sigmask(SIG_BLOCK, &signals.forwarded, nullptr);
  int spawn_error = EINTR;
  pid_t pid = -1;
  if (g_signal == 0 && attr.ok()) {
    spawn_error = ::posix_spawn(&pid, program.c_str(), nullptr, attr.get(), arg_pointers.data(),
                                env_pointers.data());
    if (spawn_error == 0) g_child = pid;
  }
  ::pthread_sigmask(SIG_SETMASK, &signals.original_mask, nullptr);
  ::close(pipe_fds[0]);
  if (g_signal != 0 && spawn_error != 0) {
    result.stopped_first = true;
    return result;
  }
  if (spawn_error != 0) {
    // A limit on processes or on memory is named as such; anything else names the program.
    result.failure = cannot_start_refusal("start the package's program " + program,
                                          spawn_error != EINTR ? spawn_error : EINVAL);
    return result;
  }

  wait_for_tree(pid, unpacked.dir, signals, result);
  return result;
}

}  // namespace

int run_package(int argc, char** argv,
                const std::function<void(const StartRefusal& refusal)>& also_tell) {
  const Refusal refuse(also_tell);
  // One malloc arena for every thread: each arena of a thread's own reserves 64 MiB of address
  // space, which under an address-space limit (ulimit -v) the program needs more than the launcher.
  ::mallopt(M_ARENA_MAX, 1);
  open_closed_standard_streams();
  const Signals signals = take_signals();
  // Whatever the program starts and leaves behind becomes ours to wait for, not init's, so that
  // the directory is not removed under it. Without it (a kernel before 3.4) only the program is
  // waited for.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  OwnPackage own = unpack_own_package([] { return g_signal != 0; },
                                      // From here on there is a folder to remove: a stop is taken
                                      // between pieces of work, so that the folder goes with it.
                                      [] { g_end_at_once = 0; });
  if (own.stopped) end_as_ended_by(g_signal);
  if (own.refusal) {
    // Nothing to remove: a stop ends the launcher at once again, also while a refusal box waits.
    g_end_at_once = 1;
    return refuse(*own.refusal);
  }
  const UnpackedPackage& unpacked = *own.unpacked;

  const Started started = start_and_wait(unpacked, own.package, argc, argv, signals);
  // Held while the directory goes, so that a late signal cannot end the launcher half-way; one
  // that came meanwhile ends it as soon as the directory is gone.
  ::pthread_sigmask(SIG_BLOCK, &signals.forwarded, nullptr);
  remove_unpacked(unpacked);
  g_end_at_once = 1;
  ::pthread_sigmask(SIG_SETMASK, &signals.original_mask, nullptr);

  if (started.stopped_first) end_as_ended_by(g_signal);
  if (started.failure) return refuse(*started.failure);
  if (WIFSIGNALED(started.wait_status)) end_as_ended_by(WTERMSIG(started.wait_status));
  return WIFEXITED(started.wait_status) ? WEXITSTATUS(started.wait_status) : 1;
}

}  // namespace flash_migration
