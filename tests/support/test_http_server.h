#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "platform/tls.h"

namespace pw::test {

// A real HTTP server on 127.0.0.1 for tests: an ephemeral port, one thread polling every
// connection (so many may be open at once), canned response bytes per request path. It is
// listening once constructed; the destructor closes every connection and joins the thread.
// Every public member may be called from any thread. In TLS mode (EnableTls) every
// connection accepted afterwards is a TLS session first, and the same modes apply to
// what is sent and received inside it.
class TestHttpServer {
 public:
  // kRespond: answer when the request's blank line has arrived, then close.
  // kCloseAtOnce: close without reading or sending anything.
  // kNeverAnswer: read, never answer, never close (until destruction).
  // kHold: read the request, then wait until ReleaseHeld() before answering as kRespond.
  // kEndless: answer, then send filler lines for ever (until the client closes).
  // kTrickle: as kEndless, one byte every kTrickleInterval.
  // kReset: read the request, then reset the connection (a TCP RST) without answering.
  // kStayOpen: answer, then send nothing more and never close (until the client closes).
  enum class Mode {
    kRespond,
    kCloseAtOnce,
    kNeverAnswer,
    kHold,
    kEndless,
    kTrickle,
    kReset,
    kStayOpen
  };
  static constexpr std::chrono::milliseconds kTrickleInterval{5};

  // Listens on 127.0.0.1, or on ::1 alone with `v6`.
  explicit TestHttpServer(bool v6 = false);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://HOST:PORT" + path, "https://" in TLS mode; HOST is the server's own address
  // ("127.0.0.1" or "[::1]") unless `host` names another.
  std::string Url(const std::string& path, const std::string& host = "") const;

  // Serves TLS with `cert_pem` and `key_pem` from the next connection on. With
  // `close_notify` false a response ends with the connection's close alone, as a cut
  // stream does. False when the certificate or key does not load.
  bool EnableTls(const std::string& cert_pem, const std::string& key_pem, bool close_notify = true);

  // The exact bytes answered for a request path, the path as it appears in the request line
  // ("/a/b?x"). Unknown paths get "HTTP/1.0 404 Not Found\r\n\r\n".
  void SetResponse(const std::string& path, std::string bytes);
  // A mode for one path. The request line decides, so a per-path kCloseAtOnce closes once
  // that line has arrived; only a default kCloseAtOnce with no per-path modes closes
  // before reading anything.
  void SetMode(const std::string& path, Mode mode);
  void SetDefaultMode(Mode mode);

  int HeldCount() const;  // connections waiting in kHold
  bool WaitForHeld(int count, std::chrono::milliseconds deadline);
  // Answers every connection held now, with the path's response as set at this moment;
  // later kHold requests are held again.
  void ReleaseHeld();

  // Every request received, its raw bytes up to and including the blank line, in order.
  std::vector<std::string> Requests() const;
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds deadline);
  // Until `count` bytes in all have arrived from the clients: as received on a plain
  // server (a TLS client's hello counts), as decrypted in TLS mode.
  bool WaitForBytes(std::size_t count, std::chrono::milliseconds deadline);

  // Listens on 127.0.0.2 to 127.0.0.`last` as well, on the same port, so that pages of
  // several sites (one per address) reach the one server. False when an address cannot be
  // had. Call before the first connection.
  bool ListenOnHosts(int last);
  // Connections open now to `host` ("127.0.0.3"), and the most that were open to it at
  // once since the server started: accepted and not yet closed by either side.
  int OpenConnections(const std::string& host) const;
  int MostOpenAtOnce(const std::string& host) const;
  // The most open at once to any one host.
  int MostOpenToOneHost() const;
  // The request path of each held connection, in the order they arrived, with its host.
  std::vector<std::pair<std::string, std::string>> HeldRequests() const;

  // A port on 127.0.0.1 where nothing listens, for refused connects.
  static int UnusedPort();
  // `status_and_headers` (lines joined by CR LF, no final blank line), the blank line, `body`.
  static std::string Response(const std::string& status_and_headers, const std::string& body);

 private:
  struct Connection;
  void Run();
  void StartRequest(Connection* connection);
  bool Advance(Connection* connection);  // false: close it
  // Through the connection's TLS session when it has one.
  platform::IoResult ReceiveFrom(Connection* connection, void* buffer, std::size_t size,
                                 std::size_t* count);
  platform::IoResult SendTo(Connection* connection, const void* data, std::size_t size,
                            std::size_t* count);
  // Caller holds mutex_.
  Mode ModeFor(const std::string& path) const;
  std::string ResponseFor(const std::string& path) const;

  // Counts a connection to `host` open or closed. Takes mutex_.
  void CountOpen(const std::string& host, int change);

  int listener_ = -1;
  // Guarded by mutex_ once the server's thread runs: the listeners and the port.
  std::vector<std::pair<int, std::string>> extra_listeners_;  // with the address each serves
  std::vector<int> retired_listeners_;
  int port_ = 0;
  bool v6_ = false;
  platform::WakeEvent wake_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::map<std::string, std::string> responses_;
  std::map<std::string, Mode> modes_;
  Mode default_mode_ = Mode::kRespond;
  std::vector<std::string> requests_;
  std::size_t bytes_received_ = 0;
  std::shared_ptr<platform::TlsServerContext> tls_;  // shared with its sessions
  bool close_notify_ = true;
  int held_ = 0;
  bool release_ = false;
  bool stop_ = false;
  std::map<std::string, int> open_;                                 // per host
  std::map<std::string, int> most_open_;                            // per host
  std::vector<std::pair<std::string, std::string>> held_requests_;  // host, path
};

}  // namespace pw::test
