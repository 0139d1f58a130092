#pragma once

namespace pw::platform {

// True when the process's standard error is a terminal.
bool StderrIsTerminal();
// True when the process's standard output is a terminal.
bool StdoutIsTerminal();

// Ctrl+C (SIGINT) and SIGTERM for a command-line program: while an InterruptCatcher lives,
// either signal only raises a flag, which the main loop reads between its waits; the
// previous handling comes back with its destruction. The loop already wakes every few
// milliseconds to see the scan workers end, so the flag needs no wake-up of its own.
// One at a time; create and destroy it on the main thread.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  bool interrupted() const;
  // Whether a signal came since the last call: each one is acted on once.
  bool TakeInterrupt();
};

}  // namespace pw::platform
