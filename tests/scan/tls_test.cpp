/*
 * Checks pages and drives bare connections over TLS against local test servers, each set up with a
 * certificate chosen for the case. One group of tests hands a PageRecord to Check and compares the
 * fields it leaves with the requests the server recorded. The other group works a LineConnection
 * step by step: Create, ConnectByName, StartTls, then sending and reading. The clock and the
 * time-outs are set through static calls and outlive a test, so the fixture resets them after each
 * one. Tests that cancel first wait until the server has seen bytes or a request, so that the
 * cancel falls in the intended phase.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"
#include "scan/scan_internal.h"
#include "support/scan_helpers.h"
#include "support/socket_thread.h"
#include "support/test_http_server.h"
#include "support/test_tls.h"

namespace pw {
namespace {

using test::Check;
using namespace std::chrono_literals;
using test::SocketThread;
using test::TestCertificate;
using test::TestHttpServer;
using test::TestTls;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Serves both as the Last-modified value sent and as the signature expected, so a check must keep
// the header's text unaltered.
constexpr const char* kStamp = "Tue, 14 Nov 1995 10:00:00 GMT";

// A response of many lines, well past one TLS record and one receive buffer.
std::string LongResponse() {
  // Without a Last-modified line the signature has to come from the content, which is what the CRC
  // test needs.
  std::string response =
      "HTTP/1.0 200 OK\r\nServer: t\r\nDate: Mon, 01 Jan 1996 00:00:00 GMT\r\n\r\n";
  for (int i = 0; i < 3000; ++i)
    response += "<p>line " + std::to_string(i) + " of the page</p>\r\n";
  return response;
}

// The trust store is the test authority's from the first test on; time-outs are reset.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on without its
    // certificates.
    ASSERT_TRUE(TestTls::Get().ok());
    // A fixed clock lets the tests compare last_updated and last_scanned with exactly 1000.
    platform::SetNowForTesting(1000);
  }
  // Runs after a failed test too, so a 1000 s time-out or the fixed clock does not leak into the
  // next one.
  void TearDown() override {
    platform::SetNowForTesting(std::nullopt);
    LineConnection::SetTimeoutsForTesting(0ms, 0ms);
  }

  // Hands back the result of EnableTls for the caller to assert on. With close_notify false the
  // server just cuts the stream at the end instead of announcing it.
  static bool Serve(TestHttpServer& server, const TestCertificate& certificate,
                    bool close_notify = true) {
    return server.EnableTls(certificate.cert_pem, certificate.key_pem, close_notify);
  }
};

TEST_F(TlsTest, LastModifiedPageOverHttps) {
  TestHttpServer server;
  ASSERT_TRUE(Serve(server, TestTls::Get().localhost()));
  const std::string response = std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp +
                               "\r\nContent-Type: text/html\r\n\r\n<html>text</html>\r\n";
  server.SetResponse("/p", response);
  const std::string port = std::to_string(server.port());
  // By address (matched against the certificate's IP address) and by name (SNI and the
  // DNS name, the name looked up in /etc/hosts); the scheme in any case.
  const std::string urls[] = {server.Url("/p"), "HTTPS://localhost:" + port + "/p"};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    PageRecord page;
    page.url = url;
    EXPECT_TRUE(Check(page));
    // The signature is the bare header value, without the header's name or line end.
    EXPECT_EQ(page.signature, kStamp);
    EXPECT_EQ(page.changed, 1);
    EXPECT_EQ(page.last_updated, 1000);
    EXPECT_EQ(page.last_scanned, 1000);
    // The stored header ends with the line break of its last line; the blank line that follows it
    // in the response is not part of it.
    EXPECT_EQ(page.header, std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp +
                               "\r\nContent-Type: text/html\r\n");
    // This record does not ask for a local copy, so the body's text leaves no lines behind.
    EXPECT_TRUE(page.body_lines.empty());
  }
  // Both requests are compared byte for byte, in the order of urls. The Host line carries the host
  // each URL gives, with the port, although both URLs reach the same server.
  EXPECT_THAT(server.Requests(),
              ElementsAre("GET /p HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                              "\r\nUser-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n",
                          "GET /p HTTP/1.0\r\nHost: localhost:" + port +
                              "\r\nUser-Agent: Morvane Vigilon\r\nAccept: */*\r\n\r\n"));
}

