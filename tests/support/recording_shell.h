#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace pw::test {

// The desktop's openers, recorded instead of run: every request is kept and answered at
// once, with `failure` (empty: the start worked).
class RecordingShell final : public platform::Shell {
 public:
  void OpenUrl(const std::string& url, Done done) override {
    calls.push_back("url " + url);
    done(failure);
  }
  void OpenFile(const std::string& path, Done done) override {
    calls.push_back("file " + path);
    done(failure);
  }
  void StartProgram(const std::string& program, const std::string& argument, Done done) override {
    calls.push_back("program " + program + " " + argument);
    done(failure);
  }
  std::vector<std::string> calls;
  std::string failure;
};

}  // namespace pw::test
