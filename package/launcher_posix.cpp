#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "executable_path.h"
#include "handoff.h"
#include "launcher.h"
#include "launcher_internal.h"
#include "posix_error.h"
#include "spawn_attributes_posix.h"
#include "unpack.h"

extern char** environ;

namespace flash_migration {
namespace {

// Passed on to the program. SIGPIPE is not: the launcher writes nothing the program depends on.
constexpr std::array<int, 4> kForwarded = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_signal = 0;  // the last termination signal received
volatile sig_atomic_t g_child = 0;   // the program's pid while it runs

void on_signal(int sig) {
  g_signal = sig;
  const pid_t child = g_child;
  if (child > 0) ::kill(child, sig);
}

// The launcher's signal handling, and what the program must get back as it was when the
// technician started the package.
struct Signals {
  sigset_t original_mask;
  sigset_t forwarded;   // the ones with a handler here
  sigset_t to_default;  // the ones the program gets with their default action again
};

Signals take_signals() {
  Signals s;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &s.original_mask);
  sigemptyset(&s.forwarded);
  sigemptyset(&s.to_default);
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kForwarded) {
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    // A signal ignored by whoever started us (nohup, a background job) stays ignored, here and
    // in the program.
    if (current.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
    sigaddset(&s.forwarded, sig);
  }
  struct sigaction pipe {};
  ::sigaction(SIGPIPE, nullptr, &pipe);
  if (pipe.sa_handler != SIG_IGN) {
    // A closed error stream must not end the launcher before it has removed the directory.
    ::signal(SIGPIPE, SIG_IGN);
    sigaddset(&s.to_default, SIGPIPE);
  }
  return s;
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

// Ends the launcher as a program ended by `sig` ends: its parent sees the same signal. A signal
// that would dump a core is turned into its exit status instead; the program has dumped its own.
[[noreturn]] void end_as_ended_by(int sig) {
  std::fflush(nullptr);
  if (!dumps_core(sig)) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
  }
  ::_exit(128 + sig);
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
  bool stopped_first = false;  // a termination signal came before the program could start
  std::string failure;         // set when the program could not be started
};

// Starts the unpacked program, hands it the message, and waits for it to end.
Started start_and_wait(const UnpackedPackage& unpacked, const std::string& package, int argc,
                       char** argv, const Signals& signals) {
  Started result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.failure = std::string("cannot make a pipe: ") + posix_error_text(errno);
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
    result.failure = std::string("cannot hand the package over: ") + posix_error_text(errno);
    return result;
  }

  const std::string program = unpacked.dir + "/" + unpacked.program;
  std::vector<std::string> args{argc > 0 ? argv[0] : package};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<std::string> env = program_environment(pipe_fds[0]);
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
    result.failure = "cannot start the package's program " + program + ": " +
                     posix_error_text(spawn_error != EINTR ? spawn_error : EINVAL);
    return result;
  }

  while (::waitpid(pid, &result.wait_status, 0) < 0) {
    if (errno != EINTR) {
      result.failure = std::string("lost the package's program: ") + posix_error_text(errno);
      break;
    }
  }
  g_child = 0;
  return result;
}

}  // namespace

int run_package(int argc, char** argv,
                const std::function<void(const StartRefusal& refusal)>& also_tell) {
  const Refusal refuse(also_tell);
  const Signals signals = take_signals();
  OwnPackage own = unpack_own_package([] { return g_signal != 0; });
  if (own.stopped) end_as_ended_by(g_signal);
  if (own.refusal) return refuse(*own.refusal);
  const UnpackedPackage& unpacked = *own.unpacked;

  const Started started = start_and_wait(unpacked, own.package, argc, argv, signals);
  // Held while the directory goes, so that a late signal cannot end the launcher half-way.
  ::pthread_sigmask(SIG_BLOCK, &signals.forwarded, nullptr);
  remove_unpacked(unpacked);
  ::pthread_sigmask(SIG_SETMASK, &signals.original_mask, nullptr);

  if (started.stopped_first) end_as_ended_by(g_signal);
  if (!started.failure.empty())
    return refuse(PackageError(started.failure, RefusalCause::kThisSystem));
  if (WIFSIGNALED(started.wait_status)) end_as_ended_by(WTERMSIG(started.wait_status));
  return WIFEXITED(started.wait_status) ? WEXITSTATUS(started.wait_status) : 1;
}

}  // namespace flash_migration
