#include "platform/posix_shell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace pw::platform {
namespace {

// Reaps the started program so it leaves no zombie behind. A thread per start, blocked in
// waitpid on that one child, rather than a SIGCHLD handler: a handler is process-wide and
// would steal the exit status of children that other code (Qt, tests) waits for. If the
// process ends first, the child passes to init, which reaps it.
void ReapLater(pid_t child) {
  try {
    std::thread([child] {
      while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends; harmless.
  }
}

bool Spawn(const std::string& program, const std::string& argument) {
  if (program.empty() || argument.empty() || argument.front() == '-') return false;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // Our sockets, pipes and files are not the started program's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A blocked or ignored signal of ours (SIGPIPE, Ctrl+C handling) must not carry over.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGXFSZ}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_copy = program;
  std::string argument_copy = argument;
  char* argv[] = {program_copy.data(), argument_copy.data(), nullptr};
  pid_t child = 0;
  const int result = posix_spawnp(&child, program_copy.c_str(), &actions, &attributes, argv,
                                  environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return false;
  ReapLater(child);
  return true;
}

}  // namespace

bool PosixShell::OpenUrl(const std::string& url) { return Spawn("xdg-open", url); }

bool PosixShell::OpenFile(const std::string& path) { return Spawn("xdg-open", path); }

bool PosixShell::StartProgram(const std::string& program, const std::string& argument) {
  return Spawn(program, argument);
}

}  // namespace pw::platform
