/*
 * Accepts clients on a loopback port and gives each one a thread that reads a request head,
 * records it, and then refuses, tunnels or forwards it. Accept starts Serve for a new connection;
 * Serve reads the head, copies the current settings under mutex_, connects onward and leaves the
 * rest to Relay. The socket waits all watch wake_ as well, so one Signal from the destructor ends
 * them. A changed setting counts for heads recorded after it, even on connections opened before.
 */
#include "support/test_proxy.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "scan/http_address.h"

namespace pw::test {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxHead = 64 * 1024;

// Only `text` is folded, so `prefix` must be given in lower case; a capital in it would never
// match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Reads until the blank line that ends a request's head; `*head` is the head with that
// line, `*rest` whatever came after it. False when the client closed first or the wait
// was ended.
bool ReadHead(int fd, int wake_fd, std::string* head, std::string* rest) {
  std::string bytes;
  std::array<char, 4096> buffer;
  for (;;) {
    std::size_t end = bytes.find("\r\n\r\n");
    std::size_t length = 4;
    // Bare line feeds end a head too, and the earlier end wins. With no CRLF end, `end` is npos,
    // the largest value, so `lf < end` holds.
    if (const std::size_t lf = bytes.find("\n\n"); lf != std::string::npos && lf < end) {
      end = lf;
      length = 2;
    }
    if (end != std::string::npos) {
      *head = bytes.substr(0, end + length);
      *rest = bytes.substr(end + length);
      return true;
    }
    if (bytes.size() > kMaxHead) return false;
    if (platform::WaitReadable(fd, wake_fd, 30s) != platform::WaitResult::kReady) return false;
    std::size_t count = 0;
    const platform::IoResult result =
        platform::ReceiveSome(fd, buffer.data(), buffer.size(), &count);
    if (result == platform::IoResult::kDone) {
      bytes.append(buffer.data(), count);
    } else if (result != platform::IoResult::kWouldBlock) {
      return false;
    }
  }
}

// A connection to this computer at `host`'s port: ::1 for a bracketed address, 127.0.0.1
// for any other host. -1 when it does not connect.
int ConnectTo(std::string_view host_port, int wake_fd) {
  const bool v6 = host_port.starts_with('[');
  // The last colon, since an IPv6 address has its own: "[::1]:8080" gives port 8080.
  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return -1;
  const int port = std::atoi(std::string(host_port.substr(colon + 1)).c_str());
  const int fd = platform::CreateStreamSocket(v6);
  if (fd < 0) return -1;
  const platform::ConnectStart started = platform::StartConnect(fd, platform::LoopbackIp(v6), port);
  if (started == platform::ConnectStart::kConnected) return fd;
  if (started == platform::ConnectStart::kInProgress &&
      platform::WaitWritable(fd, wake_fd, 10s) == platform::WaitResult::kReady &&
      platform::ConnectSucceeded(fd)) {
    return fd;
  }
  platform::CloseDescriptor(fd);
  return -1;
}

// Copies bytes both ways until both sides have closed (each close passed on as a
// half-close) or the wait is ended.
void Relay(int a, int b, int wake_fd) {
  bool open[2] = {true, true};
  std::array<char, 16384> buffer;
  while (open[0] || open[1]) {
    // A finished side is passed as -1: a socket at its end stays readable, and the loop would spin
    // on it.
    platform::PollItem items[2] = {{open[0] ? a : -1, true, false},
                                   {open[1] ? b : -1, true, false}};
    if (platform::Poll(items, wake_fd, 60s) != platform::WaitResult::kReady) return;
    for (int side = 0; side < 2; ++side) {
      if (!items[side].readable) continue;
      const int from = side == 0 ? a : b;
      const int to = side == 0 ? b : a;
      std::size_t count = 0;
      const platform::IoResult result =
          platform::ReceiveSome(from, buffer.data(), buffer.size(), &count);
      if (result == platform::IoResult::kWouldBlock) continue;
      // End of stream, a receive error and a failed send all end this direction only. A client
      // that is done sending can so still get its answer through the other one.
      if (result != platform::IoResult::kDone ||
          platform::SendAll(to, std::string_view(buffer.data(), count), wake_fd, 10s) !=
              platform::WaitResult::kReady) {
        open[side] = false;
        platform::ShutdownWrite(to);
      }
    }
  }
}

// The head without its Proxy-Authorization line, the request line in origin form.
std::string ForwardedHead(const std::string& head, std::string* host_port) {
  const std::size_t line_end = head.find('\n');
  const std::string line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first + 1);
  const std::string target = line.substr(first + 1, second - first - 1);
  // "http://host:port/path": the authority, then the path.
  const std::size_t authority = target.find("://") + 3;
  const std::size_t path = target.find('/', authority);
  *host_port = target.substr(authority, path - authority);
  std::string out = line.substr(0, first + 1) +
                    (path == std::string::npos ? "/" : target.substr(path)) + line.substr(second) +
                    "\n";
  // The blank line is copied like a header and closes the new head. Every line here ends in a line
  // feed, because ReadHead cuts the head right after one.
  std::size_t at = line_end + 1;
  while (at < head.size()) {
    const std::size_t end = head.find('\n', at);
    const std::string header = head.substr(at, end - at + 1);
    if (!StartsWithNoCase(header, "proxy-authorization:")) out += header;
    at = end + 1;
  }
  return out;
}

}  // namespace

