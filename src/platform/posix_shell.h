#pragma once

#include <string>

#include "platform/shell.h"

namespace pw::platform {

// The desktop's openers on Linux: a URL and a file go to `xdg-open`, a program is started
// directly. Every start is a posix_spawnp of one program with exactly one argument, never
// through a shell, so no byte of a URL can add arguments or commands. An argument that
// begins with "-" is refused, since the started program would take it for an option.
// The started program inherits no descriptor above stderr and the default signal
// dispositions. Nothing waits for it; a failed start returns false and prints nothing.
// Any thread.
class PosixShell final : public Shell {
 public:
  bool OpenUrl(const std::string& url) override;
  bool OpenFile(const std::string& path) override;
  bool StartProgram(const std::string& program, const std::string& argument) override;
};

}  // namespace pw::platform
