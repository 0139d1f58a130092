/*
 * Fetches one page through CheckPage, using a PageRecord that lives only for the call, and turns
 * the outcome into a WatchedText. Run sorts that outcome in a fixed order: stopped, refused by the
 * rules, no response, then text. Cancel meets it only in the shared context, through a flag and
 * the current connection.
 */
#include "scan/watched_text.h"

#include <mutex>
#include <optional>

#include "scan/line_connection.h"
#include "scan/page_check.h"

namespace pw {

WatchedTextFetch::WatchedTextFetch() : context_(std::make_unique<ScanContext>()) {}

// Defined here because the header only declares ScanContext, and unique_ptr needs the complete
// type to delete it.
WatchedTextFetch::~WatchedTextFetch() = default;

WatchedText WatchedTextFetch::Run(const std::string& url, const compare::WatchRules& rules) {
  PageRecord page;
  page.url = url;
  context_->page = &page;
  std::optional<FetchedText> text;
  WatchedPart watch;
  watch.rules = rules;
  WatchedText found;
  std::unique_ptr<PageRecord> work = CheckPage(*context_, &text, &watch, &found.selected);
  {
    PageLock lock(page.mutex());
    page.LowerBusy();
  }
  context_->page = nullptr;
  // Tested before the results are used, so a stop wins even over a response that arrived whole.
  // Run does not reset the flag.
  if (context_->cancel.load() != 0) {
    found = {};
    found.selected.reason = "stopped";
    return found;
  }
  if (text) found.status_line = text->status_line;
  if (work->header.empty() && !found.selected.reason.empty()) return found;  // rules said why
  if (work->header.empty()) {
    found.unavailable = work->unavailable_reason;
    found.selected = {};
    found.selected.reason = UnavailableReasonText(work->unavailable_reason, work->wait_until);
    return found;
  }
  // Empty rules take no part: the check judged the page whole, so the text is taken here.
  if (rules.IsEmpty()) {
    found.selected = text ? compare::SelectText(text->body, text->content_type, rules)
                          : compare::SelectText({}, {}, rules);
  }
  return found;
}

void WatchedTextFetch::Cancel() {
  ScanContext& context = *context_;
  context.cancel.store(1);
  // The flag is already set by now, so a Run that has no connection at this moment still reports
  // the stop.
  std::lock_guard guard(context.connection_lock);
  if (context.connection != nullptr) context.connection->CancelBlockingCall();
}

WatchedText FetchWatchedText(const std::string& url, const compare::WatchRules& rules) {
  WatchedTextFetch fetch;
  return fetch.Run(url, rules);
}

}  // namespace pw
