/*
 * Runs an HTTP server for tests on one thread that polls its listeners and connections together.
 * Run accepts clients and calls Advance on a connection that is ready, which takes it through the
 * TLS handshake, the request and the response until it returns false and Run closes it.
 * Connections belong to that thread alone; tests reach it through settings, flags and counters
 * under mutex_, with wake_ to interrupt the poll and changed_ to report progress back. Responses
 * and modes are looked up while a request is handled, so a test sets them before sending it.
 */
#include "support/test_http_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <utility>

namespace pw::test {

namespace {

constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\n\r\n";
constexpr char kFiller[] = "<p>and more, and more, and more</p>\r\n";

using Clock = std::chrono::steady_clock;

// The end of the request's blank line (CR LF or LF), or npos while it has not arrived.
std::size_t RequestEnd(const std::string& bytes) {
  std::size_t line_start = 0;
  for (std::size_t nl = bytes.find('\n'); nl != std::string::npos; nl = bytes.find('\n', nl + 1)) {
    // Measured from the line's start, so the check for CR cannot reach into the line before, nor
    // before the string when LF comes first.
    std::size_t length = nl - line_start;
    if (length > 0 && bytes[nl - 1] == '\r') --length;
    // A blank line at the very start does not end a request. In "GET / HTTP/1.0\r\n\r\n" the first
    // LF is at 15, so the next line starts at 16; the LF at 17 leaves length 0 once CR is taken
    // off, and the result is 18.
    if (length == 0 && line_start > 0) return nl + 1;
    line_start = nl + 1;
  }
  return std::string::npos;
}

}  // namespace

// One client's progress, used by the server's thread alone and so without a lock. It goes from the
// request line to the rest of the request, then to writing, held or draining, as the mode decides;
// a held one moves on to writing when released.
struct TestHttpServer::Connection {
  enum class State { kReadingLine, kReadingRequest, kHeld, kWriting, kDraining };
  int fd = -1;
  std::string host;  // the address it was made to
  State state = State::kReadingLine;
  Mode mode = Mode::kRespond;
  std::string received;
  std::string path;
  bool recorded = false;
  std::string out;
  std::size_t sent = 0;
  // TLS mode. The context is declared first so that it outlives the session.
  std::shared_ptr<platform::TlsServerContext> tls_context;
  std::unique_ptr<platform::TlsSession> tls;
  bool handshaken = false;
  bool close_notify = true;
  bool flipped = false;         // the last TLS step waits for writing while reading, or the reverse
  bool reset = false;           // close with a reset rather than a close
  Clock::time_point next_byte;  // kTrickle: when the next byte is due
};

TestHttpServer::TestHttpServer(bool v6) : v6_(v6) {
  listener_ = platform::CreateLoopbackListener(1024, &port_, v6);
  if (listener_ < 0 || !wake_.Create()) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // No thread: the port accepts connections that are never answered; tests will fail.
  }
}

TestHttpServer::~TestHttpServer() {
  {
    // The flag is set before the signal, so the thread finds it when it wakes. Descriptors are
    // closed only after the join, since the thread may be polling them.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
  platform::CloseDescriptor(listener_);
  for (const auto& extra : extra_listeners_) platform::CloseDescriptor(extra.first);
  for (const int retired : retired_listeners_) platform::CloseDescriptor(retired);
}

bool TestHttpServer::ListenOnHosts(int last) {
  // The server's port may be taken on the other addresses (by another test's server), so
  // another port is tried for all of them then, 127.0.0.1 included.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Listeners made in this attempt. They become visible to the server's thread only when the
    // whole set is bound.
    std::vector<std::pair<int, std::string>> bound;
    int port = attempt == 0 ? port_ : 0;
    bool all = true;
    for (int n = attempt == 0 ? 2 : 1; n <= last && all; ++n) {
      const std::string host = "127.0.0." + std::to_string(n);
      platform::IpAddress address;
      const int fd = platform::ParseIpAddress(host, &address)
                         ? platform::CreateListener(address, 1024, &port)
                         : -1;
      if (fd < 0) {
        all = false;
      } else {
        bound.emplace_back(fd, host);
      }
    }
    if (!all) {
      for (const auto& listener : bound) platform::CloseDescriptor(listener.first);
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      if (attempt != 0) {
        // The first listener stays open until the end: the server's thread may be
        // polling it now.
        retired_listeners_.push_back(listener_);
        listener_ = bound.front().first;
        bound.erase(bound.begin());
        port_ = port;
      }
      extra_listeners_ = std::move(bound);
    }
    wake_.Signal();  // the server's thread polls them from its next round
    return true;
  }
  return false;
}

