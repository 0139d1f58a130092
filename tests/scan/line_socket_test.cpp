#include "scan/line_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "support/socket_thread.h"
#include "support/test_http_server.h"

namespace pw {
namespace {

using namespace std::chrono_literals;
using test::SocketThread;
using test::TestHttpServer;
using ::testing::ElementsAreArray;

// Time-outs and name servers are process-wide: every test starts and ends with the defaults.
class LineSocketTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CLineSocket::SetTimeoutsForTesting(0ms, 0ms);
    CLineSocket::SetNameServersForTesting("");
  }
};

// Reads lines until the empty line at the end of the data.
std::vector<std::string> ReadAllLines(CLineSocket& socket) {
  std::vector<std::string> lines;
  for (;;) {
    std::string line = socket.ReadLine();
    if (line.empty() && socket.IsClosed()) return lines;
    lines.push_back(std::move(line));
  }
}

// A datagram socket on 127.0.0.1 that receives name queries and never answers them.
class SilentNameServer {
 public:
  SilentNameServer() { fd_ = platform::CreateLoopbackDatagramSocket(&port_); }
  ~SilentNameServer() { platform::CloseDescriptor(fd_); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool WaitForQuery(std::chrono::milliseconds deadline) const {
    return platform::WaitReadable(fd_, -1, deadline) == platform::WaitResult::kReady;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(LineSocketTest, ReadLineSplitsBytesIntoLines) {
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
    CLineSocket socket;
    ASSERT_TRUE(socket.AdoptForTesting(ours));
    ASSERT_EQ(platform::SendAll(theirs, c.bytes, -1, 10s), platform::WaitResult::kReady);
    platform::CloseDescriptor(theirs);
    EXPECT_THAT(ReadAllLines(socket), ElementsAreArray(c.lines));
    EXPECT_TRUE(socket.IsClosed());
    EXPECT_EQ(socket.ReadLine(), "");
    EXPECT_EQ(socket.GetChar(), CLineSocket::kEndOfData);
  }
}

TEST_F(LineSocketTest, UngetCharComesBackFirst) {
  int ours = -1;
  int theirs = -1;
  ASSERT_TRUE(platform::CreateStreamPair(&ours, &theirs));
  CLineSocket socket;
  ASSERT_TRUE(socket.AdoptForTesting(ours));
  ASSERT_EQ(platform::SendAll(theirs, "ab", -1, 10s), platform::WaitResult::kReady);
  platform::CloseDescriptor(theirs);
  EXPECT_EQ(socket.GetChar(), 'a');
  socket.UngetChar(0xff);
  EXPECT_EQ(socket.GetChar(), 0xff);
  EXPECT_EQ(socket.GetChar(), 'b');
  EXPECT_EQ(socket.GetChar(), CLineSocket::kEndOfData);
}

TEST_F(LineSocketTest, FetchesFromServer) {
  TestHttpServer server;
  server.SetResponse("/a/b?x", "HTTP/1.0 200 OK\nServer: t\n\n<html>\n");
  const std::string request = "GET /a/b?x HTTP/1.0\r\nAccept: */*\r\n\r\n";
  CLineSocket socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_FALSE(socket.IsClosed());
  ASSERT_TRUE(socket.ConnectByName("127.0.0.1", server.port()));
  EXPECT_TRUE(socket.SendString(request));
  EXPECT_THAT(ReadAllLines(socket), ElementsAreArray({"HTTP/1.0 200 OK", "Server: t", "<html>"}));
  EXPECT_TRUE(socket.IsClosed());
  EXPECT_THAT(server.Requests(), ElementsAreArray({request}));
}

TEST_F(LineSocketTest, ConnectByName) {
  TestHttpServer server;
  // Any lookup that reaches a name server hangs there, and the short time-out fails it.
  SilentNameServer silent;
  CLineSocket::SetNameServersForTesting(silent.Address());
  CLineSocket::SetTimeoutsForTesting(2s, 0ms);
  const struct {
    std::string host;
    int port;
    bool connects;
  } cases[] = {
      // Every form inet_addr takes is an address, not a name.
      {"127.0.0.1", server.port(), true},
      {"127.1", server.port(), true},
      {"0x7f000001", server.port(), true},
      {"127.0.0.1", TestHttpServer::UnusedPort(), false},
      // 16 bits of it would be the server's port.
      {"127.0.0.1", server.port() + 0x10000, false},
      {"localhost", server.port(), true},  // from /etc/hosts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    CLineSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_EQ(socket.ConnectByName(c.host, c.port), c.connects);
  }
  EXPECT_FALSE(silent.WaitForQuery(0ms)) << "a name server was asked";
}

TEST_F(LineSocketTest, UnresolvableNameFails) {
  // Nothing listens on the name server's port, so the query is refused at once.
  int port = 0;
  platform::CloseDescriptor(platform::CreateLoopbackDatagramSocket(&port));
  CLineSocket::SetNameServersForTesting("127.0.0.1:" + std::to_string(port));
  CLineSocket socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_FALSE(socket.ConnectByName("no-such-host.invalid", 80));
}

TEST_F(LineSocketTest, LookupTimesOut) {
  SilentNameServer silent;
  CLineSocket::SetNameServersForTesting(silent.Address());
  CLineSocket::SetTimeoutsForTesting(200ms, 0ms);
  CLineSocket socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_FALSE(socket.ConnectByName("no-such-host.invalid", 80));
}

TEST_F(LineSocketTest, CancelEndsLookup) {
  SilentNameServer silent;
  CLineSocket::SetNameServersForTesting(silent.Address());
  // Long enough that only the cancel can end the wait within the test's deadline.
  CLineSocket::SetTimeoutsForTesting(100s, 100s);
  SocketThread worker([](CLineSocket& socket) {
    return socket.Create() && socket.ConnectByName("no-such-host.invalid", 80);
  });
  ASSERT_TRUE(silent.WaitForQuery(10s));  // the lookup is under way
  worker.Cancel();
  EXPECT_EQ(worker.Result(20s), std::optional(false));
}

TEST_F(LineSocketTest, CancelEndsConnect) {
  // A listener with the smallest backlog, filled by one connection: the kernel drops the
  // next connect's SYN, so that connect waits.
  int port = 0;
  const int listener = platform::CreateLoopbackListener(0, &port);
  ASSERT_GE(listener, 0);
  CLineSocket filler;
  ASSERT_TRUE(filler.Create());
  ASSERT_TRUE(filler.ConnectByName("127.0.0.1", port));
  CLineSocket::SetTimeoutsForTesting(100s, 100s);
  SocketThread worker([port](CLineSocket& socket) {
    return socket.Create() && socket.ConnectByName("127.0.0.1", port);
  });
  worker.Cancel();
  EXPECT_EQ(worker.Result(20s), std::optional(false));
  platform::CloseDescriptor(listener);
}

TEST_F(LineSocketTest, CancelEndsReceive) {
  TestHttpServer server;
  server.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  CLineSocket::SetTimeoutsForTesting(100s, 100s);
  SocketThread worker([&server](CLineSocket& socket) {
    if (!socket.Create() || !socket.ConnectByName("127.0.0.1", server.port()) ||
        !socket.SendString("GET / HTTP/1.0\r\n\r\n")) {
      return false;
    }
    return socket.GetChar() == CLineSocket::kEndOfData && socket.IsClosed() &&
           socket.ReadLine().empty();
  });
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  worker.Cancel();
  EXPECT_EQ(worker.Result(20s), std::optional(true));
}

TEST_F(LineSocketTest, CancelBeforehandFailsEveryLaterWait) {
  TestHttpServer server;
  server.SetResponse("/", "HTTP/1.0 200 OK\r\n\r\n");
  CLineSocket early;  // cancelled before its socket exists
  early.CancelBlockingCall();
  ASSERT_TRUE(early.Create());
  EXPECT_FALSE(early.ConnectByName("127.0.0.1", server.port()));

  CLineSocket socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.ConnectByName("127.0.0.1", server.port()));
  socket.CancelBlockingCall();
  EXPECT_FALSE(socket.SendString("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(socket.GetChar(), CLineSocket::kEndOfData);
  EXPECT_TRUE(socket.IsClosed());
}

TEST_F(LineSocketTest, ReceiveTimesOut) {
  TestHttpServer server;
  server.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  CLineSocket::SetTimeoutsForTesting(0ms, 200ms);
  CLineSocket socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.ConnectByName("127.0.0.1", server.port()));
  ASSERT_TRUE(socket.SendString("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(socket.ReadLine(), "");
  EXPECT_TRUE(socket.IsClosed());
}

}  // namespace
}  // namespace pw
