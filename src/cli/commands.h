#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pw::cli {

// Exit codes of every command.
enum : int {
  kExitOk = 0,
  kExitRefused = 1,  // the operation was refused: a URL, a bookmarks file, a page number
  kExitFile = 2,     // the pages file is missing, unreadable or not one; or bad arguments
};

// How long a command that changes a pages file waits while another program holds its
// lock (a scan of many pages, a window that has the file open) before it refuses.
inline constexpr std::chrono::milliseconds kDefaultLockWait{60'000};

// When `changes` and `scan --report` colour their words (and show them word by word).
enum class Color { kAuto, kAlways, kNever };

// A parsed command line: the command's name, its positional arguments byte for byte as
// the shell gave them, and the options.
struct Invocation {
  std::string command;
  std::vector<std::string> arguments;
  bool all = false;                                   // scan --all
  std::chrono::milliseconds wait = kDefaultLockWait;  // --wait SECONDS
  bool report = false;                                // scan --report
  int version = 0;                                    // changes --version K; 0 the latest
  Color color = Color::kAuto;                         // --color WHEN
  // --connections N and --per-site N, for this run alone; 0 takes the settings file's.
  int in_all = 0;
  int per_site = 0;
  // filter: the parts of the watch rules given, each unset when it was not.
  struct RuleOptions {
    std::optional<std::string> css;
    std::optional<std::string> xpath;
    std::vector<std::string> ignore;  // --ignore, in order; empty when none was given
    std::optional<std::string> only;  // "added", "removed" or "either"
    std::optional<int> min_words;
    bool clear = false;
    bool Any() const { return css || xpath || !ignore.empty() || only || min_words || clear; }
  } rules;
};

// Runs one command on the engine and returns its exit code. Output goes to stdout,
// messages and progress to stderr. Called once, on the main thread.
int RunCommand(const Invocation& invocation);

}  // namespace pw::cli