void TestHttpServer::CountOpen(const std::string& host, int change) {
  std::lock_guard lock(mutex_);
  // The peak is compared after the change, so closing a connection (-1) leaves it as it was.
  const int open = open_[host] += change;
  int& most = most_open_[host];
  most = std::max(most, open);
}

int TestHttpServer::OpenConnections(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(host);
  return found != open_.end() ? found->second : 0;
}

int TestHttpServer::MostOpenAtOnce(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto found = most_open_.find(host);
  return found != most_open_.end() ? found->second : 0;
}

int TestHttpServer::MostOpenToOneHost() const {
  std::lock_guard lock(mutex_);
  int most = 0;
  for (const auto& entry : most_open_) most = std::max(most, entry.second);
  return most;
}

std::vector<std::pair<std::string, std::string>> TestHttpServer::HeldRequests() const {
  std::lock_guard lock(mutex_);
  return held_requests_;
}

// Takes the lock because ListenOnHosts can change the port and EnableTls the scheme. A URL made
// before either call may no longer fit. A given host goes in as it stands, so an IPv6 address
// needs its brackets.
std::string TestHttpServer::Url(const std::string& path, const std::string& host) const {
  std::lock_guard lock(mutex_);
  const std::string shown = !host.empty() ? host : v6_ ? "[::1]" : "127.0.0.1";
  return (tls_ ? "https://" : "http://") + shown + ":" + std::to_string(port_) + path;
}

bool TestHttpServer::EnableTls(const std::string& cert_pem, const std::string& key_pem,
                               bool close_notify) {
  // Loaded before taking the lock and stored only on success, so a failed load leaves the server
  // as it was. Connections already accepted hold their own pointer to the context they started
  // with.
  auto context = std::make_shared<platform::TlsServerContext>();
  if (!context->Load(cert_pem, key_pem)) return false;
  std::lock_guard lock(mutex_);
  tls_ = std::move(context);
  close_notify_ = close_notify;
  return true;
}

void TestHttpServer::SetResponse(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  responses_[path] = std::move(bytes);
}

void TestHttpServer::SetMode(const std::string& path, Mode mode) {
  std::lock_guard lock(mutex_);
  modes_[path] = mode;
}

void TestHttpServer::SetDefaultMode(Mode mode) {
  std::lock_guard lock(mutex_);
  default_mode_ = mode;
}

int TestHttpServer::HeldCount() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool TestHttpServer::WaitForHeld(int count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // The held count can fall again when a client closes or the test releases, so this waits for
  // enough to be held at one moment, not in total.
  return changed_.wait_for(lock, deadline, [&] { return held_ >= count; });
}

void TestHttpServer::ReleaseHeld() {
  {
    std::lock_guard lock(mutex_);
    // Only a request to the server's thread, which owns the connections and moves them itself.
    // Right after this returns, HeldCount may still show the old number.
    release_ = true;
  }
  wake_.Signal();
}

std::vector<std::string> TestHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

bool TestHttpServer::WaitForBytes(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return bytes_received_ >= count; });
}

int TestHttpServer::UnusedPort() {
  int port = 0;
  // Binding lets the system choose a free port; closing the listener then makes connects to it
  // fail. Returns 0 when no listener could be made.
  const int fd = platform::CreateLoopbackListener(1, &port);
  if (fd < 0) return 0;
  platform::CloseDescriptor(fd);
  return port;
}

std::string TestHttpServer::Response(const std::string& status_and_headers,
                                     const std::string& body) {
  return status_and_headers + "\r\n\r\n" + body;
}

TestHttpServer::Mode TestHttpServer::ModeFor(const std::string& path) const {
  const auto found = modes_.find(path);
  return found != modes_.end() ? found->second : default_mode_;
}

// Returns a copy, so a response already being sent does not change when the test sets another for
// the same path.
std::string TestHttpServer::ResponseFor(const std::string& path) const {
  const auto found = responses_.find(path);
  return found != responses_.end() ? found->second : std::string(kNotFound);
}

