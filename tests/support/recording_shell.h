#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace pw::test {

// The desktop's openers, recorded instead of run: every request is kept and succeeds.
class RecordingShell final : public platform::Shell {
 public:
  bool OpenUrl(const std::string& url) override {
    calls.push_back("url " + url);
    return true;
  }
  bool OpenFile(const std::string& path) override {
    calls.push_back("file " + path);
    return true;
  }
  bool StartProgram(const std::string& program, const std::string& argument) override {
    calls.push_back("program " + program + " " + argument);
    return true;
  }
  std::vector<std::string> calls;
};

}  // namespace pw::test