TEST_F(TlsTest, CertificateOfAnIpv6Address) {
  const TestTls& tls = TestTls::Get();
  const struct {
    const TestCertificate* certificate;
    // The expired certificate has two faults here: its dates, and an address that is not the one
    // connected to. The wrong host is the one reported.
    UnavailableReason reason;
  } cases[] = {
      {&tls.localhost(), UnavailableReason::kNone},  // names ::1 among its addresses
      {&tls.other_name(), UnavailableReason::kCertificateWrongHost},
      {&tls.expired(), UnavailableReason::kCertificateWrongHost},  // for 127.0.0.1 only
  };
  for (const auto& c : cases) {
    TestHttpServer server(true);
    // The certificate belongs to the server, so each case makes a new one, which also starts with
    // no recorded requests.
    ASSERT_TRUE(Serve(server, *c.certificate));
    server.SetResponse("/p", "HTTP/1.0 200 OK\r\n\r\nbody\r\n");
    PageRecord page;
    page.url = server.Url("/p");
    SCOPED_TRACE(page.url);
    // The result is true for the refused certificates as well; it does not say that the page was
    // reached. That is read from unavailable_reason.
    EXPECT_TRUE(Check(page));
    EXPECT_EQ(page.unavailable_reason, c.reason);
    EXPECT_EQ(page.header.empty(), c.reason != UnavailableReason::kNone);
    // The certificate is judged before the request goes out, so a refused server has recorded
    // nothing.
    EXPECT_EQ(server.Requests().size(), c.reason == UnavailableReason::kNone ? 1u : 0u);
  }
}

// The same response is first fetched over plain HTTP, and that record is the yardstick for the TLS
// runs, so no CRC value needs to be written down here.
TEST_F(TlsTest, CrcAndLocalCopyAsOverPlainHttp) {
  const std::string response = LongResponse();
  TestHttpServer plain;
  plain.SetResponse("/p", response);
  PageRecord expected;
  expected.url = plain.Url("/p");
  expected.keep_local_copy = 1;
  Check(expected);
  // These two assertions make sure the yardstick is worth comparing with: a CRC signature and a
  // full set of lines. Two empty records would otherwise agree as well.
  ASSERT_THAT(expected.signature, StartsWith("CRC = 0x"));
  ASSERT_EQ(expected.body_lines.size(), 3001u);

  // With the server's close_notify, and with a stream that is only cut off.
  for (const bool close_notify : {true, false}) {
    // A stream cut without notice must still count as a complete response, with the same CRC and
    // the same lines as the others.
    SCOPED_TRACE(close_notify ? "close_notify" : "cut stream");
    TestHttpServer server;
    ASSERT_TRUE(Serve(server, TestTls::Get().localhost(), close_notify));
    server.SetResponse("/p", response);
    PageRecord page;
    page.url = server.Url("/p");
    page.keep_local_copy = 1;
    EXPECT_TRUE(Check(page));
    EXPECT_EQ(page.signature, expected.signature);
    EXPECT_EQ(page.header, expected.header);
    EXPECT_EQ(page.body_lines, expected.body_lines);
    EXPECT_EQ(page.changed, 1);
  }
}