void TestHttpServer::Run() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<platform::PollItem> items;
  std::vector<std::pair<int, std::string>> listeners;  // every listener, with its address
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Copied anew in each round, so listeners added by ListenOnHosts join after its wake. The
      // poll items follow the same order, listeners first and then connections, and the loops
      // below rely on it to match them by index.
      listeners.assign(1, {listener_, v6_ ? "::1" : "127.0.0.1"});
      listeners.insert(listeners.end(), extra_listeners_.begin(), extra_listeners_.end());
    }
    items.clear();
    for (const auto& listener : listeners) items.push_back({listener.first, true, false});
    std::chrono::milliseconds wait = platform::kNoTimeout;
    const Clock::time_point now = Clock::now();
    for (const auto& c : connections) {
      // A flipped TLS step needs the opposite readiness. Writing with `flipped` set gives true !=
      // true, which is false, so the connection is polled for reading.
      bool writing = (c->state == Connection::State::kWriting) != c->flipped;
      if (c->state == Connection::State::kWriting && c->mode == Mode::kTrickle &&
          c->next_byte > now) {
        // Not due yet: only read, to notice the client closing, and wake when it is.
        writing = false;
        // Rounded up: with 4.2 ms left it waits 5 ms. Rounding down would wake before the byte is
        // due and, below 1 ms, spin with a zero wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(c->next_byte - now);
        // A negative wait means no timeout has been chosen yet, so the first due time replaces it
        // and later ones only shorten it.
        if (wait.count() < 0 || left < wait) wait = left;
      }
      // Held and unanswered connections are still read, to notice the client closing.
      items.push_back({c->fd, !writing, writing});
    }
    const platform::WaitResult waited = platform::Poll(items, wake_.fd(), wait);
    if (waited == platform::WaitResult::kFailed) break;

    if (waited == platform::WaitResult::kCancelled) {
      // Drained before the flags are read. A flag set after that read comes with a fresh signal,
      // which ends the next poll, so it is not lost.
      wake_.Drain();
      std::lock_guard lock(mutex_);
      if (stop_) break;
      if (release_) {
        release_ = false;
        // Held connections are all released together, so the list can be emptied at once.
        held_requests_.clear();
        for (const auto& c : connections) {
          if (c->state != Connection::State::kHeld) continue;
          // The response as set now, so a test may change it while the request waits.
          c->out = ResponseFor(c->path);
          c->state = Connection::State::kWriting;
          --held_;
        }
        changed_.notify_all();
      }
      // The released connections are written from the next round.
      continue;
    }

    std::vector<std::unique_ptr<Connection>> kept;
    kept.reserve(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
      // Relies on `connections` being unchanged since the poll; new clients are added only after
      // this loop.
      const platform::PollItem& item = items[i + listeners.size()];
      std::unique_ptr<Connection>& c = connections[i];
      // While a trickled byte is pending the connection is polled for reading only, so when its
      // time comes neither flag need be set. Without this test the byte would not be sent.
      const bool due = c->mode == Mode::kTrickle && c->state == Connection::State::kWriting &&
                       c->next_byte <= Clock::now();
      if ((item.readable || item.writable || due) && !Advance(c.get())) {
        CountOpen(c->host, -1);
        if (c->reset) {
          // The session is dropped before the descriptor it was started on goes away.
          c->tls.reset();
          platform::ResetDescriptor(c->fd);
        } else {
          platform::CloseDescriptor(c->fd);
        }
        continue;
      }
      kept.push_back(std::move(c));
    }
    connections = std::move(kept);

    for (std::size_t l = 0; l < listeners.size(); ++l) {
      if (!items[l].readable) continue;
      const int listener = listeners[l].first;
      // Several clients may be waiting behind one readable listener, so it accepts until none is
      // left.
      for (int fd = platform::AcceptConnection(listener); fd >= 0;
           fd = platform::AcceptConnection(listener)) {
        bool close_at_once = false;
        auto c = std::make_unique<Connection>();
        {
          std::lock_guard lock(mutex_);
          close_at_once = default_mode_ == Mode::kCloseAtOnce && modes_.empty();
          c->tls_context = tls_;
          c->close_notify = close_notify_;
        }
        if (c->tls_context) {
          c->tls = std::make_unique<platform::TlsSession>();
          close_at_once = close_at_once || !c->tls->StartServer(fd, *c->tls_context);
        }
        // Closed before it is counted, so such a client does not show in the open or peak counts.
        // A TLS session that fails to start ends the same way.
        if (close_at_once) {
          c->tls.reset();
          platform::CloseDescriptor(fd);
          continue;
        }
        c->fd = fd;
        c->host = listeners[l].second;
        // A client that closed one connection and then opened this one may have its close
        // come after this round's poll: it is counted first, so that the counts never show
        // the two open at once.
        std::erase_if(connections, [this, &c](const std::unique_ptr<Connection>& open) {
          // Advance reads what has arrived and returns false once the client has closed. Only
          // draining connections to the same address are tried; they are not held, so no held
          // count needs correcting here.
          if (open->host != c->host || open->state != Connection::State::kDraining ||
              Advance(open.get())) {
            return false;
          }
          CountOpen(open->host, -1);
          platform::CloseDescriptor(open->fd);
          return true;
        });
        CountOpen(c->host, 1);
        connections.push_back(std::move(c));
      }
    }
  }

  // The open and held counts are wound back for the connections left, and waiters are woken to
  // look again. The peaks stay.
  std::lock_guard lock(mutex_);
  for (const auto& c : connections) {
    if (c->state == Connection::State::kHeld) --held_;
    --open_[c->host];
    platform::CloseDescriptor(c->fd);
  }
  held_requests_.clear();
  changed_.notify_all();
}

