/*
 * Tells whether stderr or stdout is a terminal, and turns SIGINT and SIGTERM into one shared flag,
 * which InterruptCatcher reads and clears while its handlers are installed.
 */
#include "platform/qt/console.h"

#include <signal.h>
#include <unistd.h>

namespace pw::platform {
namespace {

// Written in a signal handler, hence volatile sig_atomic_t.
volatile sig_atomic_t g_interrupted = 0;
struct sigaction g_previous_int;
struct sigaction g_previous_term;

void OnSignal(int) { g_interrupted = 1; }

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

InterruptCatcher::InterruptCatcher() {
  // Cleared before the handlers go in, so a signal left from an earlier catcher does not count.
  g_interrupted = 0;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // blocking calls of other threads go on undisturbed
  sigaction(SIGINT, &action, &g_previous_int);
  sigaction(SIGTERM, &action, &g_previous_term);
}

InterruptCatcher::~InterruptCatcher() {
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTERM, &g_previous_term, nullptr);
}

bool InterruptCatcher::interrupted() const { return g_interrupted != 0; }

bool InterruptCatcher::TakeInterrupt() {
  if (g_interrupted == 0) return false;
  g_interrupted = 0;
  return true;
}

}  // namespace pw::platform