TEST_F(TlsTest, RedirectionFromHttpToHttps) {
  // Made before the plain server's response, because the port goes into the Location line.
  TestHttpServer secure;
  ASSERT_TRUE(Serve(secure, TestTls::Get().localhost()));
  secure.SetResponse("/new",
                     std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp + "\r\n\r\n");
  TestHttpServer plain;
  plain.SetResponse(
      "/p", "HTTP/1.0 301 Moved\r\nLocation: " + secure.Url("/new", "localhost") + "\r\n\r\n");
  PageRecord page;
  page.url = plain.Url("/p");
  // Saved before the check, to show afterwards that following the redirection does not rewrite the
  // record's own URL.
  const std::string url = page.url;
  Check(page);
  EXPECT_EQ(plain.Requests().size(), 1u);
  // Fatal, because the next statement indexes the first request.
  ASSERT_EQ(secure.Requests().size(), 1u);
  EXPECT_THAT(
      secure.Requests()[0],
      StartsWith("GET /new HTTP/1.0\r\nHost: localhost:" + std::to_string(secure.port()) + "\r\n"));
  EXPECT_EQ(page.url, url);
  // The header kept is that of the final response, not that of the 301.
  EXPECT_EQ(page.header, std::string("HTTP/1.0 200 OK\r\nLast-modified: ") + kStamp + "\r\n");
  EXPECT_EQ(page.signature, kStamp);
}

TEST_F(TlsTest, RelativeRedirectionStaysOnHttps) {
  TestHttpServer server;
  ASSERT_TRUE(Serve(server, TestTls::Get().localhost()));
  server.SetResponse("/dir/moved", "HTTP/1.0 200 OK\r\nServer: y\r\n\r\nthere\r\n");
  const std::string port = std::to_string(server.port());
  // Three ways to name the same page from /dir/p: beside it, by absolute path, and by host without
  // a scheme. The last takes only https from the page's own URL.
  const std::string targets[] = {"moved", "/dir/moved", "//localhost:" + port + "/dir/moved"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    server.SetResponse("/dir/p", "HTTP/1.0 302 Found\r\nLocation: " + target + "\r\n\r\n");
    // The server's list of requests grows over the loop, so each round counts from here: one
    // request for /dir/p and one for the target.
    const std::size_t before = server.Requests().size();
    PageRecord page;
    page.url = server.Url("/dir/p");
    Check(page);
    ASSERT_EQ(server.Requests().size(), before + 2);
    // For "moved", the last segment of /dir/p is replaced, which gives /dir/moved; the other two
    // spell that path out.
    EXPECT_THAT(server.Requests().back(), StartsWith("GET /dir/moved HTTP/1.0\r\n"));
    EXPECT_EQ(page.header, "HTTP/1.0 200 OK\r\nServer: y\r\n");
    EXPECT_EQ(page.changed, 1);
  }
}

