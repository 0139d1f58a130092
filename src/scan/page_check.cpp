#include "scan/page_check.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "compare/difference.h"
#include "platform/clock.h"
#include "platform/compat_names.h"
#include "platform/text.h"
#include "scan/line_connection.h"
#include "scan/proxy.h"
#include "scan/retry_after.h"
#include "scan/scan_internal.h"
#include "scan/url_reference.h"

namespace pw {
namespace {

using platform::StartsWithNoCase;

constexpr std::string_view kLocation = "Location: ";
constexpr std::string_view kLastModified = "Last-modified: ";
constexpr std::string_view kRetryAfter = "Retry-After:";

bool IsCancelled(const ScanContext& context) { return context.cancel.load() != 0; }

// 0 means the default. Atomic because tests set them while workers read them.
std::atomic<std::int64_t> time_limit_ms{0};
std::atomic<std::uint64_t> byte_limit{0};

bool IsCutShort(UnavailableReason reason) {
  return reason == UnavailableReason::kTimeLimit || reason == UnavailableReason::kSizeLimit;
}

bool IsWatchReason(UnavailableReason reason) {
  return reason == UnavailableReason::kWatchedPartMissing ||
         reason == UnavailableReason::kWatchTooLong ||
         reason == UnavailableReason::kWatchNotApplicable;
}

// "HTTP/1.1 429 Too Many Requests" gives 429; 0 for a line that is no status line.
int StatusCode(std::string_view line) {
  if (!StartsWithNoCase(line, "HTTP/")) return 0;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

UnavailableReason FailureOr(const LineConnection& connection, UnavailableReason otherwise) {
  const UnavailableReason failure = connection.Failure();
  return failure != UnavailableReason::kNone ? failure : otherwise;
}

// A failed connect to the proxy, told apart from one to the page's host.
UnavailableReason ProxyReason(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::kNameNotFound:
      return UnavailableReason::kProxyNameNotFound;
    case UnavailableReason::kConnectionRefused:
      return UnavailableReason::kProxyRefused;
    case UnavailableReason::kConnectTimedOut:
      return UnavailableReason::kProxyTimedOut;
    case UnavailableReason::kConnectFailed:
      return UnavailableReason::kProxyFailed;
    default:
      return reason;
  }
}

// The most a proxy's answer to CONNECT may hold before the tunnel: far more than any sends.
constexpr std::size_t kMaxTunnelAnswerLine = 8192;
constexpr int kMaxTunnelAnswerLines = 100;

// Reads one line of the proxy's answer, ended by LF (a CR before it dropped). False at the
// end of the data or past the limit.
bool ReadTunnelAnswerLine(LineConnection& connection, std::string* line) {
  line->clear();
  for (;;) {
    const int c = connection.ReadChar();
    if (c == LineConnection::kEndOfData) return false;
    if (c == '\n') break;
    if (line->size() >= kMaxTunnelAnswerLine) return false;
    line->push_back(static_cast<char>(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Asks the proxy for a tunnel to the page's host. True when it answered with a success
// ("HTTP/1.x 2xx") and the blank line after its header lines, nothing more.
bool OpenTunnel(LineConnection& connection, const HttpAddress& address, const ProxyServer& proxy,
                UnavailableReason* reason) {
  *reason = UnavailableReason::kProxyFailed;
  if (!connection.SendString(BuildConnectRequest(address, proxy))) {
    if (IsCutShort(connection.Failure())) *reason = connection.Failure();
    return false;
  }
  std::string line;
  bool ok = ReadTunnelAnswerLine(connection, &line) && line.size() >= 12 &&
            line.starts_with("HTTP/1.") && line[8] == ' ' && line[9] == '2';
  for (int count = 0; ok; ++count) {
    ok = count < kMaxTunnelAnswerLines && ReadTunnelAnswerLine(connection, &line);
    if (ok && line.empty()) return true;
  }
  if (IsCutShort(connection.Failure())) *reason = connection.Failure();
  return false;
}

// Connects the fetch to the page's host, directly or through `proxy` (for an https page a
// tunnel), and starts TLS for an https page. False, with the reason, when that failed.
bool OpenFetch(LineConnection& connection, const HttpAddress& address, const ProxyServer* proxy,
               UnavailableReason* reason) {
  if (proxy != nullptr && !proxy->usable) {
    *reason = UnavailableReason::kProxyUnusable;
    return false;
  }
  if (!connection.ConnectByName(proxy != nullptr ? proxy->host : address.host,
                                proxy != nullptr ? proxy->port : address.port)) {
    *reason = FailureOr(connection, UnavailableReason::kConnectFailed);
    if (proxy != nullptr) *reason = ProxyReason(*reason);
    return false;
  }
  if (proxy != nullptr && address.tls && !OpenTunnel(connection, address, *proxy, reason)) {
    return false;
  }
  // A handshake that fails, or a certificate that does not verify, is a failed connect:
  // never a fetch over an unverified connection. Through a tunnel too: the session is
  // with the page's host, end to end.
  if (address.tls && !connection.StartTls(address.host)) {
    *reason = FailureOr(connection, UnavailableReason::kTlsHandshakeFailed);
    return false;
  }
  return true;
}

// The connection of one fetch, published in the context while it lives so that
// StopAllScans can cancel it.
class FetchConnection {
 public:
  explicit FetchConnection(ScanContext& context)
      : context_(context), connection_(std::make_unique<LineConnection>(&context.wake)) {
    PublishConnection(context_, connection_.get());
  }
  ~FetchConnection() { PublishConnection(context_, nullptr); }
  FetchConnection(const FetchConnection&) = delete;
  FetchConnection& operator=(const FetchConnection&) = delete;
  LineConnection& operator*() const { return *connection_; }
  LineConnection* operator->() const { return connection_.get(); }
  // Closes the connection now; nothing of it may be used afterwards.
  void Close() {
    PublishConnection(context_, nullptr);
    connection_.reset();
  }

 private:
  ScanContext& context_;
  std::unique_ptr<LineConnection> connection_;
};

// The limits of one check, shared by its fetches.
struct CheckLimits {
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t bytes_left = 0;
};

// How one fetch ended: with the check's result in the working record (a response, or why
// there was none), on a redirection to fetch next, or without a result to give.
enum class FetchEnd { kDone, kRedirect, kFailed };

// Reads the response line by line into the working record until the lines decide, the data
// ends, the check is cancelled or the kept text is full.
// Notes where the body begins (with the line that ended the header when that was a "<"
// line) and whether the reading goes on into it.
void NoteHeaderEnd(const LineConnection& connection, std::string_view line,
                   std::uint64_t line_start, bool reading_on, const PageRecord& work,
                   const CheckState& check, FetchState& fetch) {
  fetch.body_start =
      static_cast<std::size_t>(line.empty() ? connection.BytesConsumed() : line_start);
  fetch.body_read = reading_on;
  // A Last-modified line that changed decided at the header's end; the body is still
  // wanted for the page's text.
  // Under watch rules the body decides, and is read whole rather than line by line.
  fetch.body_wanted = !reading_on && work.keep_local_copy == 0 && !fetch.restart &&
                      fetch.wait_until == 0 &&
                      (check.watch != nullptr ||
                       (!fetch.last_modified.empty() && (work.changed == 1 || check.new_start)));
}

void ReadResponse(const ScanContext& context, LineConnection& connection, PageRecord& work,
                  CheckState& check, FetchState& fetch) {
  if (IsCancelled(context)) return;
  for (;;) {
    const std::uint64_t line_start = connection.BytesConsumed();
    const std::string line = connection.ReadLine(kMaxKeptText);
    if (line.empty() && connection.IsClosed()) return;
    if (IsCancelled(context)) return;
    if (line.size() >= kMaxKeptText) return;
    const bool was_in_header = fetch.in_header;
    const bool reading_on = ProcessLine(line, work, check, fetch);
    if (was_in_header && !fetch.in_header) {
      NoteHeaderEnd(connection, line, line_start, reading_on, work, check, fetch);
    }
    if (!reading_on) return;
    if (IsCancelled(context)) return;
    if (work.header.size() + fetch.body_bytes > kMaxKeptText) return;
  }
}

// The value of the header's first line named `name` (with its colon), blanks around it
// dropped; empty without one.
std::string_view HeaderValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find("\r\n");
    const std::string_view line = header.substr(0, end);
    if (StartsWithNoCase(line, name)) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return value;
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 2);
  }
  return {};
}

// The header's Content-Length, when it has one that is a plain number.
bool ContentLength(std::string_view header, std::uint64_t* length) {
  const std::string_view value = HeaderValue(header, "Content-Length:");
  if (value.empty() || value.size() > 18) return false;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *length = n;
  return true;
}

// Reads the rest of a body that the header decided without, for the page's text: to its
// Content-Length, else to the end of the data. False when it did not arrive whole (silence,
// a failure, the check's time limit or a stop); cut at the check's byte limit it counts.
// `*end` is where the body ends in the bytes received.
bool ReadBodyForText(const ScanContext& context, LineConnection& connection, const PageRecord& work,
                     const CheckState& check, const FetchState& fetch, std::uint64_t* end) {
  // A body that decides is waited for as any response is.
  if (check.watch == nullptr) connection.ShortenReceiveWait(kTextSilence);
  std::uint64_t length = 0;
  const bool sized = ContentLength(work.header, &length);
  const std::uint64_t read = connection.BytesConsumed() - fetch.body_start;
  if (sized && read < length) connection.Skip(length - read);
  if (!sized) connection.Skip(UINT64_MAX);
  *end = connection.BytesConsumed();
  if (IsCancelled(context)) return false;
  if (sized && *end - fetch.body_start >= length) {
    *end = fetch.body_start + length;
    return true;
  }
  const UnavailableReason failure = connection.Failure();
  return failure == UnavailableReason::kNone || failure == UnavailableReason::kSizeLimit;
}

// Keeps the response's text in `text` when its body was read whole; `record` holds the
// bytes received, and goes into it.
void KeepText(const ScanContext& context, LineConnection& connection, const PageRecord& work,
              const CheckState& check, const FetchState& fetch, std::string& record,
              std::optional<FetchedText>* text) {
  if (fetch.body_start == std::string::npos || !(fetch.body_read || fetch.body_wanted)) return;
  std::uint64_t end = connection.BytesConsumed();
  if (fetch.body_wanted && !ReadBodyForText(context, connection, work, check, fetch, &end)) return;
  FetchedText kept;
  kept.cut = connection.Failure() == UnavailableReason::kSizeLimit;
  record.resize(static_cast<std::size_t>(std::min<std::uint64_t>(end, record.size())));
  record.erase(0, std::min(fetch.body_start, record.size()));
  kept.body = std::move(record);
  const std::string_view header = work.header;
  kept.status_line = std::string(header.substr(0, header.find("\r\n")));
  kept.content_type = std::string(HeaderValue(header, "Content-Type:"));
  *text = std::move(kept);
}

// Takes `signature`, taken under `rules`, as the page's: a change when it differs from a
// signature of the same text, a new start without a change when the page's was taken of
// another (SignatureFits). True when it differs.
bool TakeSignature(std::string signature, const compare::WatchRules& rules, CheckState& check,
                   PageRecord& work) {
  if (signature == work.signature) return false;
  if (!compare::SignatureFits(work.signature, rules)) {
    check.new_start = true;
  } else {
    work.last_updated = platform::Now();
    work.changed = 1;
  }
  work.signature = std::move(signature);
  return true;
}

// What a whole response decides: without a Last-modified line its sum is the signature, and
// without header lines the reason why there was no response to judge.
void JudgeResponse(const ScanContext& context, CheckState& check, const FetchState& fetch,
                   std::uint64_t received, UnavailableReason ended, PageRecord& work) {
  if (fetch.wait_until != 0) {
    // An answer that asks to wait says nothing of the page: StoreResults keeps the page's
    // own text, signature and flag.
    work.header.clear();
    work.changed = 0;
    work.unavailable_reason = UnavailableReason::kSiteAskedToWait;
    work.wait_until = fetch.wait_until;
    return;
  }
  if (!IsCancelled(context) && !work.header.empty() && fetch.last_modified.empty() &&
      check.watch == nullptr) {
    char text[32];
    std::snprintf(text, sizeof text, "CRC = 0x%08lx",
                  static_cast<unsigned long>(fetch.crc.Value()));
    TakeSignature(text, {}, check, work);
  }
  if (work.header.empty()) {
    if (ended != UnavailableReason::kNone)
      work.unavailable_reason = ended;
    else if (received == 0)
      work.unavailable_reason = UnavailableReason::kNoResponse;
    else
      work.unavailable_reason = UnavailableReason::kNoHeader;
  }
}

// Judges a whole response by its watched part: its text taken by the rules decides the
// signature, and the words changed against the latest kept version's part whether a new
// signature is a change. A part the rules cannot take leaves the page as a cut-short check
// does: no header, the reason.
void JudgeWatchedPart(const WatchedPart& watch, const std::optional<FetchedText>& text,
                      CheckState& check, PageRecord& work, compare::SelectedText* out) {
  std::optional<compare::PreparedRules> own;
  const compare::PreparedRules& rules =
      watch.prepared != nullptr ? *watch.prepared : own.emplace(watch.rules);
  compare::SelectedText now = text ? compare::SelectText(text->body, text->content_type, rules)
                                   : compare::SelectText({}, {}, rules);
  if (!now.ok) {
    work.header.clear();
    work.unavailable_reason = WatchedPartReason(now.reason);
  } else {
    std::string signature = compare::WatchedSignature(now.text, watch.rules);
    // The page's latest kept version's part under these rules, when it has one; a page
    // never checked is new whatever its history holds.
    const auto part_before = [&]() -> std::optional<compare::SelectedText> {
      if (!watch.latest || work.signature.empty()) return std::nullopt;
      const std::optional<history::Version> latest = watch.latest();
      if (!latest) return std::nullopt;
      return compare::SelectText(latest->body, latest->content_type, rules);
    };
    const auto counts_against = [&](const compare::SelectedText& before) {
      const compare::Difference difference = compare::Compare(before.text, now.text, 0);
      return compare::CountsAsChanged(watch.rules, difference.words_added,
                                      difference.words_removed);
    };
    if (!compare::SignatureFits(work.signature, watch.rules)) {
      // Rules new to the page: its signature was of another text, and says nothing. The
      // latest kept version seen through the new rules does: a part that changed since
      // then is a change under them, one that did not is where the next check starts.
      const std::optional<compare::SelectedText> before = part_before();
      if (before && before->ok &&
          compare::WatchedSignature(before->text, watch.rules) != signature &&
          counts_against(*before)) {
        work.signature = std::move(signature);
        work.last_updated = platform::Now();
        work.changed = 1;
      } else {
        TakeSignature(std::move(signature), watch.rules, check, work);
      }
    } else if (signature != work.signature) {
      bool counts = true;
      const std::optional<compare::SelectedText> before = part_before();
      if (before && before->ok) counts = counts_against(*before);
      // A change too small to count still moves the signature: the next one is judged
      // against the kept version again, so small changes add up.
      work.signature = std::move(signature);
      if (counts) {
        work.last_updated = platform::Now();
        work.changed = 1;
      }
    }
  }
  if (out != nullptr) *out = std::move(now);
}

// One fetch of the check's current URL, through the proxy the settings name for it.
FetchEnd Fetch(ScanContext& context, const ProxySettings& proxies, CheckLimits& limits,
               PageRecord& work, CheckState& check, std::optional<FetchedText>* text,
               compare::SelectedText* selected) {
  // Rules need the text whether or not the caller keeps it.
  std::optional<FetchedText> own_text;
  if (text == nullptr && check.watch != nullptr) text = &own_text;
  if (text != nullptr) text->reset();
  std::string record;  // the bytes received, for the text; outlives the connection
  FetchConnection connection(context);
  bool created = false;
  {
    // The worker's wake-up descriptor is made with its first connection, one at a time,
    // under the lock for that alone; the connections after it share it.
    std::lock_guard creation(ConnectionCreationLock());
    created = connection->Create();
  }
  if (!created) return FetchEnd::kFailed;
  HttpAddress address;
  if (!ParseHttpAddress(check.current_url, &address)) {
    // Never fetched, and never left looking as it did: the list says why.
    work.header.clear();
    work.unavailable_reason = check.redirected ? UnavailableReason::kRedirectNotCheckable
                                               : UnavailableReason::kUrlNotCheckable;
    return FetchEnd::kDone;
  }
  connection->SetLimits(limits.deadline, limits.bytes_left);
  const ProxyServer* proxy = proxies.ProxyFor(address);
  UnavailableReason failed = UnavailableReason::kConnectFailed;
  if (IsCancelled(context) || !OpenFetch(*connection, address, proxy, &failed)) {
    work.header.clear();
    work.unavailable_reason = failed;
    return FetchEnd::kDone;
  }
  work.header.clear();
  if (work.keep_local_copy == 0) work.body_lines.clear();
  const platform::TimeValue now = platform::Now();
  work.last_scanned = now;
  if (work.first_scanned == 0) work.first_scanned = now;
  if (text != nullptr) connection->RecordInto(&record);
  // A failed send shows as an empty response; nothing to decide here.
  connection->SendString(BuildRequest(address, proxy != nullptr && !address.tls ? proxy : nullptr));

  FetchState fetch;
  ReadResponse(context, *connection, work, check, fetch);
  const std::uint64_t received = connection->BytesReceived();
  limits.bytes_left -= std::min(limits.bytes_left, received);
  const UnavailableReason ended = connection->Failure();
  if (IsCutShort(ended)) {
    // Nothing of a response that was cut off decides; StoreResults keeps the page's own.
    work.header.clear();
    work.unavailable_reason = ended;
    return FetchEnd::kDone;
  }
  if (fetch.restart) return FetchEnd::kRedirect;
  JudgeResponse(context, check, fetch, received, ended, work);
  // The outcome is decided, but for the watched part: what follows reads for the text.
  if (text != nullptr && ended == UnavailableReason::kNone && !work.header.empty() &&
      !IsCancelled(context)) {
    KeepText(context, *connection, work, check, fetch, record, text);
  }
  if (check.watch != nullptr && !work.header.empty() && !IsCancelled(context) &&
      work.unavailable_reason == UnavailableReason::kNone) {
    const UnavailableReason failed = connection->Failure();
    // Everything is read: the connection goes, and with it the page's place among its
    // site's connections, so that the site's next page is fetched while this one's watched
    // part is worked out.
    connection.Close();
    if (context.connection_closed) context.connection_closed();
    if (!*text && failed != UnavailableReason::kNone && failed != UnavailableReason::kSizeLimit) {
      // The body that decides never came whole: nothing of it is judged.
      work.header.clear();
      work.unavailable_reason = failed;
    } else {
      JudgeWatchedPart(*check.watch, *text, check, work, selected);
    }
  }
  return FetchEnd::kDone;
}

}  // namespace

void SetCheckLimitsForTesting(std::chrono::milliseconds time, std::uint64_t bytes) {
  time_limit_ms.store(time.count());
  byte_limit.store(bytes);
}

std::string BuildRequest(const HttpAddress& address, const ProxyServer* via) {
  // The Host line lets a server that serves several sites answer for the right one.
  const std::string target = (via != nullptr ? "http://" + HostAndPort(address) : std::string()) +
                             EncodeRequestTarget(address.path);
  std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + HostAndPort(address) + "\r\n";
  if (via != nullptr && via->has_credentials) {
    request += "Proxy-Authorization: " + BasicCredentials(via->user, via->password) + "\r\n";
  }
  if (address.has_credentials) {
    request += "Authorization: " + BasicCredentials(address.user, address.password) + "\r\n";
  }
  request += "User-Agent: ";
  request += compat::kUserAgent;
  request += "\r\nAccept: */*\r\n\r\n";
  return request;
}

std::string BuildConnectRequest(const HttpAddress& address, const ProxyServer& proxy) {
  // Always with the port: the tunnel has no scheme to take a default from.
  const std::string host = HostAndPort(address, true);
  std::string request = "CONNECT " + host + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (proxy.has_credentials) {
    request += "Proxy-Authorization: " + BasicCredentials(proxy.user, proxy.password) + "\r\n";
  }
  request += "User-Agent: ";
  request += compat::kUserAgent;
  request += "\r\n\r\n";
  return request;
}

platform::TimeValue WaitAskedFor(int status, std::string_view retry_after,
                                 platform::TimeValue now) {
  if (status != 429 && status != 503) return 0;
  platform::TimeValue until = 0;
  if (ParseRetryAfter(retry_after, now, &until)) return until;
  return status == 429 ? now + kTooManyRequestsWait : 0;
}

bool ProcessLine(std::string_view line, PageRecord& work, CheckState& check, FetchState& fetch) {
  if (fetch.in_header) {
    if (work.header.empty() && !line.empty() && line.front() != '<')
      fetch.status = StatusCode(line);
    if (StartsWithNoCase(line, kRetryAfter)) {
      fetch.retry_after = std::string(line.substr(kRetryAfter.size()));
    }
    if (line.empty() || line.front() == '<') {
      fetch.in_header = false;
      fetch.wait_until = WaitAskedFor(fetch.status, fetch.retry_after, platform::Now());
      if (fetch.wait_until != 0) return false;  // nothing more of this answer counts
      if (work.keep_local_copy == 0 && !fetch.last_modified.empty()) return false;
      if (work.keep_local_copy == 0 && check.watch != nullptr) return false;  // read whole
      if (work.keep_local_copy == 1 && !work.body_lines.empty() && !fetch.last_modified.empty() &&
          fetch.last_modified == check.signature_at_start) {
        return false;  // the kept text is still current
      }
      work.body_lines.clear();
      fetch.body_bytes = 0;
    } else {
      work.header.append(line);
      work.header.append("\r\n");
    }
  }
  if (!fetch.in_header && work.keep_local_copy == 1) {
    work.body_lines.emplace_back(line);
    fetch.body_bytes += line.size();
  }

  if (!check.redirected && StartsWithNoCase(line, kLocation)) {
    // A relative target ("/moved") is resolved against the URL that answered, as a browser
    // does; taken as it stands it could never be fetched.
    std::string target = ResolveReference(check.current_url, line.substr(kLocation.size()));
    if (target != check.current_url) {
      check.current_url = std::move(target);
      check.redirected = true;
      fetch.restart = true;
      return false;
    }
  }
  if (StartsWithNoCase(line, "URI:")) return false;
  if (!StartsWithNoCase(line, "Date:") && !StartsWithNoCase(line, "Location:")) {
    if (check.watch == nullptr) UpdateWithoutLongNumbers(fetch.crc, line);
  }
  // Under watch rules the watched part decides, never the date of the whole page.
  if (check.watch == nullptr && StartsWithNoCase(line, kLastModified)) {
    fetch.last_modified = std::string(line.substr(kLastModified.size()));
    TakeSignature(fetch.last_modified, {}, check, work);
  }
  return true;
}

UnavailableReason WatchedPartReason(std::string_view select_reason) {
  if (select_reason == "the watched part is not on the page")
    return UnavailableReason::kWatchedPartMissing;
  if (select_reason == "the expression takes too long on this page")
    return UnavailableReason::kWatchTooLong;
  return UnavailableReason::kWatchNotApplicable;
}

std::unique_ptr<PageRecord> CheckPage(ScanContext& context, std::optional<FetchedText>* text,
                                      const WatchedPart* watch, compare::SelectedText* selected) {
  auto work = std::make_unique<PageRecord>();
  CheckState check;
  {
    PageLock lock(context.page->mutex());
    context.page->RaiseBusy();
    *work = *context.page;
    check.signature_at_start = work->signature;
  }
  check.current_url = work->url;
  if (watch != nullptr && !watch->rules.IsEmpty()) check.watch = watch;
  // What this check finds, apart from what the page held: the user may mark the page seen
  // while it runs, and the store must not bring back a flag taken at the start.
  work->changed = 0;
  work->unavailable_reason = UnavailableReason::kNone;
  work->wait_until = 0;
  work->last_attempt = platform::Now();

  const std::int64_t limit_ms = time_limit_ms.load();
  CheckLimits limits;
  limits.deadline = std::chrono::steady_clock::now() +
                    (limit_ms > 0 ? std::chrono::milliseconds(limit_ms) : kCheckTimeLimit);
  limits.bytes_left = byte_limit.load() > 0 ? byte_limit.load() : kCheckByteLimit;
  if (text != nullptr) text->reset();
  const std::shared_ptr<const ProxySettings> proxies = CurrentProxySettings();
  // A redirection is fetched in its turn, unless a stop came meanwhile.
  while (Fetch(context, *proxies, limits, *work, check, text, selected) == FetchEnd::kRedirect &&
         !IsCancelled(context)) {
  }
  if (text != nullptr && *text) (*text)->new_start = check.new_start;
  return work;
}

bool StoreResults(ScanContext& context, std::unique_ptr<PageRecord> work) {
  PageRecord& page = *context.page;
  PageLock lock(page.mutex());
  page.LowerBusy();
  // The flag stays set: a stop ends the worker, which must not take it as cleared for a
  // page it was handed before the stop.
  if (context.cancel.load() != 0) return false;
  // Only what the check decides; what the user changed meanwhile (URL, description,
  // frequency, local-copy flag, last accessed, the changed flag cleared) stays.
  page.header = std::move(work->header);
  page.unavailable_reason = work->unavailable_reason;
  page.last_attempt = work->last_attempt;  // with its reason, whatever the check reached
  page.wait_until = work->wait_until;
  if (IsCutShort(work->unavailable_reason) ||
      work->unavailable_reason == UnavailableReason::kSiteAskedToWait ||
      IsWatchReason(work->unavailable_reason)) {
    return true;  // as a failed connect leaves it
  }
  page.body_lines = std::move(work->body_lines);
  page.signature = std::move(work->signature);
  if (work->changed == 1) page.changed = 1;
  page.first_scanned = work->first_scanned;
  page.last_scanned = work->last_scanned;
  page.last_updated = work->last_updated;
  return true;
}

}  // namespace pw
