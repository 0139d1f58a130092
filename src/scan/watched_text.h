#pragma once

#include <memory>
#include <string>

#include "compare/watch_rules.h"
#include "model/unavailable_reason.h"

namespace pw {

struct ScanContext;

// What a fetch of a page now, with its rules applied, found: for a preview of the watched
// part (the Filter page of the properties, pagewarden-cli preview).
struct WatchedText {
  // What the rules took from the response; when `selected.ok` is false its `reason` says
  // why, and so it does when there was no response to apply them to.
  compare::SelectedText selected;
  std::string status_line;  // the response's first line, empty without a response
  // Why there was no response ("connection refused"), kNone when there was one; a stop
  // gives kNone with `selected.reason` "stopped".
  UnavailableReason unavailable = UnavailableReason::kNone;
};

// One fetch of a page, now, as a check makes it (redirections, the proxy settings, the
// check's time and byte limits), with `rules` applied to the response; empty rules give the
// page's whole readable text. Nothing is stored anywhere: no page, no version. Blocks for
// the fetch; run it on a thread of its own, never the UI thread. Cancel, from any thread,
// ends a fetch under way soon, and every Run after it at once ("stopped"); one object
// makes one fetch at a time.
class WatchedTextFetch {
 public:
  WatchedTextFetch();
  ~WatchedTextFetch();
  WatchedTextFetch(const WatchedTextFetch&) = delete;
  WatchedTextFetch& operator=(const WatchedTextFetch&) = delete;

  WatchedText Run(const std::string& url, const compare::WatchRules& rules);
  void Cancel();

 private:
  std::unique_ptr<ScanContext> context_;
};

// Run of a WatchedTextFetch of its own, for callers that never stop it.
WatchedText FetchWatchedText(const std::string& url, const compare::WatchRules& rules);

}  // namespace pw
