#include "platform/posix_shell.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace pw::platform {
namespace {

constexpr const char* kOpener = "xdg-open";

// Reaps the started program so it leaves no zombie behind. A thread per start, blocked in
// waitpid on that one child, rather than a SIGCHLD handler: a handler is process-wide and
// would steal the exit status of children that other code (Qt, tests) waits for. If the
// process ends first, the child passes to init, which reaps it.
int Reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void ReapLater(pid_t child) {
  try {
    std::thread([child] { Reap(child); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends; harmless.
  }
}

// What xdg-open's exit statuses stand for.
std::string OpenerFailure(int status) {
  if (WIFSIGNALED(status)) {
    return std::string(kOpener) + " was ended by signal " + std::to_string(WTERMSIG(status));
  }
  const int code = WEXITSTATUS(status);
  const char* meaning = code == 1   ? "it did not understand its arguments"
                        : code == 2 ? "the file does not exist"
                        : code == 3 ? "no program was found to open it"
                        : code == 4 ? "the program that opens it failed"
                                    : nullptr;
  std::string text = std::string(kOpener) + " failed with exit status " + std::to_string(code);
  if (meaning != nullptr) text.append(" (").append(meaning).append(")");
  return text;
}

// Starts `program` with `argument`: the child, or -1 with `failure` saying why.
pid_t Spawn(const std::string& program, const std::string& argument, std::string* failure) {
  if (program.empty()) {
    *failure = "No browser program is set";
    return -1;
  }
  if (argument.empty() || argument.front() == '-') {
    *failure = "Cannot start " + program + ": an argument beginning with \"-\" would be an option";
    return -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int result = posix_spawn_file_actions_init(&actions);
  if (result == 0) {
    result = posix_spawnattr_init(&attributes);
    if (result != 0) posix_spawn_file_actions_destroy(&actions);
  }
  if (result != 0) {
    *failure = "Cannot start " + program + ": " + std::strerror(result);
    return -1;
  }
  // Our sockets, pipes and files are not the started program's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A blocked or ignored signal of ours (SIGPIPE, Ctrl+C handling) must not carry over.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGXFSZ})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_copy = program;
  std::string argument_copy = argument;
  char* argv[] = {program_copy.data(), argument_copy.data(), nullptr};
  pid_t child = 0;
  // The C library runs the exec in a vfork-like child and returns its error (no such
  // program, not executable), so a program that never ran is known here.
  result = posix_spawnp(&child, program_copy.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *failure = "Cannot start " + program + ": " + std::strerror(result);
    return -1;
  }
  return child;
}

// Waits up to `wait` for the opener `child`: its failure, or empty when it ended well or
// is still at work by then. Reaps it either way.
std::string AwaitOpener(pid_t child, std::chrono::milliseconds wait) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  bool ended = false;
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    } while (ready == -1 && errno == EINTR);
    ::close(pidfd);
    ended = ready > 0;
  }
  if (!ended) {
    ReapLater(child);
    return {};
  }
  const int status = Reap(child);
  if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return {};
  return OpenerFailure(status);
}

}  // namespace

void PosixShell::RunOpener(const std::string& argument, const Done& done) {
  std::string failure;
  const pid_t child = Spawn(kOpener, argument, &failure);
  if (child == -1) {
    done(failure);
    return;
  }
  try {
    std::thread([child, wait = opener_wait_, done] { done(AwaitOpener(child, wait)); }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: the opener did start, which is all that is known.
    done({});
  }
}

void PosixShell::OpenUrl(const std::string& url, Done done) { RunOpener(url, done); }

void PosixShell::OpenFile(const std::string& path, Done done) { RunOpener(path, done); }

void PosixShell::StartProgram(const std::string& program, const std::string& argument, Done done) {
  std::string failure;
  const pid_t child = Spawn(program, argument, &failure);
  if (child != -1) ReapLater(child);
  done(failure);
}

}  // namespace pw::platform
