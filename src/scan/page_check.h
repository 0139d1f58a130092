#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "compare/watch_rules.h"
#include "history/version_store.h"
#include "model/page_record.h"
#include "platform/net.h"
#include "scan/crc32.h"
#include "scan/http_address.h"

namespace pw {

class LineConnection;
class ScanDocument;
struct ProxyServer;

// One worker's state. The queue creates it with a page; the check publishes its current
// connection here so that StopAllScans can cancel it. The lock guards the connection alone,
// so that publishing one, twice a page, contends with nothing but a stop.
struct ScanContext {
  PageRecord* page = nullptr;  // the page of the current check, or none
  std::mutex connection_lock;
  LineConnection* connection = nullptr;  // Guarded by connection_lock.
  std::atomic<int> cancel{0};            // set by StopAllScans, read by the check
  ScanDocument* document = nullptr;      // the document that queued the page
  platform::WakeEvent wake;              // shared by the worker's connections, one at a time
  // Called by the check once its last connection has closed while work on what it read
  // remains; none: nothing to tell.
  std::function<void()> connection_closed;
};

// What one fetch of a check has seen so far, and what the line processing decided.
struct FetchState {
  std::string last_modified;
  std::size_t body_bytes = 0;  // bytes of the body lines this fetch has kept
  Crc32 crc;
  bool in_header = true;
  bool restart = false;  // the fetch ended on a redirection
  // Where the body begins in the bytes received (npos until the header has ended), and
  // whether the reading went on into it or is to be continued for the page's text.
  std::size_t body_start = std::string::npos;
  bool body_read = false;
  bool body_wanted = false;
  int status = 0;  // the status line's code; 0 without one
  std::string retry_after;
  // Set at the end of the header lines when the server asked to be left alone until then
  // (429, or 503 with Retry-After): the rest is not read and nothing of it decides.
  platform::TimeValue wait_until = 0;
};

// How long a site that answered 429 without a usable Retry-After is left alone.
inline constexpr platform::TimeValue kTooManyRequestsWait = 60;

// The response that decided a check, as the page's history keeps it.
struct FetchedText {
  std::string status_line;   // the header's first line ("HTTP/1.1 200 OK")
  std::string content_type;  // the Content-Type line's value, empty without one
  std::string body;          // the body's bytes as received, after the header's blank line
  bool cut = false;          // the body stops at the check's byte limit
  // The check took a signature of another text than the page's was of (its rules were
  // set, changed or cleared since): no change, but a version to keep all the same, so that
  // "Changed only when" judges the next check against the text as the rules found it.
  bool new_start = false;
};

// How long a check waits for more of a body that it reads for the page's text alone (the
// header has decided already). A server silent for this long ends the reading, and the
// check ends with the header's outcome and no text.
inline constexpr std::chrono::milliseconds kTextSilence{2000};

// A page's watch rules for one check. With them the check always reads the page's text,
// whatever its Last-modified line says; the signature is WatchedSignature of the selected
// text, and a new signature is a change only when "Changed only when" counts the words
// changed against the selected text of the page's latest kept version (`latest`, when it
// gives one; without one the signature alone decides). A selector that matches nothing,
// or rules that cannot be applied to the page, leave the page as a cut-short check does,
// with the reason. A signature taken under other rules (or none) is replaced without a
// change, and so is one taken under rules by a check without them: what the user chose
// to watch is never a change of the page. But when the page's latest kept version, seen
// through the new rules, gives another part than the page does now, the part changed as
// the rules did: that is a change under the new rules ("Changed only when" judging it).
struct WatchedPart {
  compare::WatchRules rules;
  // `rules` made ready to apply, shared by the checks; null: made ready at each check.
  std::shared_ptr<const compare::PreparedRules> prepared;
  std::function<std::optional<history::Version>()> latest;  // may be empty
};

// What lasts across the fetches of one check.
struct CheckState {
  std::string signature_at_start;
  std::string current_url;
  bool redirected = false;
  const WatchedPart* watch = nullptr;  // none: the page is judged as a whole
  // The page's signature was not taken of the text this check judges (SignatureFits): the
  // new one is taken without a change.
  bool new_start = false;
};

// The most text a check keeps from one response (header text and local copy together);
// past it, and for a longer line, the rest of the response counts as the end of the data,
// so an endless response cannot take the memory.
inline constexpr std::size_t kMaxKeptText = std::size_t{16} << 20;

// One check ends, cut short, once it has run this long or received this many bytes (its
// fetches together), whatever its server does: one that trickles a byte at a time or never
// stops sending cannot hold a worker. A check cut short leaves its page as it was but for
// the header text, which it empties, and the reason.
inline constexpr std::chrono::milliseconds kCheckTimeLimit{std::chrono::minutes(3)};
inline constexpr std::uint64_t kCheckByteLimit = std::uint64_t{64} << 20;
// Other limits for tests; 0 keeps the default.
void SetCheckLimitsForTesting(std::chrono::milliseconds time, std::uint64_t bytes);

// The request for one fetch, byte for byte. Whatever the path holds, the request line
// carries no byte below 0x21, no 0x7F and none above it: those are percent-encoded, so a
// URL cannot add header lines or requests of its own. Credentials in the URL go into an
// Authorization line. Sent to an HTTP proxy (`via`), the request line carries the whole
// URL (without its credentials), and the proxy's credentials a Proxy-Authorization line.
std::string BuildRequest(const HttpAddress& address, const ProxyServer* via = nullptr);
// The request that asks a proxy for a tunnel to the address's host and port.
std::string BuildConnectRequest(const HttpAddress& address, const ProxyServer& proxy);

// The moment a site that answered `status` with `retry_after` (empty when the header had no
// such line) asked to be left alone until, or 0 when it did not ask: 429 waits for its
// Retry-After or kTooManyRequestsWait, 503 only for a Retry-After in the future.
platform::TimeValue WaitAskedFor(int status, std::string_view retry_after, platform::TimeValue now);

// Processes one response line into the working record. Returns false when reading ends
// here (end of a header section that makes the text unneeded, a redirection, "URI:").
bool ProcessLine(std::string_view line, PageRecord& work, CheckState& check, FetchState& fetch);

// Takes the snapshot of the context's page and fetches it; the results are in the
// returned working record, and the page itself is unchanged. The working record's changed
// flag is this check's own finding (set when it found a change), apart from the page's,
// which the user may clear while the check runs; its unavailable reason is why the check
// found no response, kNone when it found one; kSiteAskedToWait with its wait_until when the
// server asked to be left alone. Worker thread.
//
// With `text`, the response that decided the check is kept there whenever its body was
// read whole (to the end of the data, a "URI:" line, the kept text's limit, or cut at the
// check's byte limit), and reset otherwise. A page whose Last-modified line decides is
// read to the end of its header as without `text`, and when that line changed (or there
// was no signature yet) its body is then read for the text alone: to its Content-Length
// or the end of the data, with at most kTextSilence of silence. Nothing of that reading
// alters the check's outcome; a body that stalls or fails leaves no text.
//
// With `watch` (rules that are not empty) the page is judged by its watched part, as
// WatchedPart says; `selected`, when given, receives what the rules took from the page.
// A check that replaces a signature of another text (FetchedText::new_start) reads the
// body for the text as one that found a change does.
std::unique_ptr<PageRecord> CheckPage(ScanContext& context,
                                      std::optional<FetchedText>* text = nullptr,
                                      const WatchedPart* watch = nullptr,
                                      compare::SelectedText* selected = nullptr);

// The reason a page is shown Unavailable with when its rules could not take their part from
// it: SelectText's `reason`, one of the three the list can show.
UnavailableReason WatchedPartReason(std::string_view select_reason);

// Stores the working record's results into the context's page, or drops them when the
// check was cancelled. True when they were stored (the page's row is to be refreshed).
// The changed flag is set when the check set it and never cleared. A check that the site
// asked to wait leaves the page as a cut-short one does, with the moment to wait for. Consumes the
// working record. Worker thread, after the queue's FinishScan.
bool StoreResults(ScanContext& context, std::unique_ptr<PageRecord> work);

}  // namespace pw