// Gives TLS and plain reads the same results, so Advance need not tell them apart. A TLS read may
// have to send first; `flipped` then makes Run poll for writing.
platform::IoResult TestHttpServer::ReceiveFrom(Connection* c, void* buffer, std::size_t size,
                                               std::size_t* count) {
  if (!c->tls) return platform::ReceiveSome(c->fd, buffer, size, count);
  const platform::TlsResult result = c->tls->Read(buffer, size, count);
  c->flipped = result == platform::TlsResult::kWantWrite;
  switch (result) {
    case platform::TlsResult::kDone:
      return platform::IoResult::kDone;
    case platform::TlsResult::kWantRead:
    case platform::TlsResult::kWantWrite:
      return platform::IoResult::kWouldBlock;
    case platform::TlsResult::kClosed:
      return platform::IoResult::kClosed;
    case platform::TlsResult::kFailed:
      break;
  }
  return platform::IoResult::kFailed;
}

// The mirror of ReceiveFrom: here `flipped` means that the write waits for incoming bytes. A
// closed session counts as a failure, since the rest of the response can no longer be delivered.
platform::IoResult TestHttpServer::SendTo(Connection* c, const void* data, std::size_t size,
                                          std::size_t* count) {
  if (!c->tls) return platform::SendSome(c->fd, data, size, count);
  const platform::TlsResult result = c->tls->Write(data, size, count);
  c->flipped = result == platform::TlsResult::kWantRead;
  switch (result) {
    case platform::TlsResult::kDone:
      return platform::IoResult::kDone;
    case platform::TlsResult::kWantRead:
    case platform::TlsResult::kWantWrite:
      return platform::IoResult::kWouldBlock;
    case platform::TlsResult::kClosed:
    case platform::TlsResult::kFailed:
      break;
  }
  return platform::IoResult::kFailed;
}