TestProxy::TestProxy() {
  listener_ = platform::CreateLoopbackListener(64, &port_);
  if (listener_ < 0 || !wake_.Create()) return;
  try {
    acceptor_ = std::thread([this] { Accept(); });
  } catch (...) {
    // No thread: the port accepts connections that are never answered; tests will fail.
  }
}

TestProxy::~TestProxy() {
  // The acceptor is joined first, so that no thread is added once the list is swapped out. The
  // joins run without mutex_, which a Serve still at work may need, and the listener is closed
  // when nothing waits on it any more.
  wake_.Signal();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  platform::CloseDescriptor(listener_);
}

std::string TestProxy::Url(const std::string& userinfo) const {
  return "http://" + (userinfo.empty() ? "" : userinfo + "@") +
         "127.0.0.1:" + std::to_string(port_);
}

void TestProxy::RequireCredentials(const std::string& user, const std::string& password) {
  std::lock_guard lock(mutex_);
  credentials_ = BasicCredentials(user, password);
}

void TestProxy::RefuseTunnels(const std::string& status_line) {
  std::lock_guard lock(mutex_);
  refusal_ = status_line;
}

std::vector<std::string> TestProxy::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestProxy::Accept() {
  for (;;) {
    if (platform::WaitReadable(listener_, wake_.fd(), platform::kNoTimeout) !=
        platform::WaitResult::kReady) {
      return;
    }
    for (int fd = platform::AcceptConnection(listener_); fd >= 0;
         fd = platform::AcceptConnection(listener_)) {
      std::lock_guard lock(mutex_);
      try {
        connections_.emplace_back([this, fd] { Serve(fd); });
      } catch (...) {
        platform::CloseDescriptor(fd);
      }
    }
  }
}

// Handles one head per connection and closes `client` before it returns. Whatever the client sends
// later is relayed as it is, so a second request would be neither recorded nor rewritten.
void TestProxy::Serve(int client) {
  std::string head;
  std::string rest;
  if (!ReadHead(client, wake_.fd(), &head, &rest)) {
    platform::CloseDescriptor(client);
    return;
  }
  std::string credentials;
  std::string refusal;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any check, so refused requests are listed too.
    requests_.push_back(head);
    credentials = credentials_;
    refusal = refusal_;
  }
  const auto answer = [&](const std::string& status_line) {
    platform::SendAll(client, status_line + "\r\n\r\n", wake_.fd(), 10s);
  };
  // The line feed before the name and the CRLF after the value pin a whole line, so a value that
  // merely begins alike does not pass.
  const bool authorized = credentials.empty() || head.find("\nProxy-Authorization: " + credentials +
                                                           "\r\n") != std::string::npos;
  const bool tunnel = head.starts_with("CONNECT ");
  int server = -1;
  if (!authorized) {
    answer("HTTP/1.1 407 Proxy Authentication Required");
  } else if (tunnel && !refusal.empty()) {
    answer(refusal);
  } else if (tunnel) {
    // 8 is the length of "CONNECT ": in "CONNECT localhost:443 HTTP/1.1" the next blank is at 21,
    // which leaves "localhost:443".
    const std::size_t end = head.find(' ', 8);
    server = ConnectTo(std::string_view(head).substr(8, end - 8), wake_.fd());
    if (server < 0) {
      answer("HTTP/1.1 502 Bad Gateway");
    } else {
      answer("HTTP/1.1 200 Connection established");
    }
  } else {
    std::string host_port;
    const std::string forwarded = ForwardedHead(head, &host_port);
    server = ConnectTo(host_port, wake_.fd());
    if (server < 0) {
      answer("HTTP/1.0 502 Bad Gateway");
    } else {
      platform::SendAll(server, forwarded, wake_.fd(), 10s);
    }
  }
  if (server >= 0) {
    // Bytes that came in with the head, such as a body, go first; Relay only sends what it
    // receives itself.
    if (!rest.empty()) platform::SendAll(server, rest, wake_.fd(), 10s);
    Relay(client, server, wake_.fd());
    platform::CloseDescriptor(server);
  }
  platform::CloseDescriptor(client);
}

}  // namespace pw::test
