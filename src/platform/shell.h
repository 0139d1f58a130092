#pragma once

#include <string>

namespace pw::platform {

// Opening things with the desktop: a URL in the default browser, a file with its
// default program, or a named program with one argument. Each returns whether the
// start succeeded; none waits for the started program.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual bool OpenUrl(const std::string& url) = 0;
  virtual bool OpenFile(const std::string& path) = 0;
  // Starts `program` with `argument` as its single argument, without a shell, so the
  // argument can never add arguments or commands.
  virtual bool StartProgram(const std::string& program, const std::string& argument) = 0;
};

}  // namespace pw::platform
