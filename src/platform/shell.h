#pragma once

#include <functional>
#include <string>

namespace pw::platform {

// Opening things with the desktop: a URL in the default browser, a file with its
// default program, or a named program with one argument. Each start reports once through
// `done`: with an empty text when the program has the URL or file, else with why not
// ("Cannot start /opt/browser: No such file or directory"). `done` may run before the call
// returns or later on another thread (an opener's exit is awaited off the caller's
// thread), so it must be safe to run on any thread and must not throw.
class Shell {
 public:
  using Done = std::function<void(const std::string& failure)>;

  virtual ~Shell() = default;
  virtual void OpenUrl(const std::string& url, Done done) = 0;
  virtual void OpenFile(const std::string& path, Done done) = 0;
  // Starts `program` with `argument` as its single argument, without a shell, so the
  // argument can never add arguments or commands.
  virtual void StartProgram(const std::string& program, const std::string& argument, Done done) = 0;
};

}  // namespace pw::platform
