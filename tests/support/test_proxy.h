#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace pw::test {

// An HTTP proxy on 127.0.0.1 for tests, on an ephemeral port. A request with an absolute
// URL is forwarded (its request line in origin form, its Proxy-Authorization line taken
// out) and the answer relayed back; CONNECT opens a tunnel. Every host it is asked for is
// reached on this computer, at the port named: 127.0.0.1, or ::1 for an IPv6 address, as
// though every name were this computer's. One thread per connection; the destructor ends
// them all. Every public member may be called from any thread.
class TestProxy {
 public:
  TestProxy();
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", with "USERINFO@" before the address when given.
  std::string Url(const std::string& userinfo = "") const;

  // From now on a request without this Basic proxy authorization gets 407.
  void RequireCredentials(const std::string& user, const std::string& password);
  // From now on CONNECT gets `status_line` ("HTTP/1.1 403 Forbidden") and no tunnel.
  void RefuseTunnels(const std::string& status_line);
  // What each client sent up to and including its blank line, in order.
  std::vector<std::string> Requests() const;

 private:
  void Accept();
  void Serve(int client);

  int listener_ = -1;
  int port_ = 0;
  platform::WakeEvent wake_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::string credentials_;  // the expected "Basic ..." value, or empty
  std::string refusal_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;  // last: starts once the rest exists
};

}  // namespace pw::test