// A certificate that does not verify fails the check exactly as a refused connect does:
// no request is sent, the page shows as unavailable and keeps its times and signature.
TEST_F(TlsTest, UnverifiedServersAreUnavailable) {
  const TestTls& tls = TestTls::Get();
  const struct {
    const char* name;
    const TestCertificate* certificate;
    const char* host;
    bool close_at_once;
    UnavailableReason reason;
    // A close before the client's hello has been read may reach it as a reset.
    UnavailableReason or_reason = reason;
  } cases[] = {
      {"another name, by address", &tls.other_name(), "127.0.0.1", false,
       UnavailableReason::kCertificateWrongHost},
      {"another name, by name", &tls.other_name(), "localhost", false,
       UnavailableReason::kCertificateWrongHost},
      {"self-signed", &tls.self_signed(), "localhost", false,
       UnavailableReason::kCertificateUntrusted},
      {"expired", &tls.expired(), "127.0.0.1", false, UnavailableReason::kCertificateExpired},
      {"not yet valid", &tls.not_yet_valid(), "localhost", false,
       UnavailableReason::kCertificateNotYetValid},
      {"closed before the handshake", &tls.localhost(), "127.0.0.1", true,
       UnavailableReason::kTlsHandshakeFailed, UnavailableReason::kConnectionReset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    ASSERT_TRUE(Serve(server, *c.certificate));
    // The certificate is a good one in this case; what fails is the handshake, which the server
    // cuts off.
    if (c.close_at_once) server.SetDefaultMode(TestHttpServer::Mode::kCloseAtOnce);
    server.SetResponse("/p", "HTTP/1.0 200 OK\r\n\r\nbody\r\n");
    PageRecord page;
    // Put together by hand so that the same server can be addressed by number or by name, which
    // decides what the certificate is matched against.
    page.url = "https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/p";
    // Earlier values let the test tell what is cleared from what is kept: the header goes, while
    // the signature and the time 7 stay. A check that counted as a scan would have stored 1000.
    page.header = "old\r\n";
    page.signature = "sig";
    page.last_scanned = 7;
    EXPECT_TRUE(Check(page));
    EXPECT_EQ(page.header, "");
    EXPECT_EQ(page.signature, "sig");
    EXPECT_EQ(page.last_scanned, 7);
    EXPECT_EQ(page.changed, 0);
    // Rows that give no or_reason repeat their reason there, so just that one value passes. Only
    // the early close may be reported in either of two ways.
    EXPECT_THAT(page.unavailable_reason, ::testing::AnyOf(c.reason, c.or_reason));
    EXPECT_TRUE(server.Requests().empty());
  }
}

// Works one level below the page check, where the error text of the handshake can be read as well
// as its outcome.
TEST_F(TlsTest, HandshakeChecksTheCertificateAndTheName) {
  const TestTls& tls = TestTls::Get();
  const struct {
    const TestCertificate* certificate;
    const char* host;
    const char* error;  // nullptr: the handshake succeeds
  } cases[] = {
      {&tls.localhost(), "localhost", nullptr},
      {&tls.localhost(), "127.0.0.1", nullptr},
      {&tls.localhost(), "127.1", nullptr},  // the address it stands for is checked
      {&tls.other_name(), "localhost", "hostname mismatch"},
      {&tls.other_name(), "127.0.0.1", "IP address mismatch"},
      {&tls.self_signed(), "127.0.0.1", "self-signed certificate"},
      {&tls.expired(), "localhost", "certificate has expired"},
  };
  // So that a handshake wrongly accepted fails the test soon, rather than waiting.
  LineConnection::SetTimeoutsForTesting(10s, 5s);
  for (const auto& c : cases) {
    // The error is null for the rows that succeed, and adding a null pointer to a string is
    // undefined, hence the test for it.
    SCOPED_TRACE(std::string(c.host) + (c.error != nullptr ? c.error : ""));
    TestHttpServer server;
    ASSERT_TRUE(Serve(server, *c.certificate));
    server.SetResponse("/", "HTTP/1.0 200 OK\r\n\r\n");
    LineConnection socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.ConnectByName(c.host, server.port()));
    if (c.error == nullptr) {
      // ConnectByName opens the plain connection; the host is given again here because it is what
      // the certificate has to match.
      ASSERT_TRUE(socket.StartTls(c.host)) << socket.TlsError();
      EXPECT_TRUE(socket.SendString("GET / HTTP/1.0\r\n\r\n"));
      EXPECT_EQ(socket.ReadLine(), "HTTP/1.0 200 OK");
      EXPECT_EQ(socket.TlsError(), "");
    } else {
      // A refused handshake closes the connection by itself, so a later read reports the end of
      // data at once instead of waiting for a server.
      EXPECT_FALSE(socket.StartTls(c.host));
      EXPECT_THAT(socket.TlsError(), HasSubstr(c.error));
      EXPECT_TRUE(socket.IsClosed());
      EXPECT_EQ(socket.ReadChar(), LineConnection::kEndOfData);
    }
  }
}

TEST_F(TlsTest, CancelEndsHandshake) {
  // A plain server that reads the client's hello and never answers it.
  TestHttpServer server;
  server.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  // Long enough that only the cancel can end the wait before the test's own time-out.
  LineConnection::SetTimeoutsForTesting(1000s, 1000s);
  // The lambda runs on the worker's thread, so this thread is free to cancel. Each step runs only
  // if the one before it succeeded, and the result is that of StartTls when the first two did.
  SocketThread worker([&server](LineConnection& socket) {
    return socket.Create() && socket.ConnectByName("127.0.0.1", server.port()) &&
           socket.StartTls("127.0.0.1");
  });
  // The first byte the server gets belongs to the hello, so the worker has connected by then.
  // Cancelling earlier could end the connect instead and test something else.
  ASSERT_TRUE(server.WaitForBytes(1, 10s));  // the handshake is under way
  worker.Cancel();
  // Compared with a filled optional, so a missing result fails the test just as true would.
  EXPECT_EQ(worker.Result(20s), std::optional(false));
}