// Takes one connection as far as it goes without blocking. True means poll it again, false that
// Run must close it. It may take mutex_ itself, so the caller must not hold it.
bool TestHttpServer::Advance(Connection* c) {
  using State = Connection::State;
  if (c->tls && !c->handshaken) {
    const platform::TlsResult result = c->tls->Handshake();
    // The state is still kReadingLine during the handshake, so Run polls for reading unless this
    // flips it.
    c->flipped = result == platform::TlsResult::kWantWrite;
    if (result == platform::TlsResult::kWantRead || result == platform::TlsResult::kWantWrite) {
      return true;
    }
    // A client that refuses the certificate ends up here too.
    if (result != platform::TlsResult::kDone) return false;
    c->handshaken = true;
  }
  if (c->state == State::kWriting) {
    const bool endless = c->mode == Mode::kEndless || c->mode == Mode::kTrickle;
    const bool trickle = c->mode == Mode::kTrickle;
    if (trickle && c->next_byte > Clock::now()) {
      // Woken by the client's side: it may have closed.
      std::array<char, 256> drop;
      std::size_t count = 0;
      const platform::IoResult result = ReceiveFrom(c, drop.data(), drop.size(), &count);
      return result == platform::IoResult::kDone || result == platform::IoResult::kWouldBlock;
    }
    // An empty response skips the loop in the finite modes. With kEndless the loop ends only when
    // the socket would block or fails; with kTrickle it returns after each send.
    while (c->sent < c->out.size() || endless) {
      if (c->sent == c->out.size()) {
        // Replaces what has been sent instead of adding to it, so an endless response does not
        // grow in memory. `sent` must go back to 0 with it.
        c->out = kFiller;
        c->sent = 0;
      }
      std::size_t count = 0;
      // A send may take only part of the bytes: after 30 of 100 the next try offers 70.
      const std::size_t size = trickle ? 1 : c->out.size() - c->sent;
      const platform::IoResult result = SendTo(c, c->out.data() + c->sent, size, &count);
      if (result == platform::IoResult::kWouldBlock) return true;
      if (result != platform::IoResult::kDone) return false;
      c->sent += count;
      if (trickle) {
        // Counted from now and not from the last due time, so a late round is not followed by a
        // burst of bytes.
        c->next_byte = Clock::now() + kTrickleInterval;
        return true;
      }
    }
    if (c->mode == Mode::kStayOpen) {
      c->state = State::kDraining;  // read and dropped; the client ends it
      return true;
    }
    // A close_notify that would block is dropped: the client then sees a cut stream,
    // which it takes as the end of the data all the same.
    if (c->tls && c->close_notify) c->tls->Shutdown();
    // Half-close and wait for the client's close: closing with unread request bytes would
    // reset the connection and could destroy the response before the client reads it.
    platform::ShutdownWrite(c->fd);
    c->state = State::kDraining;
    return true;
  }

  std::array<char, 4096> buffer;
  // Reads until nothing is left. A TLS session can hold decrypted bytes that no longer make the
  // socket readable, so stopping early could leave them waiting.
  for (;;) {
    std::size_t count = 0;
    const platform::IoResult result = ReceiveFrom(c, buffer.data(), buffer.size(), &count);
    if (result == platform::IoResult::kWouldBlock) break;
    if (result != platform::IoResult::kDone) {
      // The client gave up while held, so both records of it are taken back. Two held requests
      // with the same host and path are equal entries, and removing the first one found keeps
      // their number right.
      if (c->state == State::kHeld) {
        std::lock_guard lock(mutex_);
        --held_;
        const auto held =
            std::find(held_requests_.begin(), held_requests_.end(), std::pair{c->host, c->path});
        if (held != held_requests_.end()) held_requests_.erase(held);
        changed_.notify_all();
      }
      return false;
    }
    // Once the request has been taken, later bytes are counted below but not stored.
    if (c->state == State::kReadingLine || c->state == State::kReadingRequest) {
      c->received.append(buffer.data(), count);
    }
    {
      std::lock_guard lock(mutex_);
      bytes_received_ += count;
      changed_.notify_all();
    }
  }

  if (c->state == State::kReadingLine) {
    const std::size_t nl = c->received.find('\n');
    // The line may arrive in pieces; what has come so far stays in `received` for the next call.
    if (nl == std::string::npos) return true;
    std::string line = c->received.substr(0, nl);
    const std::size_t first = line.find(' ');
    if (first != std::string::npos) {
      // In "GET /a HTTP/1.0" the spaces are at 3 and 6, so the path is the 2 bytes from 4, "/a".
      // Without a second space the path is the rest of the line, less its CR; without any space it
      // stays empty.
      const std::size_t second = line.find(' ', first + 1);
      c->path = line.substr(first + 1,
                            second == std::string::npos ? std::string::npos : second - first - 1);
      while (!c->path.empty() && c->path.back() == '\r') c->path.pop_back();
    }
    {
      std::lock_guard lock(mutex_);
      // The mode is fixed for this connection here; a later SetMode affects only requests whose
      // line has yet to be read.
      c->mode = ModeFor(c->path);
    }
    // Returns before the request is recorded, so it does not appear in Requests().
    if (c->mode == Mode::kCloseAtOnce) return false;
    // Goes straight on to the next step, because the rest of the request has often arrived in the
    // same read and may cause no further wake.
    c->state = State::kReadingRequest;
  }

  if (c->state == State::kReadingRequest) {
    const std::size_t end = RequestEnd(c->received);
    if (end == std::string::npos) return true;
    // Held to the end of the step, so a test woken by the notification sees the request, the held
    // count and the held list change together.
    std::lock_guard lock(mutex_);
    requests_.push_back(c->received.substr(0, end));
    changed_.notify_all();
    c->out = ResponseFor(c->path);
    // Bytes after the blank line are dropped too: a connection serves one request.
    c->received.clear();
    switch (c->mode) {
      case Mode::kRespond:
      // Has already returned above when its line was read; listed so that the switch names every
      // mode.
      case Mode::kCloseAtOnce:
      case Mode::kEndless:
      case Mode::kTrickle:
      case Mode::kStayOpen:
        c->state = State::kWriting;
        break;
      case Mode::kReset:
        c->reset = true;
        // With `reset` set, Run resets the connection where it would otherwise close it.
        return false;
      case Mode::kHold:
        c->state = State::kHeld;
        ++held_;
        held_requests_.emplace_back(c->host, c->path);
        break;
      case Mode::kNeverAnswer:
        // Whatever else arrives is read and dropped until the client or the server ends.
        c->state = State::kDraining;
        break;
    }
    return true;
  }
  return true;
}

}  // namespace pw::test
