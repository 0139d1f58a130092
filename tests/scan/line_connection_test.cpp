#include "scan/line_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "support/socket_thread.h"
#include "support/test_dns_server.h"
#include "support/test_http_server.h"

namespace pw {
namespace {

using namespace std::chrono_literals;
using test::SocketThread;
using test::TestDnsServer;
using test::TestHttpServer;
using ::testing::ElementsAreArray;

// Time-outs and name servers are process-wide: every test starts and ends with the defaults.
class LineConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LineConnection::SetTimeoutsForTesting(0ms, 0ms);
    LineConnection::SetNameServersForTesting("");
  }
};

// Reads lines until the empty line at the end of the data.
std::vector<std::string> ReadAllLines(LineConnection& socket) {
  std::vector<std::string> lines;
  for (;;) {
    std::string line = socket.ReadLine();
    if (line.empty() && socket.IsClosed()) return lines;
    lines.push_back(std::move(line));
  }
}

// A listener that takes no connection: one that fills its smallest backlog makes the kernel
// drop the SYN of every later connect to it, which then waits, as for a host that is gone.
class Blackhole {
 public:
  // On ::1 with `v6`; on `port` when it is not 0.
  explicit Blackhole(bool v6 = false, int port = 0) : port_(port) {
    listener_ = platform::CreateLoopbackListener(0, &port_, v6);
    filler_ = platform::CreateStreamSocket(v6);
    if (listener_ >= 0 && platform::StartConnect(filler_, platform::LoopbackIp(v6), port_) ==
                              platform::ConnectStart::kInProgress) {
      platform::WaitWritable(filler_, -1, 10s);
    }
  }
  ~Blackhole() {
    platform::CloseDescriptor(filler_);
    platform::CloseDescriptor(listener_);
  }
  bool ok() const { return listener_ >= 0 && platform::ConnectSucceeded(filler_); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int listener_ = -1;
  int filler_ = -1;
};

platform::IpAddress Ip(const char* text) {
  platform::IpAddress address;
  EXPECT_TRUE(platform::ParseIpAddress(text, &address)) << text;
  return address;
}

TEST_F(LineConnectionTest, ReadLineSplitsBytesIntoLines) {
  const std::string long_line(10'000, 'a');  // more than two buffer refills
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF LF ends a line once", "X\r\nY\n\nZ", {"X", "Y", "Z"}},
      {"CR LF CR LF is one empty line", "X\r\n\r\nZ", {"X", "", "Z"}},
      {"LF CR is one line end", "X\n\rY", {"X", "Y"}},
      {"CR CR is one line end", "X\r\rY", {"X", "Y"}},
      {"lone CR", "X\rY", {"X", "Y"}},
      {"lone LF", "X\nY", {"X", "Y"}},
      {"third line end starts an empty line", "X\n\n\nY", {"X", "", "Y"}},
      {"leading line end", "\r\nX", {"", "X"}},
      {"line end closing the data", "X\r\n", {"X"}},
      {"cut by the end of data", std::string(1000, 'b'), {std::string(1000, 'b')}},
      {"0xFF and NUL are data", std::string("a\xff\0b\nc", 6), {std::string("a\xff\0b", 4), "c"}},
      {"long line across refills", long_line + "\r\nZ", {long_line, "Z"}},
      {"CR LF split by a refill", std::string(4095, 'c') + "\r\nZ", {std::string(4095, 'c'), "Z"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ours = -1;
    int theirs = -1;
    ASSERT_TRUE(platform::CreateStreamPair(&ours, &theirs));
    LineConnection socket;
    ASSERT_TRUE(socket.AdoptForTesting(ours));
    ASSERT_EQ(platform::SendAll(theirs, c.bytes, -1, 10s), platform::WaitResult::kReady);
    platform::CloseDescriptor(theirs);
    EXPECT_THAT(ReadAllLines(socket), ElementsAreArray(c.lines));
    EXPECT_TRUE(socket.IsClosed());
    EXPECT_EQ(socket.ReadLine(), "");
    EXPECT_EQ(socket.ReadChar(), LineConnection::kEndOfData);
  }
}

TEST_F(LineConnectionTest, PutBackComesBackFirst) {
  int ours = -1;
  int theirs = -1;
  ASSERT_TRUE(platform::CreateStreamPair(&ours, &theirs));
  LineConnection socket;
  ASSERT_TRUE(socket.AdoptForTesting(ours));
  ASSERT_EQ(platform::SendAll(theirs, "ab", -1, 10s), platform::WaitResult::kReady);
  platform::CloseDescriptor(theirs);
  EXPECT_EQ(socket.ReadChar(), 'a');
  socket.PutBack(0xff);
  EXPECT_EQ(socket.ReadChar(), 0xff);
  EXPECT_EQ(socket.ReadChar(), 'b');
  EXPECT_EQ(socket.ReadChar(), LineConnection::kEndOfData);
}

TEST_F(LineConnectionTest, FetchesFromServer) {
  TestHttpServer server;
  server.SetResponse("/a/b?x", "HTTP/1.0 200 OK\nServer: t\n\n<html>\n");
  const std::string request = "GET /a/b?x HTTP/1.0\r\nAccept: */*\r\n\r\n";
  LineConnection socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_FALSE(socket.IsClosed());
  ASSERT_TRUE(socket.ConnectByName("127.0.0.1", server.port()));
  EXPECT_TRUE(socket.SendString(request));
  EXPECT_THAT(ReadAllLines(socket), ElementsAreArray({"HTTP/1.0 200 OK", "Server: t", "<html>"}));
  EXPECT_TRUE(socket.IsClosed());
  EXPECT_THAT(server.Requests(), ElementsAreArray({request}));
}

TEST_F(LineConnectionTest, ConnectByName) {
  TestHttpServer server;
  TestHttpServer server6(true);
  // Any lookup that reaches a name server hangs there, and the short time-out fails it.
  TestDnsServer silent;
  silent.SetSilent(true);
  LineConnection::SetNameServersForTesting(silent.Address());
  LineConnection::SetTimeoutsForTesting(2s, 0ms);
  const struct {
    std::string host;
    int port;
    bool connects;
    UnavailableReason failure;
  } cases[] = {
      // Every form inet_addr takes is an address, not a name; so is every IPv6 address.
      {"127.0.0.1", server.port(), true, UnavailableReason::kNone},
      {"127.1", server.port(), true, UnavailableReason::kNone},
      {"0x7f000001", server.port(), true, UnavailableReason::kNone},
      {"::1", server6.port(), true, UnavailableReason::kNone},
      {"0:0::1", server6.port(), true, UnavailableReason::kNone},
      {"127.0.0.1", TestHttpServer::UnusedPort(), false, UnavailableReason::kConnectionRefused},
      // 16 bits of it would be the server's port.
      {"127.0.0.1", server.port() + 0x10000, false, UnavailableReason::kUrlNotCheckable},
      {"localhost", server.port(), true, UnavailableReason::kNone},  // from /etc/hosts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    LineConnection socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_EQ(socket.ConnectByName(c.host, c.port), c.connects);
    EXPECT_EQ(socket.Failure(), c.failure);
  }
  EXPECT_EQ(silent.QueryCount(), 0) << "a name server was asked";
}

TEST_F(LineConnectionTest, NamesGiveBothFamiliesTriedInTheResolversOrder) {
  TestHttpServer server;  // 127.0.0.1 only: ::1 at its port refuses
  server.SetResponse("/", "HTTP/1.0 200 OK\r\n\r\n");
  TestHttpServer server6(true);
  server6.SetResponse("/", "HTTP/1.0 200 OK\r\n\r\n");
  TestDnsServer dns;
  dns.SetAddresses("refusing-first.test", {Ip("::1"), Ip("127.0.0.1")});
  dns.SetAddresses("v6-only.test", {Ip("::1")});
  dns.SetAddresses("v4-only.test", {Ip("127.0.0.1")});
  dns.SetAddresses("no-addresses.test", {});
  LineConnection::SetNameServersForTesting(dns.Address());
  const struct {
    const char* host;
    int port;
    UnavailableReason failure;
  } cases[] = {
      {"refusing-first.test", server.port(), UnavailableReason::kNone},
      {"REFUSING-FIRST.test", server.port(), UnavailableReason::kNone},
      {"v6-only.test", server6.port(), UnavailableReason::kNone},
      {"v4-only.test", server.port(), UnavailableReason::kNone},
      {"v6-only.test", server.port(), UnavailableReason::kConnectionRefused},
      {"no-addresses.test", server.port(), UnavailableReason::kNameNotFound},
      {"unknown.test", server.port(), UnavailableReason::kNameNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    LineConnection socket;
    ASSERT_TRUE(socket.Create());
    const bool connected = socket.ConnectByName(c.host, c.port);
    EXPECT_EQ(socket.Failure(), c.failure);
    ASSERT_EQ(connected, c.failure == UnavailableReason::kNone);
    if (!connected) continue;
    ASSERT_TRUE(socket.SendString("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(socket.ReadLine(), "HTTP/1.0 200 OK");
  }
  EXPECT_GE(dns.QueryCount(), 2);
}

TEST_F(LineConnectionTest, NextAddressStartsWhileTheFirstStillWaits) {
  // The first address never answers; the connect time-out bounds every attempt together,
  // so only an attempt started while the first one waits can connect within it.
  TestHttpServer server;
  server.SetResponse("/", "HTTP/1.0 200 OK\r\n\r\n");
  Blackhole gone(true, server.port());
  ASSERT_TRUE(gone.ok());
  TestDnsServer dns;
  dns.SetAddresses("slow-first.test", {Ip("::1"), Ip("127.0.0.1")});
  LineConnection::SetNameServersForTesting(dns.Address());
  LineConnection::SetTimeoutsForTesting(LineConnection::kAttemptDelay * 20, 0ms);
  LineConnection socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.ConnectByName("slow-first.test", server.port()));
  ASSERT_TRUE(socket.SendString("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(socket.ReadLine(), "HTTP/1.0 200 OK");

  // With every address gone, the time-out ends it.
  Blackhole gone4(false);
  ASSERT_TRUE(gone4.ok());
  LineConnection::SetTimeoutsForTesting(LineConnection::kAttemptDelay * 2, 0ms);
  Blackhole gone6(true, gone4.port());
  dns.SetAddresses("all-gone.test", {Ip("127.0.0.1"), Ip("::1")});
  LineConnection late;
  ASSERT_TRUE(late.Create());
  EXPECT_FALSE(late.ConnectByName("all-gone.test", gone4.port()));
  EXPECT_EQ(late.Failure(), UnavailableReason::kConnectTimedOut);
}

TEST_F(LineConnectionTest, NameLookupFailures) {
  TestDnsServer silent;
  silent.SetSilent(true);
  int closed_port = 0;  // nothing listens there, so the query is refused at once
  platform::CloseDescriptor(platform::CreateLoopbackDatagramSocket(&closed_port));
  const struct {
    std::string servers;
    UnavailableReason failure;
  } cases[] = {
      {silent.Address(), UnavailableReason::kNameLookupTimedOut},
      {"127.0.0.1:" + std::to_string(closed_port), UnavailableReason::kNameLookupFailed},
  };
  LineConnection::SetTimeoutsForTesting(300ms, 0ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.servers);
    LineConnection::SetNameServersForTesting(c.servers);
    LineConnection socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.ConnectByName("no-such-host.test", 80));
    EXPECT_EQ(socket.Failure(), c.failure);
  }
}

TEST_F(LineConnectionTest, CancelEndsLookup) {
  TestDnsServer silent;
  silent.SetSilent(true);
  LineConnection::SetNameServersForTesting(silent.Address());
  // Long enough that only the cancel can end the wait within the test's deadline.
  LineConnection::SetTimeoutsForTesting(100s, 100s);
  SocketThread worker([](LineConnection& socket) {
    return socket.Create() && socket.ConnectByName("no-such-host.invalid", 80);
  });
  ASSERT_TRUE(silent.WaitForQueries(1, 10s));  // the lookup is under way
  worker.Cancel();
  EXPECT_EQ(worker.Result(20s), std::optional(false));
}

TEST_F(LineConnectionTest, CancelEndsConnect) {
  // Both addresses of a name wait, so the second attempt is under way too.
  Blackhole gone4(false);
  ASSERT_TRUE(gone4.ok());
  Blackhole gone6(true, gone4.port());
  ASSERT_TRUE(gone6.ok());
  TestDnsServer dns;
  dns.SetAddresses("gone.test", {Ip("::1"), Ip("127.0.0.1")});
  LineConnection::SetNameServersForTesting(dns.Address());
  LineConnection::SetTimeoutsForTesting(100s, 100s);
  for (const char* host : {"127.0.0.1", "gone.test"}) {
    SCOPED_TRACE(host);
    SocketThread worker([host, port = gone4.port()](LineConnection& socket) {
      return socket.Create() && socket.ConnectByName(host, port);
    });
    worker.Cancel();
    EXPECT_EQ(worker.Result(20s), std::optional(false));
  }
}

TEST_F(LineConnectionTest, CancelEndsReceive) {
  TestHttpServer server;
  server.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  LineConnection::SetTimeoutsForTesting(100s, 100s);
  SocketThread worker([&server](LineConnection& socket) {
    if (!socket.Create() || !socket.ConnectByName("127.0.0.1", server.port()) ||
        !socket.SendString("GET / HTTP/1.0\r\n\r\n")) {
      return false;
    }
    return socket.ReadChar() == LineConnection::kEndOfData && socket.IsClosed() &&
           socket.ReadLine().empty();
  });
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  worker.Cancel();
  EXPECT_EQ(worker.Result(20s), std::optional(true));
}

TEST_F(LineConnectionTest, CancelBeforehandFailsEveryLaterWait) {
  TestHttpServer server;
  server.SetResponse("/", "HTTP/1.0 200 OK\r\n\r\n");
  LineConnection early;  // cancelled before its socket exists
  early.CancelBlockingCall();
  ASSERT_TRUE(early.Create());
  EXPECT_FALSE(early.ConnectByName("127.0.0.1", server.port()));

  LineConnection socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.ConnectByName("127.0.0.1", server.port()));
  socket.CancelBlockingCall();
  EXPECT_FALSE(socket.SendString("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(socket.ReadChar(), LineConnection::kEndOfData);
  EXPECT_TRUE(socket.IsClosed());
}

TEST_F(LineConnectionTest, ReceiveTimesOut) {
  TestHttpServer server;
  server.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  LineConnection::SetTimeoutsForTesting(0ms, 200ms);
  LineConnection socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.ConnectByName("127.0.0.1", server.port()));
  ASSERT_TRUE(socket.SendString("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(socket.ReadLine(), "");
  EXPECT_TRUE(socket.IsClosed());
}

// A send that cannot go on ends with the reasons a receive gives: the peer gone, a peer that
// takes nothing within the receive time-out or before the check's deadline, a cancel.
TEST_F(LineConnectionTest, SendFailuresSayWhy) {
  struct Case {
    const char* name;
    std::function<void(LineConnection&, int& peer)> before;
    UnavailableReason reason;
  };
  const Case cases[] = {
      {"peer gone",
       [](LineConnection&, int& peer) { platform::CloseDescriptor(std::exchange(peer, -1)); },
       UnavailableReason::kConnectionReset},
      {"peer takes nothing",
       [](LineConnection&, int&) { LineConnection::SetTimeoutsForTesting(0ms, 200ms); },
       UnavailableReason::kReceiveTimedOut},
      {"check deadline",
       [](LineConnection& socket, int&) {
         socket.SetLimits(std::chrono::steady_clock::now() + 200ms, UINT64_MAX);
       },
       UnavailableReason::kTimeLimit},
  };
  // Far more than a socket pair's buffers hold, so that a peer that reads nothing blocks it.
  const std::string request(std::size_t{16} << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ours = -1;
    int theirs = -1;
    ASSERT_TRUE(platform::CreateStreamPair(&ours, &theirs));
    LineConnection socket;
    ASSERT_TRUE(socket.AdoptForTesting(ours));
    c.before(socket, theirs);
    EXPECT_FALSE(socket.SendString(request));
    EXPECT_EQ(socket.Failure(), c.reason);
    platform::CloseDescriptor(theirs);
    LineConnection::SetTimeoutsForTesting(0ms, 0ms);
  }

  // A cancel ends a send that waits, with no reason of its own.
  LineConnection::SetTimeoutsForTesting(100s, 100s);
  int theirs = -1;
  SocketThread worker([&theirs, &request](LineConnection& socket) {
    int ours = -1;
    if (!platform::CreateStreamPair(&ours, &theirs) || !socket.AdoptForTesting(ours)) return false;
    return !socket.SendString(request) && socket.Failure() == UnavailableReason::kNone;
  });
  worker.Cancel();
  EXPECT_EQ(worker.Result(20s), std::optional(true));
  platform::CloseDescriptor(theirs);
}

}  // namespace
}  // namespace pw