TEST_F(TlsTest, CancelEndsReceiveInsideTheSession) {
  TestHttpServer server;
  ASSERT_TRUE(Serve(server, TestTls::Get().localhost()));
  server.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  LineConnection::SetTimeoutsForTesting(1000s, 1000s);
  // A set-up step that fails gives false, while a read ended by the cancel gives true. The true
  // expected below therefore also shows that the handshake and the send went through.
  SocketThread worker([&server](LineConnection& socket) {
    if (!socket.Create() || !socket.ConnectByName("127.0.0.1", server.port()) ||
        !socket.StartTls("127.0.0.1") || !socket.SendString("GET / HTTP/1.0\r\n\r\n")) {
      return false;
    }
    return socket.ReadChar() == LineConnection::kEndOfData && socket.IsClosed();
  });
  // A recorded request means the handshake is over and the request has been decrypted, so what is
  // left for the worker is the read.
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  worker.Cancel();
  EXPECT_EQ(worker.Result(20s), std::optional(true));
}

TEST_F(TlsTest, HandshakeAndReceiveTimeOut) {
  TestHttpServer silent;  // never answers the hello
  silent.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  // Only the first time-out is shortened, the one that ends a handshake nobody answers. The second
  // half does the reverse for reads.
  LineConnection::SetTimeoutsForTesting(200ms, 0ms);
  LineConnection handshake;
  ASSERT_TRUE(handshake.Create());
  ASSERT_TRUE(handshake.ConnectByName("127.0.0.1", silent.port()));
  EXPECT_FALSE(handshake.StartTls("127.0.0.1"));
  EXPECT_TRUE(handshake.IsClosed());

  TestHttpServer server;  // completes the handshake, never answers the request
  ASSERT_TRUE(Serve(server, TestTls::Get().localhost()));
  server.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  // Set before the second connection is created; the handshake goes back to the time-out that 0
  // stands for, so 200 ms cannot cut it short.
  LineConnection::SetTimeoutsForTesting(0ms, 200ms);
  LineConnection receive;
  ASSERT_TRUE(receive.Create());
  ASSERT_TRUE(receive.ConnectByName("127.0.0.1", server.port()));
  ASSERT_TRUE(receive.StartTls("127.0.0.1"));
  ASSERT_TRUE(receive.SendString("GET / HTTP/1.0\r\n\r\n"));
  // An empty string is also what a blank line would give, so the closed connection is checked too,
  // to tell a time-out from data.
  EXPECT_EQ(receive.ReadLine(), "");
  EXPECT_TRUE(receive.IsClosed());
}

TEST_F(TlsTest, CancelledHttpsCheckLeavesTheRecordAsItWas) {
  TestHttpServer server;  // plain: the handshake never completes
  server.SetDefaultMode(TestHttpServer::Mode::kNeverAnswer);
  LineConnection::SetTimeoutsForTesting(1000s, 1000s);
  PageRecord page;
  page.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  // Values that differ from what a finished or failed check would store, so that any write to the
  // record shows.
  page.header = "old\r\n";
  page.signature = "sig";
  page.last_scanned = 5;
  ScanContext context;
  context.page = &page;
  auto work =
      test::CheckCancelledWhileWaiting(context, [&] { return server.WaitForBytes(1, 10s); });
  // The cancelled work is handed over as a finished check's would be, and StoreResults turns it
  // down. Unlike an unreachable server, a cancel does not even clear the header.
  EXPECT_FALSE(StoreResults(context, std::move(work)));
  EXPECT_EQ(page.header, "old\r\n");
  EXPECT_EQ(page.signature, "sig");
  EXPECT_EQ(page.last_scanned, 5);
  // The page must not stay marked as busy after the cancel.
  EXPECT_EQ(page.busy_count, 0);
}

}  // namespace
}  // namespace pw
