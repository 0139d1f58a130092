#pragma once

#include <chrono>
#include <string>

#include "platform/shell.h"

namespace pw::platform {

// The desktop's openers on Linux: a URL and a file go to `xdg-open`, a program is started
// directly. Every start is a posix_spawnp of one program with exactly one argument, never
// through a shell, so no byte of a URL can add arguments or commands. An argument that
// begins with "-" is refused, since the started program would take it for an option.
// The started program inherits no descriptor above stderr and the default signal
// dispositions.
//
// A program that cannot be executed is known when the spawn returns (the C library
// reports the exec's error), so StartProgram reports at once and never waits for the
// browser, which may run for hours. `xdg-open` hands the address on and ends, and only its
// exit status tells whether that worked, so OpenUrl and OpenFile wait for it on a thread
// of their own, up to `opener_wait`: an opener still running then (one that runs a browser
// in the foreground) counts as a success. Any thread.
class PosixShell final : public Shell {
 public:
  static constexpr std::chrono::milliseconds kOpenerWait{3000};

  explicit PosixShell(std::chrono::milliseconds opener_wait = kOpenerWait)
      : opener_wait_(opener_wait) {}

  void OpenUrl(const std::string& url, Done done) override;
  void OpenFile(const std::string& path, Done done) override;
  void StartProgram(const std::string& program, const std::string& argument, Done done) override;

 private:
  void RunOpener(const std::string& argument, const Done& done);

  std::chrono::milliseconds opener_wait_;
};

}  // namespace pw::platform
