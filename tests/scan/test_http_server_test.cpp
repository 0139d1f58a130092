/*
 * Checks the HTTP server that other tests run against, by talking to it over real sockets.
 * RawClient sends and receives plain bytes without interpreting HTTP, so the tests can see exactly
 * what the server sends and when it closes. Server and clients run side by side; the tests
 * therefore wait for a state, such as a number of held requests, before they check or change
 * anything that depends on it.
 */
#include "support/test_http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "support/scan_helpers.h"

namespace pw::test {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;
using ::testing::ElementsAre;

// A raw client: connects, sends `request`, and returns all it receives until the server
// closes (or "<timeout>" when nothing more comes for a while).
class RawClient {
 public:
  explicit RawClient(int port, const std::string& host = "127.0.0.1") {
    fd_ = platform::CreateStreamSocket();
    platform::IpAddress address = platform::LoopbackIp(false);
    platform::ParseIpAddress(host, &address);
    if (platform::StartConnect(fd_, address, port) == platform::ConnectStart::kInProgress) {
      // A connect in progress has ended, well or badly, once the socket becomes writable; the
      // outcome is read below.
      platform::WaitWritable(fd_, -1, 5s);
    }
    connected_ = platform::ConnectSucceeded(fd_);
  }
  // Closing the socket ends the connection, which the server can notice; one test drops a client
  // for this purpose.
  ~RawClient() { platform::CloseDescriptor(fd_); }

  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return platform::SendAll(fd_, text, -1, 5s) == platform::WaitResult::kReady;
  }
  // The quiet time starts anew with each wait, so it limits the gap between two pieces and not the
  // whole transfer. The ending "<timeout>" tells a connection that is still open from one that was
  // closed.
  std::string ReceiveAll(std::chrono::milliseconds quiet = 10s) {
    std::string all;
    std::array<char, 1024> buffer;
    for (;;) {
      if (platform::WaitReadable(fd_, -1, quiet) != platform::WaitResult::kReady) {
        return all + "<timeout>";
      }
      std::size_t count = 0;
      const platform::IoResult result =
          platform::ReceiveSome(fd_, buffer.data(), buffer.size(), &count);
      if (result == platform::IoResult::kDone) {
        // Adds just the bytes received this time; the rest of the buffer may hold an earlier
        // piece.
        all.append(buffer.data(), count);
      } else if (result != platform::IoResult::kWouldBlock) {
        return all;
      }
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(TestHttpServer, AnswersEachPathWithItsBytesAndRecordsRequests) {
  TestHttpServer server;
  server.SetResponse("/a/b?x", "HTTP/1.0 200 OK\nX: y\n\nbody\n");
  const std::string request = "GET /a/b?x HTTP/1.0\r\nAccept: */*\r\n\r\n";
  {
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    // Sent in two pieces: nothing may be answered before the blank line.
    ASSERT_TRUE(client.Send(request.substr(0, 10)));
    ASSERT_TRUE(client.Send(request.substr(10)));
    EXPECT_EQ(client.ReceiveAll(), "HTTP/1.0 200 OK\nX: y\n\nbody\n");
  }
  {
    RawClient client(server.port());
    ASSERT_TRUE(client.Send("GET /other HTTP/1.0\n\n"));
    EXPECT_EQ(client.ReceiveAll(), "HTTP/1.0 404 Not Found\r\n\r\n");
  }
  // Requests are kept byte for byte, with their own line ends, and a path without a response is
  // recorded too. The order is certain because the first answer was complete before the second
  // client connected.
  EXPECT_THAT(server.Requests(), ElementsAre(request, "GET /other HTTP/1.0\n\n"));
  EXPECT_EQ(server.Url("/p"), "http://127.0.0.1:" + std::to_string(server.port()) + "/p");
}

TEST(TestHttpServer, Modes) {
  TestHttpServer server;
  server.SetResponse("/held", "answer before the hold");
  server.SetMode("/close", TestHttpServer::Mode::kCloseAtOnce);
  server.SetMode("/never", TestHttpServer::Mode::kNeverAnswer);
  server.SetMode("/held", TestHttpServer::Mode::kHold);

  RawClient closed(server.port());
  ASSERT_TRUE(closed.Send("GET /close HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(closed.ReceiveAll(), "");

  RawClient never(server.port());
  ASSERT_TRUE(never.Send("GET /never HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  // Had the server closed the connection, this would be an empty text instead.
  EXPECT_EQ(never.ReceiveAll(200ms), "<timeout>");

  RawClient held(server.port());
  ASSERT_TRUE(held.Send("GET /held HTTP/1.0\r\n\r\n"));
  // The request must be held before the response is changed, or the test would not show that the
  // answer is chosen on release.
  ASSERT_TRUE(server.WaitForHeld(1, 10s));
  EXPECT_EQ(server.HeldCount(), 1);
  server.SetResponse("/held", "held answer");  // a held request gets the response of its release
  server.ReleaseHeld();
  EXPECT_EQ(held.ReceiveAll(), "held answer");
  EXPECT_EQ(server.HeldCount(), 0);
}

TEST(TestHttpServer, DefaultCloseAtOnceClosesBeforeReading) {
  TestHttpServer server;
  server.SetDefaultMode(TestHttpServer::Mode::kCloseAtOnce);
  // Sends nothing, so the server has to close without knowing a path.
  RawClient client(server.port());
  EXPECT_EQ(client.ReceiveAll(), "");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(TestHttpServer, ServesManyConnectionsAtOnce) {
  TestHttpServer server;
  const std::string body(100'000, 'x');  // larger than a socket buffer, so writes interleave
  server.SetResponse("/big", body);
  constexpr int kClients = 32;
  // Sized beforehand so that each thread writes to its own element and the vector never grows
  // meanwhile; no lock is needed.
  std::vector<std::string> answers(kClients);
  {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<RawClient>(server.port()));
      // Every request is sent before the first reader starts, so many answers are under way
      // together.
      ASSERT_TRUE(clients.back()->Send("GET /big HTTP/1.0\r\n\r\n"));
    }
    std::vector<std::thread> readers;
    for (int i = 0; i < kClients; ++i) {
      // The index is copied because the loop variable changes while the thread runs; the two
      // vectors are shared by reference.
      readers.emplace_back([&, i] { answers[i] = clients[i]->ReceiveAll(); });
    }
    // The threads use the clients and fill the answers, so they must end before the clients are
    // destroyed and the answers compared.
    for (auto& reader : readers) reader.join();
  }
  for (const std::string& answer : answers) EXPECT_EQ(answer, body);
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kClients));
}

TEST(TestHttpServer, CountsTheConnectionsOpenToEachHost) {
  TestHttpServer server;
  ASSERT_TRUE(server.ListenOnHosts(3));
  // Holding the requests keeps all four connections open while they are counted.
  server.SetDefaultMode(TestHttpServer::Mode::kHold);
  server.SetResponse("/p", "HTTP/1.0 200 OK\r\n\r\n");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const char* host : {"127.0.0.1", "127.0.0.3", "127.0.0.3", "127.0.0.3"}) {
    clients.push_back(std::make_unique<RawClient>(server.port(), host));
    ASSERT_TRUE(clients.back()->connected()) << host;
    ASSERT_TRUE(clients.back()->Send("GET /p HTTP/1.0\r\n\r\n"));
  }
  ASSERT_TRUE(server.WaitForHeld(4, 10s));
  EXPECT_EQ(server.OpenConnections("127.0.0.3"), 3);
  EXPECT_EQ(server.OpenConnections("127.0.0.2"), 0);
  // Counted per host: four connections are open in all, but three is the most to one address.
  EXPECT_EQ(server.MostOpenToOneHost(), 3);
  EXPECT_EQ(server.HeldRequests().size(), 4u);
  EXPECT_EQ(server.HeldRequests()[1], (std::pair<std::string, std::string>{"127.0.0.3", "/p"}));
  clients[1].reset();  // a client that gives up while held
  // The server learns of the closed connection a little later, so the count is polled.
  EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections("127.0.0.3") == 2; }));
  server.ReleaseHeld();
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(clients[i]->ReceiveAll(), "HTTP/1.0 200 OK\r\n\r\n");
  clients.clear();
  EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections("127.0.0.3") == 0; }));
  // The highest counts outlast the connections: none is open now, yet three were at one time.
  EXPECT_EQ(server.MostOpenAtOnce("127.0.0.3"), 3);
  EXPECT_EQ(server.MostOpenAtOnce("127.0.0.1"), 1);
  EXPECT_TRUE(server.HeldRequests().empty());
}

TEST(TestHttpServer, UnusedPortRefusesConnections) {
  // The constructor reports no error itself; a refused connection shows in connected().
  RawClient client(TestHttpServer::UnusedPort());
  EXPECT_FALSE(client.connected());
}

}  // namespace
}  // namespace pw::test
